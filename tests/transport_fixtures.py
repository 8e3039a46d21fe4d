"""Real parts for the transport tests: a scripted HTTP/1.1 server over real sockets (plain or
TLS) that misbehaves on request, test certificate authorities made at run time, and a tinyproxy
started for the test."""

from __future__ import annotations

import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import trustme

from loopback_server import LoopbackServer
from sandbox.process import stop_child


@dataclass
class Answer:
    status: int = 200
    body: bytes = b""
    headers: list[tuple[str, str]] = field(default_factory=list)
    reason: str = "Status"
    # Seconds to wait after reading the request, before answering.
    delay: float = 0.0
    # Never answer: hold the connection until the server closes.
    stall_before_head: bool = False
    # Send the head and this many bytes of the body, then hold the connection.
    stall_after: int | None = None
    # Send the head and this many bytes of the body, then close the connection.
    close_after: int | None = None
    # Bytes sent before the head, e.g. an interim "HTTP/1.1 100 Continue" response.
    interim: bytes = b""


@dataclass
class Seen:
    method: str
    target: str
    headers: list[tuple[str, str]]

    def header(self, name: str) -> str | None:
        values = [value for key, value in self.headers if key.lower() == name.lower()]
        return values[0] if values else None


class ScriptedServer(LoopbackServer):
    """Listens on 127.0.0.1 (or `host`); `route(seen)` picks the answer of each request."""

    def __init__(self, route: Callable[[Seen], Answer] | Answer, tls: ssl.SSLContext | None = None,
                 host: str = "127.0.0.1", port: int = 0):
        self._route = route if callable(route) else (lambda _seen, a=route: a)
        self.seen: list[Seen] = []
        super().__init__(tls, host, port)

    def __enter__(self) -> "ScriptedServer":
        return self

    def _serve(self, conn: socket.socket) -> None:
        try:
            if self._tls is not None:
                conn.settimeout(15)
                conn = self._tls.wrap_socket(conn, server_side=True)
            with conn, conn.makefile("rb") as stream:
                while True:
                    seen = _read_head(stream)
                    if seen is None:
                        return
                    with self._lock:
                        self.seen.append(seen)
                    answer = self._route(seen)
                    if not self._answer(conn, answer):
                        return
        except (OSError, ssl.SSLError):
            pass

    def _answer(self, conn: socket.socket, answer: Answer) -> bool:
        """Sends the answer; False when the connection is to end."""
        if answer.delay:
            self._closing.wait(answer.delay)
        if answer.stall_before_head:
            self._closing.wait(60)
            return False
        conn.sendall(answer.interim)
        lines = [f"HTTP/1.1 {answer.status} {answer.reason}",
                 f"Content-Length: {len(answer.body)}",
                 *(f"{name}: {value}" for name, value in answer.headers)]
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        cut = answer.stall_after if answer.stall_after is not None else answer.close_after
        if cut is None:
            conn.sendall(head + answer.body)
            return True
        conn.sendall(head + answer.body[:cut])
        if answer.stall_after is not None:
            self._closing.wait(60)
        return False


def _read_head(stream) -> Seen | None:
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        line = stream.readline(65536)
        if not line:
            return None
        head += line
    request_line, *header_lines = head[:-4].decode("latin-1").split("\r\n")
    method, target, _version = request_line.split(" ")
    # Values as sent, less the one space after the colon, so a key's own spaces stay visible.
    headers = [(name, value[1:] if value.startswith(" ") else value) for name, value in
               (line.split(":", 1) for line in header_lines)]
    return Seen(method, target, headers)


class LocalAuthority:
    """A certificate authority made for the run, with helpers to serve TLS under it."""

    def __init__(self, directory: Path):
        self.ca = trustme.CA()
        self.directory = directory
        self.ca_file = directory / f"ca-{id(self)}.pem"
        self.ca.cert_pem.write_to_path(str(self.ca_file))

    def server_context(self, *names: str) -> ssl.SSLContext:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        self.ca.issue_cert(*(names or ("127.0.0.1", "localhost"))).configure_cert(context)
        return context


def free_port() -> int:
    with socket.create_server(("127.0.0.1", 0)) as probe:
        return probe.getsockname()[1]


class Tinyproxy:
    """tinyproxy (Debian package) on a loopback port, logging every request line."""

    def __init__(self):
        executable = shutil.which("tinyproxy") or "/usr/bin/tinyproxy"
        self._dir = tempfile.TemporaryDirectory(prefix="tinyproxy-")
        self.log = Path(self._dir.name) / "tinyproxy.log"
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        config = Path(self._dir.name) / "tinyproxy.conf"
        config.write_text(
            f"Port {self.port}\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
            f"Allow 127.0.0.1\nLogFile \"{self.log}\"\nLogLevel Connect\n"
            f"PidFile \"{self._dir.name}/tinyproxy.pid\"\n",
            encoding="ascii")
        self._child = subprocess.Popen([executable, "-d", "-c", str(config)],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if self._child.poll() is not None or time.monotonic() > deadline:
                    self.close()
                    raise RuntimeError("tinyproxy did not start")
                time.sleep(0.05)

    def request_lines(self) -> list[str]:
        """The request lines tinyproxy logged, e.g. "CONNECT 127.0.0.1:4443 HTTP/1.1"."""
        if not self.log.exists():
            return []
        lines = []
        for line in self.log.read_text(encoding="utf-8", errors="replace").splitlines():
            marker = line.find("Request (file descriptor")
            if marker >= 0:
                lines.append(line.split("): ", 1)[1].strip())
        return lines

    def close(self) -> None:
        stop_child(self._child)
        self._dir.cleanup()


def environment_without_network_variables() -> dict[str, str]:
    """A copy of the environment for child processes, without trust-root and proxy variables."""
    names = {"SSL_CERT_FILE", "SSL_CERT_DIR", "REQUEST_METHOD", "ALL_PROXY", "HTTP_PROXY",
             "HTTPS_PROXY", "NO_PROXY", "all_proxy", "http_proxy", "https_proxy", "no_proxy"}
    return {key: value for key, value in os.environ.items() if key not in names}
