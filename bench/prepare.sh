# Sourced by the benchmarks, not run: bench_prepare takes a benchmark's
# output directory for this run alone and builds what it times.

# bench_prepare NAME TARGET...: makes $out (and $out/logs) and sets it to
# its full path, locked against a second run of NAME writing into it (which
# would remove the workspaces from under this one's programs); installs the
# packages of scripts/setup.sh plus GNU time for the peak memory (taskset
# and flock are util-linux, always there); configures $build if need be and
# builds the targets with at most 4 jobs, which leave a shared machine some
# room; and sources the programs' paths ($build/bench/programs.sh, written
# by bench/CMakeLists.txt). Sets nproc to the machine's cores.
bench_prepare() {
    local name=$1
    shift
    mkdir -p "$out/logs"
    out=$(cd "$out" && pwd)
    exec 9> "$out/.lock"
    flock -n 9 ||
        { echo "ERROR: another $name is writing into $out; wait for it or give --out" >&2; exit 2; }

    nproc=$(nproc)
    LOOKOUT_JOBS=${LOOKOUT_JOBS:-$((nproc < 4 ? nproc : 4))}
    # shellcheck source=../scripts/setup.sh
    source "$root/scripts/setup.sh"
    lookout_packages+=(time)
    lookout_install_packages
    # shellcheck disable=SC2034 # read by the set-up's functions
    LOOKOUT_BUILD=$build
    [[ -f $build/CMakeCache.txt ]] || lookout_configure
    lookout_build "$@"
    # shellcheck source=/dev/null
    source "$build/bench/programs.sh"
}
