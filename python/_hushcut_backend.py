"""The package's build backend (PEP 517), written with the standard library alone so that pip
installs the package with nothing to fetch: it builds libhushcut from the repository this folder
lies in with CMake (the shared library only) and writes a wheel holding the Python modules and
that library.

A library built elsewhere goes in instead of a build: the environment variable HUSHCUT_LIBRARY, or
pip's --config-settings library=PATH. HUSHCUT_CMAKE_ARGS adds arguments to CMake's configure step
(for example -DHUSHCUT_MEDIA=OFF).
"""

from __future__ import annotations

import base64
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent
NAME = "hushcut"
SUMMARY = "Finds the silences in speech recordings and divides them into chapters"


def _version() -> str:
    if not (SOURCE / "CMakeLists.txt").is_file():
        raise RuntimeError(
            f"{HERE} is not inside the hushcut repository: the package builds libhushcut from"
            " the folder around it (install with pip install ./python from the repository)"
        )
    text = (SOURCE / "CMakeLists.txt").read_text()
    m = re.search(r"project\(\s*hushcut\s+VERSION\s+([0-9.]+)", text)
    if not m:
        raise RuntimeError("no project(hushcut VERSION ...) in CMakeLists.txt")
    ours = re.search(r'^__version__ = "([^"]+)"', (HERE / NAME / "__init__.py").read_text(), re.M)
    if not ours or ours.group(1) != m.group(1):
        raise RuntimeError(
            f"hushcut/__init__.py's __version__ is not the library's {m.group(1)}"
        )
    return m.group(1)


def _tag() -> str:
    plat = re.sub(r"[-.]", "_", sysconfig.get_platform())
    # ctypes, not the C API: any Python 3 on this platform loads the wheel.
    return f"py3-none-{plat}"


def _build_library(work: Path) -> Path:
    cmake = shutil.which("cmake")
    if cmake is None:
        raise RuntimeError("cmake is needed to build libhushcut (scripts/setup.sh installs it)")
    build = work / "build"
    configure = [
        cmake, "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
        "-DHUSHCUT_BUILD_TESTS=OFF", "-DHUSHCUT_BUILD_TOOLS=OFF", "-DHUSHCUT_INSTALL=OFF",
    ] + shlex.split(os.environ.get("HUSHCUT_CMAKE_ARGS", ""))
    jobs = str(os.cpu_count() or 1)
    for cmd in (configure, [cmake, "--build", str(build), "--target", "hushcut", "-j", jobs]):
        # CMake's output goes to pip's log (shown with -v, or when the build fails).
        subprocess.run(cmd, check=True, stdout=sys.stderr)
    return build / "libhushcut.so"


def _library(work: Path, config_settings) -> Path:
    given = (config_settings or {}).get("library") or os.environ.get("HUSHCUT_LIBRARY")
    lib = Path(given) if given else _build_library(work)
    if not lib.is_file():
        raise RuntimeError(f"no library at {lib}")
    return lib.resolve()


def _record_line(arcname: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{arcname},sha256={digest},{len(data)}"


def _metadata(version: str) -> str:
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {version}\n"
        f"Summary: {SUMMARY}\n"
        "License: MIT\n"
        "Requires-Python: >=3.8\n"
        "Provides-Extra: numpy\n"
        'Requires-Dist: numpy; extra == "numpy"\n'
    )


def _wheel_meta(tag: str) -> str:
    return (
        "Wheel-Version: 1.0\n"
        "Generator: hushcut's own backend\n"
        "Root-Is-Purelib: false\n"
        f"Tag: {tag}\n"
    )


def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    tag = _tag()
    dist_info = f"{NAME}-{version}.dist-info"
    wheel_name = f"{NAME}-{version}-{tag}.whl"
    with tempfile.TemporaryDirectory(prefix="hushcut-wheel-") as tmp:
        lib = _library(Path(tmp), config_settings)
        files = [
            (f"{NAME}/{p.name}", p.read_bytes())
            for p in sorted((HERE / NAME).iterdir())
            if p.is_file() and (p.suffix == ".py" or p.name == "py.typed")
        ]
        files.append((f"{NAME}/libhushcut.so", lib.read_bytes()))
        files += [
            (f"{dist_info}/METADATA", _metadata(version).encode()),
            (f"{dist_info}/WHEEL", _wheel_meta(tag).encode()),
            (f"{dist_info}/top_level.txt", f"{NAME}\n".encode()),
        ]
        record = [_record_line(name, data) for name, data in files]
        record.append(f"{dist_info}/RECORD,,")
        files.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode()))
        out = Path(wheel_directory) / wheel_name
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in files:
                info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
                # The library must stay executable once unpacked.
                mode = 0o755 if name.endswith(".so") else 0o644
                info.external_attr = (0o100000 | mode) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, data)
    return wheel_name
