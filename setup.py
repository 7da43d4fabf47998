"""Builds the package tolvex for pip: its Python files, and its native extension tolvex._tolvex
through the project's CMake build (the engine, its C interface, the command's pipeline for
files, and the extension; nothing else), with the interpreter that runs pip."""

import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def usable_cpus():
    """The CPUs this process may run on (taskset, a cgroup's cpuset), not the machine's count."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def project_version():
    """The version in CMakeLists.txt's project(), the one place it is written."""
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9][0-9.]*)", text)
    if not found:
        raise RuntimeError("CMakeLists.txt's project() gives no VERSION")
    return found.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        module = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBUILD_SHARED_LIBS=OFF",
            "-DTOLVEX_BUILD_TESTS=OFF",
            "-DTOLVEX_BUILD_VIEWER=OFF",
            # The command's pipeline for files; not the program itself, which is not built.
            "-DTOLVEX_BUILD_COMMAND=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DTOLVEX_PYTHON_OUTPUT_DIR={module.parent}",
        ]
        # pybind11 from PyPI (a build with isolation) brings its CMake files in the package.
        try:
            import pybind11
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(usable_cpus()))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "tolvex_python",
                        "--parallel", jobs], check=True)
        if not module.exists():
            raise RuntimeError(f"the CMake build made no {module.name} in {module.parent}")


# Kept out of the project's build/ folder, which is CMake's.
os.makedirs(ROOT / "build-python", exist_ok=True)
setup(
    version=project_version(),
    packages=["tolvex"],
    package_dir={"tolvex": "python/tolvex"},
    package_data={"tolvex": ["*.pyi", "py.typed"]},
    ext_modules=[Extension("tolvex._tolvex", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
)
