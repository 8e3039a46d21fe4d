"""Real parts for the transport tests: test certificate authorities made at run time, and a
tinyproxy started for the test."""

from __future__ import annotations

import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
from pathlib import Path

import trustme

from sandbox.process import stop_child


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


def build_shared_object(source: str, out: Path, *flags: str) -> Path:
    """Compiles the C text `source` into the shared object `out` with the machine's C compiler."""
    compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if compiler is None:
        raise RuntimeError(f"a C compiler is needed to build {out.name}")
    c_file = out.with_suffix(".c")
    c_file.write_text(source)
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(out), str(c_file), *flags], check=True)
    return out
