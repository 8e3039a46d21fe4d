"""Native core of the chip-layout toolkit's Python client."""

from typing import Any

__all__: list[str]

def get_settings() -> dict[str, Any]:
    """The effective settings: built-in defaults with WOX_API_HOST and WOX_API_KEY applied.

    Keys keep the records' declaration order. Nothing is cached: the environment is read on
    every call.
    """
