#!/usr/bin/env bash
# The --help texts that the pages in docs/ quote, kept equal to the
# programs' own.  A quoted text is an indented block right after a line
#   <!-- help: PROGRAM [COMMAND] -->
#
#   scripts/docs_help.sh check BIN_DIR    fail, showing the difference, when a
#                                         quoted text is not what the program
#                                         in BIN_DIR prints
#   scripts/docs_help.sh update BIN_DIR   quote the programs' texts anew
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The pages quote the English texts.
unset LANGUAGE
export LC_ALL=C
mode=${1:-}
bin=${2:-}
if [[ $mode != check && $mode != update ]] || [[ ! -d $bin ]]; then
    echo "Usage: scripts/docs_help.sh check|update BIN_DIR" >&2
    exit 2
fi

# Writes the page $1 with every quoted text replaced by the program's.
requote() {
    awk -v bin="$bin" '
        function quote(words,    cmd, line, status) {
            cmd = "\"" bin "/" words[1] "\""
            if (words[2] != "") cmd = cmd " " words[2]
            cmd = cmd " --help"
            print ""
            while ((status = (cmd | getline line)) > 0)
                print (line == "" ? "" : "    " line)
            if (status < 0 || close(cmd) != 0) {
                print "ERROR: " cmd " failed" > "/dev/stderr"
                failed = 1
            }
        }
        skipping && ($0 == "" || /^    /) { next }
        skipping { skipping = 0; print "" }
        { print }
        /^<!-- help: [a-z-]+( [a-z-]+)? -->$/ {
            split("", words)
            n = split($0, parts, " ")
            words[1] = parts[3]
            words[2] = n == 5 ? parts[4] : ""
            quote(words)
            skipping = 1
        }
        END { exit failed }
    ' "$1"
}

status=0
scratch=$(mktemp)
trap 'rm -f -- "$scratch"' EXIT
for page in "$root"/docs/*.md; do
    requote "$page" > "$scratch"
    if ! cmp -s "$page" "$scratch"; then
        if [[ $mode == update ]]; then
            cp -- "$scratch" "$page"
            echo "Quoted anew: ${page#"$root"/}"
        else
            echo "ERROR: ${page#"$root"/} quotes a --help text that is not the program's" \
                 "(scripts/docs_help.sh update BIN_DIR quotes them anew):"
            diff -- "$page" "$scratch" || true
            status=1
        fi
    fi
done
exit $status
