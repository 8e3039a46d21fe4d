"""The tests' own HTTP/1.1 server over real sockets (plain or TLS): it records every request
exactly as received (head, headers in order, the chunked framing and the decoded body) and
answers each with a `Reply`, some of which misbehave on purpose. The replies come from a route
(a function of the request, or one reply for every request) or, without one, from a queue.

`LoopbackServer` is the listening half alone, for the few servers that never answer."""

from __future__ import annotations

import abc
import collections
import socket
import ssl
import threading
from dataclasses import dataclass, field
from typing import Callable


class LoopbackServer(abc.ABC):
    """A socket on 127.0.0.1 or another loopback address such as ::1 (TLS when given a context),
    one thread per connection, and a close that ends them and waits for them."""

    def __init__(self, tls: ssl.SSLContext | None = None, host: str = "127.0.0.1", port: int = 0):
        self._tls = tls
        ipv6 = ":" in host
        self._listener = socket.create_server(
            (host, port), family=socket.AF_INET6 if ipv6 else socket.AF_INET)
        self.port = self._listener.getsockname()[1]
        authority = f"[{host}]" if ipv6 else host
        self.url = f"{'https' if tls else 'http'}://{authority}:{self.port}"
        self.connections = 0
        self._closing = threading.Event()
        self._lock = threading.Lock()
        self._threads: list[threading.Thread] = []
        self._open: set[socket.socket] = set()
        self._acceptor = threading.Thread(target=self._accept, daemon=True)
        self._acceptor.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        self._closing.set()
        try:
            self._listener.shutdown(socket.SHUT_RDWR)  # wakes the blocked accept()
        except OSError:
            pass
        self._listener.close()
        self._acceptor.join(timeout=10)
        with self._lock:
            still_open = list(self._open)
        for conn in still_open:  # wakes handlers waiting for a next request
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for thread in list(self._threads):
            thread.join(timeout=10)

    def _accept(self) -> None:
        while not self._closing.is_set():
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            with self._lock:
                self.connections += 1
                self._open.add(conn)
            thread = threading.Thread(target=self._run, args=(conn,), daemon=True)
            self._threads.append(thread)
            thread.start()

    def _run(self, conn: socket.socket) -> None:
        try:
            self._serve(conn)
        finally:
            with self._lock:
                self._open.discard(conn)

    @abc.abstractmethod
    def _serve(self, conn: socket.socket) -> None:
        """Answers one connection, on its own thread; closing the socket is the handler's."""


@dataclass
class Reply:
    status: int = 200
    body: bytes = b""
    headers: list[tuple[str, str]] = field(default_factory=list)
    # The reason phrase; by default the usual one for the status, or "Status".
    reason: str | None = None
    # Bytes sent before the head, e.g. an interim "HTTP/1.1 100 Continue" response.
    interim: bytes = b""
    # Seconds to wait after reading the request, before answering.
    delay: float = 0.0
    # Answer only once this is set (the request is read first).
    release: threading.Event | None = None
    # Never answer: hold the connection until the server closes.
    stall_before_head: bool = False
    # Send the head and this many bytes of the body, then hold the connection.
    stall_after: int | None = None
    # Send the head and this many bytes of the body, then close the connection.
    close_after: int | None = None
    # Announce a Content-Length 100 bytes larger than the body sent, then close.
    short_body: bool = False
    # Reset the connection, unanswered, once this many bytes of a chunked body have arrived.
    reset_after_upload: int | None = None


@dataclass
class Request:
    method: str
    target: str
    version: str
    headers: list[tuple[str, str]]
    body: bytes = b""
    chunk_sizes: list[int] = field(default_factory=list)

    def header(self, name: str) -> str | None:
        values = [value for key, value in self.headers if key.lower() == name.lower()]
        assert len(values) <= 1, f"header {name} sent {len(values)} times"
        return values[0] if values else None

    def header_names(self) -> list[str]:
        return [key.lower() for key, _ in self.headers]


REASONS = {200: "OK", 201: "Created", 307: "Temporary Redirect", 401: "Unauthorized",
           422: "Unprocessable Entity", 503: "Service Unavailable"}


class ScriptedServer(LoopbackServer):
    """Answers each request with `route(request)`, with `route` itself when it is a `Reply`, or
    with the next queued reply (a 500 when none is left). Keeps connections open between
    requests unless a reply ends them."""

    def __init__(self, route: Callable[[Request], Reply] | Reply | None = None,
                 tls: ssl.SSLContext | None = None, host: str = "127.0.0.1", port: int = 0):
        if isinstance(route, Reply):
            route = (lambda _request, reply=route: reply)
        self._route = route
        self.replies: collections.deque[Reply] = collections.deque()
        self.requests: list[Request] = []
        super().__init__(tls, host, port)

    def __enter__(self) -> "ScriptedServer":
        return self

    def queue(self, *replies: Reply) -> None:
        self.replies.extend(replies)

    def _next_reply(self, request: Request) -> Reply:
        if self._route is not None:
            return self._route(request)
        with self._lock:
            return self.replies.popleft() if self.replies else Reply(500, b"no reply queued")

    def _serve(self, conn: socket.socket) -> None:
        try:
            if self._tls is not None:
                conn.settimeout(15)
                conn = self._tls.wrap_socket(conn, server_side=True)
            with conn, conn.makefile("rb") as stream:
                while True:
                    request = _read_head(stream)
                    if request is None:
                        return
                    reply = self._next_reply(request)
                    if not _read_body(stream, request, reply):
                        return
                    with self._lock:
                        self.requests.append(request)
                    if reply.reset_after_upload is not None:
                        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                        b"\1\0\0\0\0\0\0\0")
                        return
                    if not self._answer(conn, reply):
                        return
        except (OSError, ssl.SSLError):
            pass

    def _answer(self, conn: socket.socket, reply: Reply) -> bool:
        """Sends the reply; False when the connection is to end."""
        if reply.release is not None:
            reply.release.wait(timeout=60)
        if reply.delay:
            self._closing.wait(reply.delay)
        if reply.stall_before_head:
            self._closing.wait(60)
            return False
        conn.sendall(reply.interim)
        length = len(reply.body) + (100 if reply.short_body else 0)
        reason = reply.reason if reply.reason is not None else REASONS.get(reply.status, "Status")
        lines = [f"HTTP/1.1 {reply.status} {reason}", f"Content-Length: {length}",
                 *(f"{name}: {value}" for name, value in reply.headers)]
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        cut = reply.stall_after if reply.stall_after is not None else reply.close_after
        if cut is None:
            conn.sendall(head + reply.body)
            return not reply.short_body
        conn.sendall(head + reply.body[:cut])
        if reply.stall_after is not None:
            self._closing.wait(60)
        return False


def _read_head(stream) -> Request | None:
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        line = stream.readline(65536)
        if not line:
            return None
        head += line
    request_line, *header_lines = head[:-4].decode("latin-1").split("\r\n")
    method, target, version = request_line.split(" ")
    # Values as sent, less the one space after the colon, so a value's own spaces stay visible.
    headers = [(name, value[1:] if value.startswith(" ") else value) for name, value in
               (line.split(":", 1) for line in header_lines)]
    return Request(method, target, version, headers)


def _read_body(stream, request: Request, reply: Reply) -> bool:
    """Reads the body the head announces; False when the client gave up midway."""
    if (request.header("transfer-encoding") or "").lower() == "chunked":
        body = bytearray()
        while True:
            line = stream.readline(1024)
            if not line:
                return False
            size = int(line.split(b";")[0], 16)
            request.chunk_sizes.append(size)
            if size == 0:
                while stream.readline(1024) not in (b"\r\n", b""):
                    pass
                break
            body += stream.read(size)
            if stream.read(2) != b"\r\n":
                raise OSError("bad chunk framing")
            if reply.reset_after_upload is not None and len(body) >= reply.reset_after_upload:
                break
        request.body = bytes(body)
    elif request.header("content-length") is not None:
        request.body = stream.read(int(request.header("content-length")))
    return True
