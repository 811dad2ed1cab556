#!/usr/bin/env bash
# Writes the man page of a Lookout program, made from its English --help
# (and, with --commands, from every command's --help after it), gzipped.
# The build runs it for each program, so that the pages say what the
# programs say.
#
#   scripts/man_page.sh PROGRAM VERSION SUMMARY OUT.1.gz [--commands]
#
# A help text's "Usage:" block is the synopsis, kept as it is laid out;
# "Heading:" lines start sections; an indented line whose name is followed
# by two spaces is an entry of a list (a flag, a parameter, a command), the
# more indented lines after it its text; other lines are paragraphs.  A
# text whose lines all fit in 80 columns was wrapped by its program and its
# lines flow again; a longer one (the parser's) has one fact per line, and
# the page keeps its line breaks.
set -euo pipefail

if (($# < 4 || $# > 5)) || [[ $# == 5 && $5 != --commands ]]; then
    echo "Usage: scripts/man_page.sh PROGRAM VERSION SUMMARY OUT.1.gz [--commands]" >&2
    exit 2
fi
program=$1
version=$2
summary=$3
out=$4
commands=${5:-}
name=$(basename -- "$program")
unset LANGUAGE
export LC_ALL=C

# The roff of one help text on standard input; $1 is "page" for the
# program's own text (its headings become sections) or "command" for a
# command's (which sits in a subsection already).
to_roff() {
    awk -v kind="$1" '
        function esc(s) {
            gsub(/\\/, "\\e", s)
            gsub(/-/, "\\-", s)
            if (s ~ /^[.'"'"']/) s = "\\&" s
            return s
        }
        # The synopsis comes first on the page, wherever the text has it; a
        # blank line is a paragraph break only where more text follows.
        function emit(s) {
            if (pending_break && s !~ /^\.(SH|PP|TP|nf|fi)/) out[part] = out[part] ".PP\n"
            pending_break = 0
            out[part] = out[part] s "\n"
        }
        { lines[NR] = $0; if (length($0) > 80) unwrapped = 1 }
        END {
            mode = "text"
            part = "body"
            for (i = 1; i <= NR; i++) {
                line = lines[i]
                if (mode == "usage") {
                    if (line ~ /^ *$/) {
                        emit(".fi")
                        mode = "text"
                        part = "body"
                        pending_break = 1
                    } else {
                        if (strip < 0) {
                            match(line, /^ */)
                            strip = RLENGTH
                        }
                        match(line, /^ */)
                        emit(esc(substr(line, 1 + (RLENGTH < strip ? RLENGTH : strip))))
                    }
                    continue
                }
                if (line ~ /^Usage:/) {
                    if (kind == "page") {
                        part = "synopsis"
                        emit(".SH SYNOPSIS")
                    }
                    emit(".nf")
                    # The lines after the first lose the indentation of the first.
                    match(line, /^Usage: */)
                    rest = substr(line, RLENGTH + 1)
                    strip = rest == "" ? -1 : RLENGTH
                    if (rest != "") emit(esc(rest))
                    mode = "usage"
                    continue
                }
                if (line ~ /^[A-Z][A-Za-z ]*:$/) {
                    title = substr(line, 1, length(line) - 1)
                    pending_break = 0
                    if (kind == "page") emit(".SH " toupper(title))
                    else emit(".PP\n\\fB" esc(title) ":\\fR")
                    mode = "text"
                    continue
                }
                if (line ~ /^ *$/) {
                    pending_break = 1
                    mode = "text"
                    continue
                }
                match(line, /^ */)
                depth = RLENGTH
                body = substr(line, depth + 1)
                gap = index(body, "  ")
                if (depth > 0 && (gap > 0 || (mode == "entry" && depth <= entry_depth))) {
                    emit(".TP")
                    if (gap > 0) {
                        emit("\\fB" esc(substr(body, 1, gap - 1)) "\\fR")
                        text = substr(body, gap)
                        sub(/^ +/, "", text)
                        emit(esc(text))
                        first = 0
                    } else {
                        emit("\\fB" esc(body) "\\fR")
                        first = 1
                    }
                    mode = "entry"
                    entry_depth = depth
                    continue
                }
                if (mode == "entry" && depth > entry_depth) {
                    if (unwrapped && !first) emit(".br")
                    first = 0
                    emit(esc(body))
                    continue
                }
                if (mode == "entry") {
                    emit(".PP")
                    mode = "text"
                }
                emit(esc(body))
            }
            if (mode == "usage") emit(".fi")
            printf "%s%s", out["synopsis"], out["body"]
        }'
}

help=$("$program" --help)
page=$(
    upper=$(tr '[:lower:]' '[:upper:]' <<<"$name")
    printf '.TH %s 1 "" "Lookout %s" "User Commands"\n' "${upper//-/\\-}" "$version"
    printf '.SH NAME\n%s \\- %s\n' "${name//-/\\-}" "${summary//-/\\-}"
    # Left-aligned and unhyphenated: options and names stay whole.
    printf '.ad l\n.nh\n'
    to_roff page <<<"$help"
    if [[ -n $commands ]]; then
        echo ".SH \"COMMANDS IN DETAIL\""
        for command in $(awk '/^Commands:$/ { on = 1; next } /^$/ { on = 0 }
                              on && /^  [a-z]/ { print $1 }' <<<"$help"); do
            printf '.SS "%s %s"\n' "${name//-/\\-}" "${command//-/\\-}"
            "$program" "$command" --help | to_roff command
        done
    fi
    echo ".SH \"SEE ALSO\""
    others=()
    for page_name in lookout lookout-ws lookout-many; do
        [[ $page_name == "$name" ]] || others+=("\\fB${page_name//-/\\-}\\fR(1)")
    done
    (IFS=,; echo "${others[*]}" | sed 's/,/, /g')
    echo ".PP"
    echo "The documentation, with a tutorial, is in share/doc/lookout under the"
    echo "install prefix (/usr/share/doc/lookout from the Debian package)."
)
gzip -9n <<<"$page" >"$out.tmp"
mv -- "$out.tmp" "$out"
