#!/usr/bin/env bash
# Installs what is missing, builds Lookout in build/ and runs the test suite;
# exits with the suite's status.  SANITIZE=1: the same in build-sanitize/
# with the sanitizers (see setup.sh); then every sanitizer report that any
# process of the run wrote is shown, and any report fails the run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

reports="$LOOKOUT_BUILD/sanitizer-reports"
if [[ "${SANITIZE:-}" == 1 ]]; then
    rm -rf -- "$reports"
    mkdir -p -- "$reports"
fi
lookout_setup
status=0
ctest --test-dir "$LOOKOUT_BUILD" --output-on-failure -j "$LOOKOUT_JOBS" || status=$?

if [[ "${SANITIZE:-}" == 1 ]]; then
    # A report ends with a SUMMARY line; warnings (a refused allocation,
    # say) have none.
    found=$(grep -l '^SUMMARY: ' "$reports"/* 2>/dev/null || true)
    if [[ -n "$found" ]]; then
        for report in $found; do
            echo "== $report"
            cat -- "$report"
        done
        echo "ERROR: the sanitizers reported $(wc -l <<<"$found") problem(s) (above)" >&2
        status=1
    else
        echo "The sanitizers reported nothing."
    fi
fi
exit "$status"
