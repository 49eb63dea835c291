"""Builds the extension earstage._earstage with the project's CMake build
(cmake/python.cmake) into the wheel's package folder; everything else is in
pyproject.toml."""

import importlib.util
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent


def _check_interpreter():
    """One clear message for an interpreter that cannot build the package
    (a virtual environment of another Python than Debian's, without its
    packages), in the place of setuptools' own."""
    missing = [name for name in ("pybind11",) if importlib.util.find_spec(name) is None]
    import setuptools
    major, minor = (int(part) for part in setuptools.__version__.split(".")[:2])
    if (major, minor) < (70, 1) and importlib.util.find_spec("wheel") is None:
        missing.append("wheel")  # bdist_wheel, before setuptools 70.1
    if missing:
        sys.exit(f"earstage: {sys.executable} (Python {sys.version.split()[0]}) cannot build "
                 f"earstage: it has no {' and no '.join(missing)}. The build is for Debian's "
                 f"python3 and its packages (python3-pybind11, python3-setuptools, "
                 f"python3-numpy); make the environment from it:\n"
                 f"    /usr/bin/python3 -m venv --system-site-packages ~/venvs/earstage\n"
                 f"    ~/venvs/earstage/bin/pip install --no-build-isolation .")


_check_interpreter()

from setuptools import Extension, setup  # noqa: E402
from setuptools.command.build_ext import build_ext  # noqa: E402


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
