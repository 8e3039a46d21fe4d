"""Shared fixtures: the environment every test starts from, and the test-only extension."""

from __future__ import annotations

import importlib
import os
import sys

import pytest

# Variables that steer the module and that the machine may set: each test starts without them
# and sets what it needs.
_STEERING_VARIABLES = (
    "WOX_API_HOST", "WOX_API_KEY", "SSL_CERT_FILE", "SSL_CERT_DIR", "REQUEST_METHOD",
    "ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",
    "all_proxy", "http_proxy", "https_proxy", "no_proxy",
)


@pytest.fixture(autouse=True)
def clean_environment(monkeypatch):
    for name in _STEERING_VARIABLES:
        monkeypatch.delenv(name, raising=False)


@pytest.fixture(scope="session")
def argtest():
    """The test-only extension built beside the module, whose functions return converted values."""
    directory = os.environ.get("WOX_TEST_EXTENSION_DIR")
    if not directory:
        # An installed wheel comes without it (make wheel tests one); make test sets the folder.
        pytest.skip("WOX_TEST_EXTENSION_DIR does not name a build's python/ folder")
    sys.path.insert(0, directory)
    try:
        return importlib.import_module("_wox_argtest")
    finally:
        sys.path.remove(directory)
