"""Starts the stand-in service as a child process and stops it again (tests, demo, benchmarks)."""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

STARTUP_SECONDS = 20.0


def stop_child(child: subprocess.Popen) -> None:
    """Asks a running child to end, kills it if it has not within 10 seconds, and reaps it."""
    if child.poll() is not None:
        return
    child.terminate()
    try:
        child.wait(timeout=10)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()


class ServiceProcess:
    """`python -m sandbox` on a free loopback port; use as a context manager.

    `url` is the base URL ("http://127.0.0.1:PORT" or https with a TLS certificate); the
    service's log lines (one per request) are in `log_text()` once it has stopped.
    """

    def __init__(self, *extra_args: str | os.PathLike, env: dict[str, str] | None = None):
        self._extra = [str(arg) for arg in extra_args]
        self._env = env
        self._workdir = tempfile.TemporaryDirectory(prefix="sandbox-run-")
        self._log_path = Path(self._workdir.name) / "service.log"
        self._child: subprocess.Popen[bytes] | None = None
        self.url = ""
        self.port = 0

    def start(self) -> "ServiceProcess":
        port_file = Path(self._workdir.name) / "port"
        args = [sys.executable, "-m", "sandbox", "--host", "127.0.0.1", "--port", "0"]
        args += ["--port-file", str(port_file), *self._extra]
        tls = "--tls-cert" in self._extra
        package_root = str(Path(__file__).resolve().parent.parent)
        env = dict(os.environ if self._env is None else self._env)
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [package_root, env.get("PYTHONPATH")]))
        with open(self._log_path, "wb") as log:
            self._child = subprocess.Popen(
                args, stdout=subprocess.DEVNULL, stderr=log, env=env, cwd=self._workdir.name
            )
        deadline = time.monotonic() + STARTUP_SECONDS
        while not port_file.exists():
            if self._child.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"the stand-in service did not start:\n{self.log_text()}")
            time.sleep(0.02)
        self.port = int(port_file.read_text(encoding="ascii"))
        self.url = f"{'https' if tls else 'http'}://127.0.0.1:{self.port}"
        return self

    def stop(self) -> None:
        if self._child is not None:
            stop_child(self._child)

    def log_text(self) -> str:
        return self._log_path.read_text(encoding="utf-8", errors="replace")

    def close(self) -> None:
        self.stop()
        self._workdir.cleanup()

    def __enter__(self) -> "ServiceProcess":
        return self.start()

    def __exit__(self, *exc_info: object) -> None:
        self.close()
