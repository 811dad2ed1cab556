#!/usr/bin/env bash
# Installs what is missing, builds Lookout in build/ and runs the test suite;
# exits with the suite's status.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

lookout_setup
status=0
ctest --test-dir "$LOOKOUT_BUILD" --output-on-failure -j "$LOOKOUT_JOBS" || status=$?
exit "$status"
