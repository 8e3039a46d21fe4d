"""A fault-injecting HTTP/1.1 server for the DRC upload tests: it records each request exactly as
received (head, headers in order, the chunked framing and the decoded body) and answers from a
queue of canned replies, some of which misbehave on purpose."""

from __future__ import annotations

import collections
import os
import socket
import ssl
import subprocess
import sys
import threading
from dataclasses import dataclass, field

from loopback_server import LoopbackServer


@dataclass
class Reply:
    status: int = 201
    body: bytes = b""
    headers: list[tuple[str, str]] = field(default_factory=list)
    # "answer": read the whole request, then answer.
    # "close_midway": close the connection once `after_bytes` of the body have arrived.
    # "short_body": answer with a Content-Length larger than the body sent, then close.
    # "hold": answer only once `release` is set (the request is read first).
    action: str = "answer"
    after_bytes: int = 0
    release: threading.Event | None = None


@dataclass
class Received:
    method: str
    target: str
    version: str
    headers: list[tuple[str, str]]
    body: bytes
    chunk_sizes: list[int]

    def header(self, name: str) -> str | None:
        values = [value for key, value in self.headers if key.lower() == name.lower()]
        assert len(values) <= 1, f"header {name} sent {len(values)} times"
        return values[0] if values else None

    def header_names(self) -> list[str]:
        return [key.lower() for key, _ in self.headers]


REASONS = {200: "OK", 201: "Created", 307: "Temporary Redirect", 401: "Unauthorized",
           422: "Unprocessable Entity", 503: "Service Unavailable"}


class RecordingServer(LoopbackServer):
    """Listens on 127.0.0.1 (TLS when given a context); one thread per connection."""

    def __init__(self, tls: ssl.SSLContext | None = None):
        self.replies: collections.deque[Reply] = collections.deque()
        self.received: list[Received] = []
        super().__init__(tls)

    def queue(self, *replies: Reply) -> None:
        self.replies.extend(replies)

    def _serve(self, conn: socket.socket) -> None:
        try:
            if self._tls is not None:
                conn = self._tls.wrap_socket(conn, server_side=True)
            with conn, conn.makefile("rb") as stream:
                reply = self.replies.popleft() if self.replies else Reply(500, b"no reply queued")
                request = read_request(stream, reply)
                if request is None:
                    return
                self.received.append(request)
                if reply.action == "close_midway":
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
                    return
                if reply.release is not None:
                    reply.release.wait(timeout=60)
                conn.sendall(reply_bytes(reply))
        except (OSError, ssl.SSLError):
            pass


def read_request(stream, reply: Reply) -> Received | None:
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        line = stream.readline(65536)
        if not line:
            return None
        head += line
    request_line, *header_lines = head[:-4].decode("latin-1").split("\r\n")
    method, target, version = request_line.split(" ")
    headers = [tuple(part.strip() for part in line.split(":", 1)) for line in header_lines]
    received = Received(method, target, version, headers, b"", [])
    if (received.header("transfer-encoding") or "").lower() == "chunked":
        body = bytearray()
        while True:
            line = stream.readline(1024)
            if not line:
                return None  # the client gave up midway
            size = int(line.split(b";")[0], 16)
            received.chunk_sizes.append(size)
            if size == 0:
                while stream.readline(1024) not in (b"\r\n", b""):
                    pass
                break
            body += stream.read(size)
            if stream.read(2) != b"\r\n":
                raise OSError("bad chunk framing")
            if reply.action == "close_midway" and len(body) >= reply.after_bytes:
                break
        received.body = bytes(body)
    elif received.header("content-length") is not None:
        received.body = stream.read(int(received.header("content-length")))
    return received


def reply_bytes(reply: Reply) -> bytes:
    length = len(reply.body) + (100 if reply.action == "short_body" else 0)
    lines = [f"HTTP/1.1 {reply.status} {REASONS.get(reply.status, 'Status')}",
             f"Content-Length: {length}", "Connection: close",
             *(f"{name}: {value}" for name, value in reply.headers)]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + reply.body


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
