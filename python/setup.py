# SPDX-License-Identifier: MIT
"""Builds the package with the zevDI libraries inside it.

The libraries come from the CMake project one directory up: build_py
configures, builds and installs it into a staging directory, then copies
libzevdi, libzevdi_codec, libzevcore and the package's helper into the
package, with a _paths.py that tells the package to load them from its own
directory.  The wheel is therefore not pure.
"""

import os
import re
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def version():
    """The library's version, from the C header that carries it."""
    with open(os.path.join(ROOT, "include", "zevdi.h"), encoding="utf-8") as header:
        text = header.read()
    return ".".join(re.search(r"#define ZEVDI_VERSION_%s +(\d+)" % part, text).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


class BinaryDistribution(Distribution):
    """A distribution that carries shared libraries: its wheel is tagged for the platform."""

    def has_ext_modules(self):
        return True


class BuildWithLibraries(build_py):
    """build_py, and the libraries built by CMake copied into the package."""

    def run(self):
        super().run()
        build = os.path.abspath(os.path.join(self.get_finalized_command("build").build_temp, "cmake"))
        stage = build + "-stage"
        shutil.rmtree(stage, ignore_errors=True)
        jobs = os.environ.get("ZEVDI_JOBS", str(os.cpu_count() or 1))
        python_dir = os.path.join(stage, "python")
        subprocess.check_call(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DZEVDI_BUILD_TESTS=OFF", "-DZEVDI_BUILD_EXAMPLES=OFF", "-DZEVDI_BUILD_TOOLS=OFF",
                               "-DZEVDI_BUILD_PYTHON=ON", "-DBUILD_SHARED_LIBS=ON",
                               "-DPython3_EXECUTABLE=" + sys.executable,
                               "-DZEVDI_PYTHON_INSTALL_DIR=" + python_dir, "-DCMAKE_INSTALL_LIBDIR=lib"])
        subprocess.check_call(["cmake", "--build", build, "-j", jobs])
        subprocess.check_call(["cmake", "--install", build, "--prefix", stage])
        staged_package = os.path.join(python_dir, "zevdi")
        namespace = {}
        with open(os.path.join(staged_package, "_paths.py"), encoding="utf-8") as paths:
            exec(paths.read(), namespace)
        package = os.path.join(os.path.abspath(self.build_lib), "zevdi")
        for soname in namespace["SONAMES"].values():
            shutil.copyfile(os.path.realpath(os.path.join(stage, "lib", soname)), os.path.join(package, soname))
        shutil.copyfile(os.path.join(staged_package, "_zevdi_helper.so"), os.path.join(package, "_zevdi_helper.so"))
        with open(os.path.join(package, "_paths.py"), "w", encoding="utf-8") as paths:
            paths.write("# Written by setup.py: the shared libraries lie beside the package's modules.\n"
                        "LIBRARY_DIR = \".\"\nSONAMES = %r\n" % (namespace["SONAMES"],))


setup(version=version(), distclass=BinaryDistribution, cmdclass={"build_py": BuildWithLibraries})
