"""Typed client code as a user writes it: `mypy --strict` passes on it with the installed stub
(tests/test_typing.py)."""

from __future__ import annotations

from pathlib import Path
from typing import Any

import shared


def account_name(api_key: str) -> str:
    account = shared.validate_access("generic", api_key, check_pdk_access=True)
    name: str = account["user_name"]
    return name


def submit(layout: Path, rules: list[str]) -> dict[str, Any]:
    return shared.check_drc(str(layout), "my-project", process="demo-130",
                            builtin_rule_names=rules)


def icon(rings: list[list[tuple[float, float]]]) -> str:
    return shared.generate_svg_from_polygons([rings], 64, 64, theme="inherit", simplify_eps=0.1)


def api_host() -> str:
    settings: dict[str, Any] = shared.get_settings()
    return str(settings["api"]["host"])


EXPORTED: list[str] = shared.__all__
