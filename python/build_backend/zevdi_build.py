# SPDX-License-Identifier: MIT
"""pip's build backend for the package: setuptools.build_meta, once it is
known that setuptools and wheel are there.

pip install --no-build-isolation builds with the interpreter's own modules;
without wheel, setuptools stops at "invalid command 'bdist_wheel'", and
without setuptools the backend cannot even be imported.  This one says in
one line which is missing and where it comes from."""

import importlib.util
import sys
from typing import Any, Dict, List, Optional

# Each module the build needs, with the Debian package that brings it.
NEEDED = {"setuptools": "python3-setuptools", "wheel": "python3-wheel"}


def _setuptools_backend() -> Any:
    missing = [name for name in NEEDED if importlib.util.find_spec(name) is None]
    if missing:
        sys.stderr.write(
            "zevdi: building the package needs %s, which %s lacks: install %s (Debian: %s, with a venv made by "
            "/usr/bin/python3 -m venv --system-site-packages), or pip install %s\n"
            % (" and ".join(missing), sys.executable, " and ".join(missing),
               " ".join(NEEDED[name] for name in missing), " ".join(missing)))
        raise SystemExit(1)
    from setuptools import build_meta
    return build_meta


def get_requires_for_build_wheel(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return _setuptools_backend().get_requires_for_build_wheel(config_settings)


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[Dict[str, Any]] = None) -> str:
    return _setuptools_backend().prepare_metadata_for_build_wheel(metadata_directory, config_settings)


def build_wheel(wheel_directory: str, config_settings: Optional[Dict[str, Any]] = None,
                metadata_directory: Optional[str] = None) -> str:
    return _setuptools_backend().build_wheel(wheel_directory, config_settings, metadata_directory)


def get_requires_for_build_sdist(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return _setuptools_backend().get_requires_for_build_sdist(config_settings)


def build_sdist(sdist_directory: str, config_settings: Optional[Dict[str, Any]] = None) -> str:
    return _setuptools_backend().build_sdist(sdist_directory, config_settings)
