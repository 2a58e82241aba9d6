"""The Python package: `pip install --no-build-isolation .` from the checkout
builds the shared library with CMake and puts it inside the package, so that
`import dibio` loads the library it was built with, from next to its own
files, with no separate install and no environment variable."""
import os
import shutil
import subprocess
import tempfile

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

CHECKOUT = os.path.dirname(os.path.abspath(__file__))
LIBRARY = "libdibio.so.1"


class BuildPyWithLibrary(build_py):
    """The package's Python files, and the library built in a folder of its own."""

    def run(self):
        super().run()
        jobs = [] if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") else ["-j", str(os.cpu_count() or 1)]
        with tempfile.TemporaryDirectory(prefix="dibio-cmake-") as build:
            subprocess.run(["cmake", "-S", CHECKOUT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                            "-DDIBIO_TESTS=OFF", "-DDIBIO_BENCH=OFF", "-DDIBIO_SANITIZE="], check=True)
            subprocess.run(["cmake", "--build", build, "--target", "dibio"] + jobs, check=True)
            target = os.path.join(self.build_lib, "dibio", LIBRARY)
            # The file itself, not the symbolic link CMake leaves under this name.
            shutil.copyfile(os.path.join(build, LIBRARY), target)
            os.chmod(target, 0o755)


class BinaryDistribution(Distribution):
    """The wheel holds a compiled library: it is for this platform only."""

    def has_ext_modules(self):
        return True


setup(
    cmdclass={"build_py": BuildPyWithLibrary},
    distclass=BinaryDistribution,
    # Out of the way of CMake's build/ folder in the same checkout.
    options={"build": {"build_base": "build-python"}},
)
