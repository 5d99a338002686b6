"""Builds orvzlib._orvzlib with the project's own CMake build (the C++ library lives in the folder
above this one), so that pip and the Debian package compile it exactly as CTest tests it."""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent.parent


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        if not (ROOT / "CMakeLists.txt").exists():
            sys.exit("orvzlib: the C++ sources are not beside this folder: install from a checkout "
                     "of the whole project (pip install ./python)")
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 6)))
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DORVZLIB_BUILD_TESTS=OFF", "-DORVZLIB_BUILD_TOOLS=OFF", "-DORVZLIB_BUILD_EXAMPLES=OFF",
                        "-DORVZLIB_BUILD_PYTHON=ON", f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "orvzlib_python", "-j", jobs], check=True)
        built = next((build / "python" / "orvzlib").glob("_orvzlib*" + (".pyd" if os.name == "nt" else ".so")))
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(built.read_bytes())
        target.chmod(0o755)


setup(ext_modules=[CMakeExtension("orvzlib._orvzlib")], cmdclass={"build_ext": CMakeBuild})
