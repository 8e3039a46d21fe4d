"""Helpers for the DRC upload tests: the multipart form as the service receives it, and the
process's open descriptors and native threads."""

from __future__ import annotations

import os
import subprocess
import sys


def split_form(body: bytes, boundary: str) -> list[bytes]:
    """The parts of a multipart body, each with its header lines, exactly as sent."""
    delimiter = b"--" + boundary.encode()
    assert body.startswith(delimiter + b"\r\n"), body[:100]
    assert body.endswith(b"\r\n" + delimiter + b"--\r\n"), body[-100:]
    inner = body[len(delimiter) + 2 : -(len(delimiter) + 6)]
    return inner.split(b"\r\n" + delimiter + b"\r\n")


def text_part(name: str, value: bytes) -> bytes:
    return f'Content-Disposition: form-data; name="{name}"\r\n\r\n'.encode() + value


def file_part(escaped_name: bytes, content: bytes) -> bytes:
    return (b'Content-Disposition: form-data; name="file"; filename="' + escaped_name
            + b'"\r\nContent-Type: application/octet-stream\r\n\r\n' + content)


def open_descriptors() -> int:
    return len(os.listdir("/dev/fd"))


def native_threads() -> int:
    if sys.platform == "linux":
        return len(os.listdir("/proc/self/task"))
    # macOS: ps prints a header, then one line per thread.
    out = subprocess.run(["ps", "-M", "-p", str(os.getpid())], capture_output=True, text=True,
                         check=True)
    return len(out.stdout.splitlines()) - 1
