"""The module's records through Python's logging: what an upload and its hops report, on which
thread, with which attributes; silence when nobody listens; handlers that raise, are slow or are
interrupted by Ctrl-C; and no key or password in any record."""

from __future__ import annotations

import json
import logging
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import shared
from drc_fixtures import split_form
from http_server import Reply, ScriptedServer
from test_check_drc import BOUNDARY, ENVELOPE, UPLOAD_PATH
from transport_fixtures import LocalAuthority, Tinyproxy

KEY = "logging-test-key-0123"
SIZE = 3 * 1024 * 1024 + 5  # several body reads, not a multiple of any of them
LOGGERS = ("shared.transport", "shared.drc")


class Collect(logging.Handler):
    def __init__(self, delay: float = 0.0):
        super().__init__(logging.DEBUG)
        self.records: list[logging.LogRecord] = []
        self.delay = delay

    def emit(self, record: logging.LogRecord) -> None:
        self.records.append(record)
        time.sleep(self.delay)

    def of(self, name: str) -> list[logging.LogRecord]:
        return [r for r in self.records if r.name == name]


@pytest.fixture
def listen():
    """Attaches handlers to the module's parent logger at DEBUG; restores it afterwards."""
    parent = logging.getLogger("shared")
    attached: list[logging.Handler] = []

    def attach(handler: logging.Handler, level: int = logging.DEBUG) -> logging.Handler:
        parent.setLevel(level)
        parent.addHandler(handler)
        attached.append(handler)
        return handler

    yield attach
    for handler in attached:
        parent.removeHandler(handler)
    parent.setLevel(logging.NOTSET)


@pytest.fixture
def layout(tmp_path):
    path = tmp_path / "chip.gds"
    path.write_bytes(os.urandom(SIZE))
    return path


@pytest.fixture
def authority(tmp_path):
    return LocalAuthority(tmp_path)


def uploaded_file(request) -> bytes:
    boundary = BOUNDARY.fullmatch(request.header("content-type")).group(1)
    part = split_form(request.body, boundary)[-1]
    return part.split(b"\r\n\r\n", 1)[1]


def run_in(where: str, call):
    """Runs call on the main thread or on another one; returns its result and the thread's id."""
    if where == "main_thread":
        return call(), threading.get_ident()
    out = {}

    def target():
        out["ident"] = threading.get_ident()
        out["result"] = call()

    worker = threading.Thread(target=target)
    worker.start()
    worker.join(60)
    return out["result"], out["ident"]


@pytest.mark.parametrize("delay", [0.0, 0.05], ids=["quick_handler", "slow_handler"])
@pytest.mark.parametrize("where", ["main_thread", "other_thread"])
def test_check_drc_records_the_upload_and_its_hop(monkeypatch, listen, layout, authority,
                                                 where, delay):
    server = ScriptedServer(tls=authority.server_context())
    try:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        monkeypatch.setenv("SSL_CERT_FILE", str(authority.ca_file))
        server.queue(Reply(201, ENVELOPE))
        collect = listen(Collect(delay))
        result, ident = run_in(where, lambda: shared.check_drc(str(layout), "proj", KEY))
    finally:
        server.close()
    assert result["sub_id"] == 42
    # Whatever the handler does, the file arrives whole.
    assert uploaded_file(server.requests[0]) == layout.read_bytes()
    assert {r.thread for r in collect.records} == {ident}

    drc = collect.of("shared.drc")
    assert all(r.levelno == logging.INFO for r in drc)
    start, *progress, done, submission = drc
    assert start.getMessage() == f"uploading chip.gds ({SIZE} bytes)"
    assert (start.file_name, start.bytes_sent, start.bytes_total) == ("chip.gds", 0, SIZE)
    sent = [r.bytes_sent for r in progress]
    assert sent == sorted(set(sent)) and sent[-1] == SIZE
    # A record at least at every tenth of the file.
    tenths = {r.bytes_sent * 10 // SIZE for r in progress}
    assert tenths >= set(range(1, 11))
    assert all(r.bytes_total == SIZE and r.elapsed >= 0 and r.rate >= 0 for r in progress)
    assert [r.getMessage().startswith(f"sent {r.bytes_sent} of {SIZE} bytes in ")
            for r in progress] == [True] * len(progress)
    assert done.getMessage().startswith(f"upload of chip.gds complete, {SIZE} of {SIZE} bytes in ")
    assert done.getMessage().endswith("; waiting for the service")
    assert submission.getMessage() == "submission 6ba7b810-9dad-11d1-80b4-00c04fd430c8 is processing"
    assert (submission.submission_id, submission.status) == (
        "6ba7b810-9dad-11d1-80b4-00c04fd430c8", "processing")

    transport = collect.of("shared.transport")
    assert all(r.levelno == logging.DEBUG for r in transport)
    roots, hop = transport
    assert roots.getMessage() == (
        f"trust roots from SSL_CERT_FILE/SSL_CERT_DIR: 1 certificate in {authority.ca_file}")
    assert (roots.trust_sources, roots.certificates) == (str(authority.ca_file), 1)
    assert (hop.method, hop.url, hop.status, hop.proxy, hop.location) == (
        "POST", server.url + UPLOAD_PATH, 201, None, None)
    assert hop.bytes_sent > SIZE and hop.bytes_received == len(ENVELOPE)
    assert hop.getMessage().startswith(f"POST {server.url}{UPLOAD_PATH}: 201 in ")


def test_hops_show_redirects_without_the_key_or_a_password(monkeypatch, listen, tmp_path):
    path = tmp_path / "chip.gds"
    path.write_bytes(b"GDS")
    server = ScriptedServer()
    try:
        base = server.url.replace("http://", "http://user:hunter2secret@")
        monkeypatch.setenv("WOX_API_HOST", base)
        # A server may put the key where the client reads it back: here, in a redirect's target.
        server.queue(Reply(303, b"", [("Location", f"/after?key={KEY}")]))
        server.queue(Reply(201, ENVELOPE))
        collect = listen(Collect())
        shared.check_drc(str(path), "proj", KEY)
    finally:
        server.close()
    hops = [r for r in collect.of("shared.transport") if hasattr(r, "method")]
    masked = server.url.replace("http://", "http://user:***@")
    assert [(r.method, r.url, r.status, r.location) for r in hops] == [
        ("POST", masked + UPLOAD_PATH, 303, masked + "/after?key=***"),
        ("GET", masked + "/after?key=***", 201, None)]
    assert hops[0].getMessage().startswith(
        f"POST {masked}{UPLOAD_PATH}: 303, redirected to {masked}/after?key=*** in ")
    for record in collect.records:
        for text in (record.getMessage(), *map(str, vars(record).values())):
            assert KEY not in text and "hunter2secret" not in text


def test_validate_access_records_its_hop_through_a_proxy(monkeypatch, listen):
    server = ScriptedServer(Reply(200, json.dumps({"user_name": "Ada"}).encode()))
    proxy = Tinyproxy()
    try:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        monkeypatch.setenv("HTTP_PROXY", proxy.url.replace("http://", "http://u:proxy-secret@"))
        collect = listen(Collect())
        shared.validate_access("generic", KEY)
    finally:
        proxy.close()
        server.close()
    roots, hop = collect.records
    assert roots.name == hop.name == "shared.transport"
    assert roots.trust_origin == "the system store"
    masked_proxy = proxy.url.replace("http://", "http://u:***@")
    assert (hop.method, hop.url, hop.status, hop.proxy) == (
        "GET", server.url + "/api/verify-api-key", 200, masked_proxy)
    assert hop.getMessage().startswith(
        f"GET {server.url}/api/verify-api-key via proxy {masked_proxy}: 200 in ")
    assert "proxy-secret" not in hop.getMessage() + str(vars(hop))


def test_a_hop_no_proxy_exempts_names_no_proxy(monkeypatch, listen):
    server = ScriptedServer(Reply(200, b"{}"))
    try:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        monkeypatch.setenv("HTTP_PROXY", "http://127.0.0.1:9")
        monkeypatch.setenv("NO_PROXY", "127.0.0.1")
        collect = listen(Collect())
        shared.validate_access("generic", KEY)
    finally:
        server.close()
    hop = collect.records[-1]
    assert (hop.url, hop.status, hop.proxy) == (server.url + "/api/verify-api-key", 200, None)
    assert "via proxy" not in hop.getMessage()


@pytest.mark.parametrize("level", [logging.WARNING, logging.INFO])
def test_disabled_loggers_get_no_records(monkeypatch, listen, layout, level):
    server = ScriptedServer(Reply(201, ENVELOPE))
    try:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        collect = listen(Collect(), level)
        shared.check_drc(str(layout), "proj", KEY)
    finally:
        server.close()
    # INFO lets the upload's records through, never the transport's DEBUG ones.
    assert {r.name for r in collect.records} == (set() if level == logging.WARNING else
                                                 {"shared.drc"})


def test_a_raising_handler_goes_to_loggings_error_handling(monkeypatch, listen, layout, capsys):
    class Raising(logging.Handler):
        def emit(self, record):
            raise RuntimeError("handler broke")

    server = ScriptedServer(Reply(201, ENVELOPE))
    try:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        collect = listen(Collect())
        listen(Raising())
        result = shared.check_drc(str(layout), "proj", KEY)
    finally:
        server.close()
    assert result["sub_id"] == 42
    assert uploaded_file(server.requests[0]) == layout.read_bytes()
    # Every record reached the handlers, and logging reported each failure of the broken one.
    err = capsys.readouterr().err
    assert err.count("--- Logging error ---") == len(collect.records) > 0
    assert "RuntimeError: handler broke" in err


def run_child(script: str, **env: str) -> subprocess.CompletedProcess:
    child_env = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p), **env}
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True,
                          text=True, env=child_env, timeout=60)


def test_a_call_never_imports_logging(tmp_path):
    path = tmp_path / "chip.gds"
    path.write_bytes(b"GDS")
    server = ScriptedServer(Reply(201, ENVELOPE))
    try:
        out = run_child(f"""
            import sys, shared
            shared.check_drc({str(path)!r}, "proj", "k")
            try:
                shared.validate_access("generic", "k")
            except ValueError:
                pass
            print("logging" in sys.modules)
        """, WOX_API_HOST=server.url)
    finally:
        server.close()
    assert (out.returncode, out.stdout, out.stderr) == (0, "False\n", "")


CTRL_C_IN_HANDLER = """
    import logging, os, signal, sys, time, shared

    class Interrupted(logging.Handler):
        def emit(self, record):
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(30)

    logging.getLogger("shared.drc").addHandler(Interrupted())
    logging.getLogger("shared.drc").setLevel(logging.INFO)
    started = time.monotonic()
    try:
        shared.check_drc(PATH, "proj", "k")
    except KeyboardInterrupt:
        print(f"KeyboardInterrupt after {time.monotonic() - started:.2f}")
    else:
        print("returned")
"""


def test_ctrl_c_inside_a_handler_ends_the_call(tmp_path):
    path = tmp_path / "large.gds"
    with open(path, "wb") as f:
        f.truncate(64 * 1024 * 1024)
    server = ScriptedServer(Reply(201, ENVELOPE, delay=30))
    try:
        out = run_child(CTRL_C_IN_HANDLER.replace("PATH", repr(str(path))),
                        WOX_API_HOST=server.url)
    finally:
        server.close()
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("KeyboardInterrupt after "), out.stdout + out.stderr
    assert float(out.stdout.split()[-1]) < 5, out.stdout
