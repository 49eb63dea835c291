"""Builds the extension earstage._earstage with the project's CMake build
(cmake/python.cmake) into the wheel's package folder; everything else is in
pyproject.toml."""

import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        package_dir = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build_dir = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            # The extension alone: no host but Python, no tests, no
            # cross builds, so nothing else need be installed.
            "-DEARSTAGE_OCTAVE=OFF", "-DEARSTAGE_TESTS=OFF",
            "-DEARSTAGE_WIN32=OFF", "-DEARSTAGE_BENCHMARKS=OFF",
            "-DEARSTAGE_PYTHON_REQUIRED=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-DEARSTAGE_PYTHON_OUTPUT_DIR={package_dir}",
        ]
        try:
            import pybind11
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass  # CMake looks for pybind11's own config files
        subprocess.run(configure, check=True)
        jobs = os.environ.get("EARSTAGE_JOBS", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(build_dir), "--target",
                        "earstage_python", "-j", jobs], check=True)


setup(
    ext_modules=[Extension("earstage._earstage", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Beside the CMake build's own folders in build/ (the Debian packages'
    # build has a folder of its own).
    options={"build": {"build_base": os.environ.get("EARSTAGE_PIP_BUILD", "build/pip")}},
)
