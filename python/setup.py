# SPDX-License-Identifier: MIT
"""Builds cp949._cp949 from this repository's sources: the decoding core
(src/core) compiled into the extension, no prebuilt library.

The repository is found from this file's own place (python/ beside src/),
or from CP949_SOURCE_ROOT; a build from a copy that has neither (a source
distribution unpacked elsewhere) carries the core in _core_src/, which
`setup.py sdist` fills."""
import os
import re
import shutil
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
MARKER = Path("src", "core", "decode.h")


def source_root():
    candidates = []
    if os.environ.get("CP949_SOURCE_ROOT"):
        candidates.append(Path(os.environ["CP949_SOURCE_ROOT"]).resolve())
    candidates += [HERE.parent, HERE / "_core_src"]
    for root in candidates:
        if (root / MARKER).is_file():
            return root
    sys.exit(
        "libcp949: the decoding core's sources were not found; looked for "
        + ", ".join(str(c / MARKER) for c in candidates)
        + ". Build from python/ inside the cp949-to-utf8 repository, or set "
        "CP949_SOURCE_ROOT to the repository."
    )


ROOT = source_root()


def version():
    cmake = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*cp949-to-utf8\s+VERSION\s+([0-9.]+)", cmake)
    if not found:
        sys.exit(f"libcp949: no project version in {ROOT / 'CMakeLists.txt'}")
    return found.group(1)


def relative(path):
    # Relative to setup.py, as setuptools wants sources; the core's objects
    # then go to build/src/core.
    try:
        return os.path.relpath(path, HERE)
    except ValueError:  # another drive
        return str(path)


core_sources = sorted((ROOT / "src" / "core").rglob("*.cpp"))

cxx_flags = ["-std=c++20", "-fno-exceptions", "-fno-rtti", "-fvisibility=hidden", "-O2"]
if sys.platform == "win32":
    cxx_flags = ["/std:c++20", "/O2"]


class sdist_with_core(sdist):
    """A source distribution carries the core, the CMake file (for the
    version) and the licence in _core_src/."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        target = Path(base_dir, "_core_src")
        shutil.copytree(ROOT / "src" / "core", target / "src" / "core")
        for name in ("CMakeLists.txt", "LICENSE"):
            shutil.copy2(ROOT / name, target / name)


setup(
    version=version(),
    ext_modules=[
        Extension(
            "cp949._cp949",
            sources=[relative(p) for p in [HERE / "src" / "cp949_module.cpp", *core_sources]],
            include_dirs=[str(ROOT / "src")],
            extra_compile_args=cxx_flags,
            language="c++",
        )
    ],
    cmdclass={"sdist": sdist_with_core},
)
