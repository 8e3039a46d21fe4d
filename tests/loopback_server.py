"""The listening half of the tests' own servers: a socket on 127.0.0.1 or another loopback
address such as ::1 (TLS when given a context), one thread per connection, and a close that waits for them. Subclasses answer."""

from __future__ import annotations

import abc
import socket
import ssl
import threading


class LoopbackServer(abc.ABC):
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
            thread = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self._threads.append(thread)
            thread.start()

    @abc.abstractmethod
    def _serve(self, conn: socket.socket) -> None:
        """Answers one connection, on its own thread; closing the socket is the handler's."""
