#!/usr/bin/env bash
# The benchmarks' command lines: what each script accepts and refuses, read
# before it builds or times anything (so this runs in a moment). A table of
# cases: script, expected exit status, a piece of the expected output, the
# arguments.
set -uo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
failures=0 passed=0

check() {
    local script=$1 want_status=$2 want_text=$3
    shift 3
    local text status=0
    # An output directory that cannot be made: a command line let through
    # by mistake fails there at once instead of starting a benchmark.
    text=$("$bench_dir/$script" --out /dev/null/none "$@" 2>&1) || status=$?
    if [[ $status != "$want_status" || $text != *"$want_text"* ]]; then
        echo "FAIL: $script $*: status $status (want $want_status), output:" >&2
        printf '%s\n' "$text" | head -n 5 >&2
        failures=$((failures + 1))
    else
        passed=$((passed + 1))
    fi
}

check run.sh 0 "--quick" --help
check run.sh 2 "not 'x'" --reps x
check run.sh 2 "unknown option --nope" --nope
check run.sh 2 "not '4001h'" --sizes 4001h
check run.sh 2 "not '4001@'" --sizes 4001@
check run.sh 2 "not '4001@0'" --sizes 4001@0
check run.sh 2 "not '4001@200:500'" --sizes 4001@200:500
check run.sh 2 "not '4001'" --targets 4001
check run.sh 2 "--sizes needs at least one grid" --sizes ,
check run.sh 2 "not 'x'" --quick --reps x
check many.sh 0 "--spacing" --help
check many.sh 2 "not '0'" --size 0
check many.sh 2 "not 'x'" --spacing x
check many.sh 2 "at least 16 cells" --size 10
check many.sh 2 "not '10,'" --observers 10,
check many.sh 2 "unknown argument" --nope

echo "$passed passed, $failures failed"
((failures == 0))
