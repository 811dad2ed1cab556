#!/usr/bin/env bash
# The translation catalogues in po/, one folder per text domain:
#   po/quarnelmods/  the module's and the tools' texts, _("...")
#   po/lookoutlibs/  the host libraries' own texts, host_text("...")
# each with one LANG.po per language.
#
#   scripts/translations.sh update   extract every translatable text from the
#                                    sources and merge it into each catalogue;
#                                    new texts come in untranslated, for a
#                                    translator to fill in
#   scripts/translations.sh check    fail, naming them, when a text of the
#                                    sources has no translation in a catalogue
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Writes the template of a domain's texts to $2.
extract() {
    local domain=$1 out=$2 keywords=() dirs=()
    case $domain in
        quarnelmods) keywords=(--keyword=_ --keyword=N_ --keyword=G_gettext:2) dirs=(module tools python) ;;
        lookoutlibs) keywords=(--keyword=host_text) dirs=(host) ;;
        *) echo "ERROR: unknown text domain $domain" >&2; return 1 ;;
    esac
    (cd "$root" && find "${dirs[@]}" -name '*.cpp' -o -name '*.h' | LC_ALL=C sort |
        xgettext --files-from=- --language=C++ --from-code=UTF-8 --no-wrap --add-location=file \
            --keyword "${keywords[@]}" --package-name=Lookout \
            --msgid-bugs-address="the Lookout issues" --output="$out")
    # The QGIS plugin's texts, _("..."), are the module's too.
    if [[ $domain == quarnelmods ]]; then
        (cd "$root" && find qgis/lookout_processing -name '*.py' | LC_ALL=C sort |
            xgettext --files-from=- --language=Python --from-code=UTF-8 --no-wrap \
                --add-location=file --keyword=_ --join-existing --package-name=Lookout \
                --msgid-bugs-address="the Lookout issues" --output="$out")
    fi
}

domains=(quarnelmods lookoutlibs)
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT

case ${1:-} in
    update)
        for domain in "${domains[@]}"; do
            extract "$domain" "$scratch/$domain.pot"
            for po in "$root/po/$domain"/*.po; do
                [[ -e $po ]] || continue
                msgmerge --quiet --update --backup=none --no-wrap --add-location=file --no-fuzzy-matching \
                    "$po" "$scratch/$domain.pot"
                msgattrib --no-obsolete --no-wrap --add-location=file --output-file="$po" "$po"
                # The template's date would make every update a change of
                # its own, and a conflict wherever two branches update.
                sed -i '/^"POT-Creation-Date: /d' "$po"
            done
        done
        ;;
    check)
        status=0
        for domain in "${domains[@]}"; do
            extract "$domain" "$scratch/$domain.pot"
            for po in "$root/po/$domain"/*.po; do
                [[ -e $po ]] || continue
                # The catalogue as an update would leave it: what is still
                # untranslated there (past the header) or only a guess
                # (fuzzy, which msgfmt leaves out) lacks a translation.
                msgmerge --quiet --no-wrap --no-fuzzy-matching --output-file="$scratch/merged.po" \
                    "$po" "$scratch/$domain.pot"
                {
                    msgattrib --untranslated --no-obsolete --no-wrap "$scratch/merged.po" |
                        grep '^msgid ' | tail -n +2
                    msgattrib --only-fuzzy --no-obsolete --no-wrap "$scratch/merged.po" |
                        grep '^msgid ' | tail -n +2
                } >"$scratch/missing" || true
                if [[ -s $scratch/missing ]]; then
                    echo "${po#"$root"/} has no translation of these texts of the sources" \
                         "(run scripts/translations.sh update, then translate them):"
                    cat "$scratch/missing"
                    status=1
                fi
            done
        done
        exit "$status"
        ;;
    *)
        echo "Usage: scripts/translations.sh update|check" >&2
        exit 2
        ;;
esac
