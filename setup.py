"""Builds the ferrowreck package for pip: the pure-Python part from src/python/ferrowreck and the
native _ferrowreck module through the project's CMake, for the interpreter running the build.

FERROWRECK_BUILD_DIR names a CMake build folder to build in and keep (a later pip build then only
rebuilds what changed); otherwise setuptools' temporary folder is used.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def version() -> str:
    found = re.search(r"project\(FerroWreck VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    if found is None:
        sys.exit("CMakeLists.txt: no project version")
    return found.group(1)


class CMakeBuild(build_ext):
    """Configures the project with only the Python module in it and builds that target."""

    def build_extension(self, ext: Extension) -> None:
        folder = Path(os.environ.get("FERROWRECK_BUILD_DIR") or Path(self.build_temp).resolve() / "cmake")
        folder.mkdir(parents=True, exist_ok=True)
        configure = ["cmake", "-S", str(ROOT), "-B", str(folder), "-DCMAKE_BUILD_TYPE=Release",
                     f"-DPython3_EXECUTABLE={sys.executable}", "-DFERROWRECK_PLUGIN_FORMATS=OFF",
                     "-DFERROWRECK_TESTS=OFF", "-DFERROWRECK_BENCHMARKS=OFF", "-DFERROWRECK_TOOLS=OFF",
                     "-DFERROWRECK_PYTHON=ON"]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        for command in (configure, ["cmake", "--build", str(folder), "--target", "_ferrowreck", "-j", jobs]):
            print("running", " ".join(command), flush=True)
            try:
                subprocess.run(command, check=True)
            except FileNotFoundError:
                sys.exit("cmake is needed to build ferrowreck (on Debian: scripts/install-deps.sh --app)")

        built = sorted((folder / "python" / "ferrowreck").glob("_ferrowreck*.so")) + sorted(
            (folder / "python" / "ferrowreck").glob("_ferrowreck*.pyd"))
        if not built:
            sys.exit(f"the build made no _ferrowreck module in {folder / 'python' / 'ferrowreck'}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[-1], target)


setup(
    version=version(),
    packages=["ferrowreck"],
    package_dir={"ferrowreck": "src/python/ferrowreck"},
    package_data={"ferrowreck": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("ferrowreck._ferrowreck", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # setuptools' own folders beside, not among, a CMake build's in build/
    options={"build": {"build_base": "build/pip"}},
    zip_safe=False,
)
