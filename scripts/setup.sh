# Shared set-up for test.sh and demo.sh: install what the build needs, then
# configure and build Lookout in build/.  Sourced, not run; it defines
# LOOKOUT_ROOT, LOOKOUT_BUILD and the functions below and changes nothing
# until they are called.
#
# SANITIZE=1 makes the checking build instead, in build-sanitize/: clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets
# built with libFuzzer (so their tests fuzz for a few seconds each).

LOOKOUT_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
LOOKOUT_BUILD="$LOOKOUT_ROOT/build"
LOOKOUT_JOBS="${LOOKOUT_JOBS:-$(nproc)}"

lookout_packages=(cmake ninja-build g++ libgdal-dev libtiff-dev libdeflate-dev libzstd-dev gdal-bin libgtest-dev
                  libgmock-dev pkg-config libcairo2-dev fonts-dejavu-core gettext
                  pybind11-dev python3-dev python3-numpy python3-pytest python3-gdal
                  python3-distributed python3-xarray)
# QGIS, whose qgis_process runs the plugin's tests (qgis/): only what it needs.
lookout_packages+=(qgis python3-qgis qgis-providers)
# The install paths and their tests: pip and its wheel (python3-build), the
# Debian package (dpkg-shlibdeps, and file, which cpack runs on the binaries)
# and its man pages (groff renders them).
lookout_packages+=(python3-pip python3-venv python3-build dpkg-dev file groff-base)
lookout_cmake_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [[ "${SANITIZE:-}" == 1 ]]; then
    LOOKOUT_BUILD="$LOOKOUT_ROOT/build-sanitize"
    # llvm: the symbolizer, for readable reports.
    lookout_packages+=(clang libclang-rt-dev llvm)
    lookout_cmake_options+=(-DCMAKE_CXX_COMPILER=clang++ -DLOOKOUT_SANITIZE=ON
                            -DLOOKOUT_FUZZ=ON)
fi

# Installs the packages that are missing, and nothing when none are.
lookout_install_packages() {
    local missing=() pkg
    for pkg in "${lookout_packages[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null |
                grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if ((${#missing[@]} == 0)); then
        return 0
    fi
    echo "Installing ${missing[*]}"
    local sudo=()
    if ((EUID != 0)); then
        if ! command -v sudo >/dev/null; then
            echo "ERROR: Packages ${missing[*]} are missing, and without sudo only root can install them" >&2
            return 1
        fi
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

lookout_configure() {
    cmake -S "$LOOKOUT_ROOT" -B "$LOOKOUT_BUILD" -G Ninja "${lookout_cmake_options[@]}"
}

# Builds the given targets, or everything.
lookout_build() {
    cmake --build "$LOOKOUT_BUILD" -j "$LOOKOUT_JOBS" ${1:+--target "$@"}
}

# Everything up to a build of the given targets (default: all).
lookout_setup() {
    lookout_install_packages && lookout_configure && lookout_build "$@"
}
