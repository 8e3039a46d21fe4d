"""The stand-in service over real sockets: key checks, the streamed upload, its log."""

from __future__ import annotations

import hashlib
import json
import os
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest
import requests
import trustme

from sandbox import DEMO_ACCOUNT
from sandbox.process import ServiceProcess

KEY = "sandbox-test-key"
ACCOUNT = {**DEMO_ACCOUNT, "user_name": "Test Designer"}
LIMIT = 8 * 1024 * 1024
BOUNDARY = "test-boundary-0123"
UPLOAD_PATH = "/api/drc/sdk/v2/upload"
REPO = Path(__file__).resolve().parent.parent


@pytest.fixture(autouse=True)
def no_proxies(monkeypatch):
    for name in ("ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"):
        monkeypatch.delenv(name, raising=False)
        monkeypatch.delenv(name.lower(), raising=False)


@pytest.fixture(scope="module")
def data_dir(tmp_path_factory):
    return tmp_path_factory.mktemp("sandbox-data")


@pytest.fixture(scope="module")
def service(tmp_path_factory, data_dir):
    keys = tmp_path_factory.mktemp("keys") / "keys.json"
    keys.write_text(json.dumps({KEY: ACCOUNT}), encoding="utf-8")
    args = ["--keys", keys, "--data-dir", data_dir, "--max-upload-bytes", str(LIMIT)]
    with ServiceProcess(*args) as running:
        yield running


def form_parts(**overrides: bytes | None) -> list[tuple[str, bytes]]:
    """The six parts of an upload; an override of None leaves that part out."""
    parts = {
        "project_slug": b"proj",
        "original_name": b"chip.gds",
        "process": b"",
        "builtin_rule_names": b'["a","b"]',
        "custom_rules": b"[]",
        "file": b"GDS",
    }
    parts.update(overrides)
    return [(name, value) for name, value in parts.items() if value is not None]


def form_body(parts: list[tuple[str, bytes]]) -> bytes:
    out = bytearray()
    for name, value in parts:
        out += f"--{BOUNDARY}\r\n".encode()
        disposition = f'Content-Disposition: form-data; name="{name}"'
        if name == "file":
            disposition += '; filename="chip.gds"\r\nContent-Type: application/octet-stream'
        out += disposition.encode() + b"\r\n\r\n" + value + b"\r\n"
    out += f"--{BOUNDARY}--\r\n".encode()
    return bytes(out)


def post_upload(url: str, body: bytes, key: str | None = KEY) -> requests.Response:
    headers = {"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"}
    if key is not None:
        headers["x-api-key"] = key

    def chunks():  # a generator body goes out with chunked transfer encoding
        for start in range(0, len(body), 65536):
            yield body[start : start + 65536]

    return requests.post(url + UPLOAD_PATH, data=chunks(), headers=headers, timeout=30)


def leftovers(data_dir: Path) -> list[str]:
    return sorted(p.name for p in data_dir.iterdir() if p.name.startswith("."))


VERIFY_CASES = [
    ({"x-api-key": KEY}, 200, ACCOUNT),
    ({}, 401, {"detail": "Missing API key"}),
    ({"x-api-key": ""}, 401, {"detail": "Missing API key"}),
    ({"x-api-key": KEY + "x"}, 401, {"detail": "Invalid API key"}),
    ({"x-api-key": KEY.upper()}, 401, {"detail": "Invalid API key"}),
]


@pytest.mark.parametrize(
    ("headers", "status", "document"),
    VERIFY_CASES,
    ids=["configured-key", "no-key", "empty-key", "longer-key", "other-case-key"],
)
def test_sandbox_verifies_keys(service, headers, status, document):
    answer = requests.get(service.url + "/api/verify-api-key", headers=headers, timeout=10)
    assert (answer.status_code, answer.json()) == (status, document)


def test_sandbox_demo_key_from_environment(tmp_path):
    env = {**os.environ, "SANDBOX_API_KEY": "env-demo-key"}
    with ServiceProcess("--data-dir", tmp_path, env=env) as running:
        good = requests.get(
            running.url + "/api/verify-api-key", headers={"x-api-key": "env-demo-key"}, timeout=10
        )
        bad = requests.get(
            running.url + "/api/verify-api-key", headers={"x-api-key": "demo-key"}, timeout=10
        )
    assert (good.status_code, good.json(), bad.status_code) == (200, DEMO_ACCOUNT, 401)


@pytest.mark.parametrize(
    "size", [0, 1, 4095, 4096, 4097, 3 * 1024 * 1024 + 7], ids=lambda n: f"{n}-bytes"
)
def test_sandbox_stores_upload_by_digest(service, data_dir, size):
    content = os.urandom(size)
    answer = post_upload(service.url, form_body(form_parts(file=content, process=b"demo-1")))
    assert answer.status_code == 201
    submission = answer.json()["data"]["submission"]
    digest = hashlib.sha256(content).hexdigest()
    assert submission["sha256"] == digest
    assert (data_dir / digest).read_bytes() == content
    expected = {
        "original_name": "chip.gds",
        "status": "queued",
        "file_size": size,
        "started_at": None,
        "finished_at": None,
        "error_message": None,
        "builtin_rules": [{"name": "a", "message": "queued"}, {"name": "b", "message": "queued"}],
        "process": "demo-1",
        "run_manifest": {
            "format": "builtin",
            "format_version": 1,
            "built_in": {"deck": "default", "process": "demo-1", "rule_ids": ["a", "b"]},
            "compiled": None,
        },
        "legacy_compiled_deck": False,
        "user": {"id": ACCOUNT["user_id"], "name": ACCOUNT["user_name"]},
        "project_slug": "proj",
    }
    assert {key: submission[key] for key in expected} == expected
    assert leftovers(data_dir) == []


def test_sandbox_numbers_submissions(service):
    numbers = [
        post_upload(service.url, form_body(form_parts())).json()["data"]["submission"]["sub_id"]
        for _ in range(2)
    ]
    assert numbers[1] == numbers[0] + 1


REJECTIONS = [
    ("bad-key", form_body(form_parts()), "wrong", 401, "Invalid API key"),
    ("no-key", form_body(form_parts()), None, 401, "Missing API key"),
    *[
        (f"no-{name}", form_body(form_parts(**{name: None})), KEY, 422,
         f"Missing form part: {name}")
        for name in ("project_slug", "original_name", "process", "builtin_rule_names",
                     "custom_rules", "file")
    ],
    ("twice", form_body(form_parts() + [("process", b"x")]), KEY, 422,
     "Form part 'process' occurs twice"),
    ("rules-not-json", form_body(form_parts(builtin_rule_names=b"a,b")), KEY, 422,
     "Form part 'builtin_rule_names' is not JSON"),
    ("rules-not-strings", form_body(form_parts(builtin_rule_names=b"[1]")), KEY, 422,
     "Form part 'builtin_rule_names' must be a JSON array of strings"),
    ("too-large", form_body(form_parts(file=b"\0" * (LIMIT + 1))), KEY, 413,
     f"Upload exceeds the limit of {LIMIT} bytes"),
]


@pytest.mark.parametrize(
    ("body", "key", "status", "detail"),
    [row[1:] for row in REJECTIONS],
    ids=[row[0] for row in REJECTIONS],
)
def test_sandbox_rejects_uploads(service, data_dir, body, key, status, detail):
    before = sorted(data_dir.iterdir())
    try:
        answer = post_upload(service.url, body, key)
    except requests.ConnectionError:
        pytest.fail("the service closed the connection instead of answering")
    assert (answer.status_code, answer.json()) == (status, {"detail": detail})
    assert sorted(data_dir.iterdir()) == before


def test_sandbox_drops_upload_cut_off_midway(service, data_dir):
    head = form_body(form_parts(file=b"\1" * 300_000))[:200_000]
    with socket.create_connection(("127.0.0.1", service.port)) as conn:
        conn.sendall(
            f"POST {UPLOAD_PATH} HTTP/1.1\r\nHost: 127.0.0.1\r\nx-api-key: {KEY}\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
            "Transfer-Encoding: chunked\r\n\r\n".encode()
            + f"{len(head):x}\r\n".encode() + head + b"\r\n"
        )
        deadline = time.monotonic() + 10
        while not leftovers(data_dir) and time.monotonic() < deadline:
            time.sleep(0.01)
        assert leftovers(data_dir) != [], "the partial upload never reached the disk"
    deadline = time.monotonic() + 10
    while leftovers(data_dir) and time.monotonic() < deadline:
        time.sleep(0.01)
    assert leftovers(data_dir) == []


def test_sandbox_logs_one_line_per_request_without_keys(tmp_path):
    secret = "secret-key-that-must-not-appear"
    keys = tmp_path / "keys.json"
    keys.write_text(json.dumps({secret: ACCOUNT}), encoding="utf-8")
    running = ServiceProcess("--keys", keys, "--data-dir", tmp_path)
    with running:
        requests.get(running.url + "/api/verify-api-key?key=" + secret,
                     headers={"x-api-key": secret}, timeout=10)
        post_upload(running.url, form_body(form_parts()), secret)
        post_upload(running.url, form_body(form_parts()), secret + "-wrong")
        running.stop()
        lines = [line.split(" sandbox ", 1)[1] for line in running.log_text().splitlines()]
    assert [line.rsplit(" ", 1)[0] for line in lines] == [
        "GET /api/verify-api-key 200",
        f"POST {UPLOAD_PATH} 201",
        f"POST {UPLOAD_PATH} 401",
    ]


def test_sandbox_serves_tls_and_announces_its_port(tmp_path):
    ca = trustme.CA()
    cert = ca.issue_cert("127.0.0.1")
    cert.private_key_and_cert_chain_pem.write_to_path(str(tmp_path / "server.pem"))
    ca.cert_pem.write_to_path(str(tmp_path / "ca.pem"))
    child = subprocess.Popen(
        [sys.executable, "-m", "sandbox", "--port", "0", "--data-dir", str(tmp_path),
         "--tls-cert", str(tmp_path / "server.pem"), "--tls-key", str(tmp_path / "server.pem")],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=REPO, text=True,
    )
    try:
        first = child.stdout.readline().rstrip("\n")
        port = int(first.rsplit(":", 1)[1])
        answer = requests.get(
            f"https://127.0.0.1:{port}/api/verify-api-key",
            headers={"x-api-key": "demo-key"}, verify=str(tmp_path / "ca.pem"), timeout=10,
        )
    finally:
        child.terminate()
        child.wait(timeout=10)
    assert first == f"listening on https://127.0.0.1:{port}"
    assert (answer.status_code, answer.json()) == (200, DEMO_ACCOUNT)
