"""Builds the extension module tolvex for pip with the project's CMake build: the engine, its C
interface and the module, nothing else, with the interpreter that runs pip."""

import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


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
            "-DTOLVEX_BUILD_COMMAND=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DTOLVEX_PYTHON_OUTPUT_DIR={module.parent}",
        ]
        # pybind11 from PyPI (a build with isolation) brings its CMake files in the package.
        try:
            import pybind11
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "tolvex_python",
                        "--parallel", jobs], check=True)
        if not module.exists():
            raise RuntimeError(f"the CMake build made no {module.name} in {module.parent}")


# Kept out of the project's build/ folder, which is CMake's.
os.makedirs(ROOT / "build-python", exist_ok=True)
setup(
    ext_modules=[Extension("tolvex", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
)
