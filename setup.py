"""The pip build of the Python package lookout (pyproject.toml): setuptools
copies python/lookout/*.py and has the project's own CMake build the
extension _lookout, for the Python that runs the build, offline.

Everything the build writes goes to build-pip/ in the source tree, or to
$LOOKOUT_PIP_BUILD_DIR; the CMake build inside it is kept, so that a later
build only compiles what changed."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD_BASE = os.path.abspath(os.environ.get("LOOKOUT_PIP_BUILD_DIR")
                             or os.path.join(ROOT, "build-pip"))


def project_version():
    """The version that CMakeLists.txt gives the project, as CMake also
    writes it into lookout/_version.py."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*Lookout\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        sys.exit("setup.py: no project(Lookout VERSION ...) in CMakeLists.txt")
    return found.group(1)


class CMakeBuild(build_ext):
    """The extension as the CMake target _lookout, copied with the
    package's generated _version.py beside the package's sources."""

    def build_extension(self, ext):
        cmake_dir = os.path.join(os.path.abspath(self.build_temp), "cmake")
        configure = ["cmake", "-S", ROOT, "-B", cmake_dir]
        if not os.path.exists(os.path.join(cmake_dir, "CMakeCache.txt")) and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += ["-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                      "-DLOOKOUT_PYTHON=" + sys.executable]
        build = ["cmake", "--build", cmake_dir, "--target", "_lookout"]
        if self.parallel:
            build += ["--parallel", str(self.parallel)]
        subprocess.check_call(configure)
        subprocess.check_call(build)

        target = self.get_ext_fullpath(ext.name)
        built_package = os.path.join(cmake_dir, "python", "lookout")
        built = os.path.join(built_package, os.path.basename(target))
        if not os.path.exists(built):
            sys.exit("setup.py: CMake built no %s for %s" % (built, sys.executable))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)
        shutil.copyfile(os.path.join(built_package, "_version.py"),
                        os.path.join(os.path.dirname(target), "_version.py"))


os.makedirs(BUILD_BASE, exist_ok=True)
setup(
    version=project_version(),
    packages=["lookout"],
    package_dir={"lookout": "python/lookout"},
    ext_modules=[Extension("lookout._lookout", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
)
