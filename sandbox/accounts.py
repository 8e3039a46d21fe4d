"""API keys the stand-in service accepts, and the account document each one belongs to."""

from __future__ import annotations

import copy
import hmac
import json
import os
from pathlib import Path
from typing import Any

# The key the stand-in accepts when no keys file is given. It is a local demo value, not a secret:
# it opens nothing but this loopback service. Override it with the environment variable below.
DEMO_KEY_VARIABLE = "SANDBOX_API_KEY"
DEFAULT_DEMO_KEY = "demo-key"

DEMO_ACCOUNT: dict[str, Any] = {
    "user_id": "5f0c6f1e-2b7a-4c1d-9e3f-7a8b9c0d1e2f",
    "user_name": "Demo Designer",
    "email": "designer@example.invalid",
    "is_superuser": False,
    "pdks": ["demo-pdk"],
    "pdk_infos": [
        {"name": "demo-pdk", "import_name": "demo_pdk", "package_name": "demo-pdk"},
    ],
    "organization_id": "0b3e2d1c-4a5f-4e6d-8c7b-9a0f1e2d3c4b",
    "organization_name": "Demo Foundry",
    "org_role": "user",
    "features": {"drc": True, "svg_icons": True},
}


class KeyFileError(ValueError):
    """The keys file cannot be used."""


class Accounts:
    """Maps API keys to account documents; lookups compare keys in constant time."""

    def __init__(self, accounts: dict[str, dict[str, Any]]):
        self._entries = [(key.encode("utf-8"), doc) for key, doc in accounts.items()]

    @classmethod
    def demo(cls) -> "Accounts":
        key = os.environ.get(DEMO_KEY_VARIABLE) or DEFAULT_DEMO_KEY
        return cls({key: copy.deepcopy(DEMO_ACCOUNT)})

    @classmethod
    def from_file(cls, path: Path) -> "Accounts":
        try:
            loaded = json.loads(path.read_text(encoding="utf-8"))
        except (OSError, ValueError) as error:
            raise KeyFileError(f"cannot read keys file {path}: {error}") from None
        if not isinstance(loaded, dict) or not all(
            isinstance(doc, dict) for doc in loaded.values()
        ):
            raise KeyFileError(
                f"keys file {path} must hold a JSON object mapping each key to an account object"
            )
        if "" in loaded:
            raise KeyFileError(f"keys file {path} holds an empty key")
        return cls(loaded)

    def find(self, key: str) -> dict[str, Any] | None:
        """The account of `key`, or None. Every entry is compared, so timing reveals nothing."""
        wanted = key.encode("utf-8", "surrogateescape")
        found = None
        for known, doc in self._entries:
            if hmac.compare_digest(known, wanted) and found is None:
                found = doc
        return found
