"""validate_access over real sockets: the answers of the account service, the key's sources and
its origin, TLS trust roots, proxies, the time limit and the released interpreter lock."""

from __future__ import annotations

import base64
import datetime
import gzip
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import textwrap
import threading
import time
import urllib.parse
from pathlib import Path

import pytest

import shared
from http_server import Reply, Request, ScriptedServer
from transport_fixtures import LocalAuthority, Tinyproxy, free_port

ACCOUNT = {
    "user_id": "u-1", "user_name": "Ada", "email": "ada@example.invalid", "is_superuser": False,
    "pdks": ["generic"], "pdk_infos": [{"name": "generic", "import_name": None}],
    "organization_id": None, "org_role": "admin", "features": {"drc": True},
}
NO_KEY = ("No API key provided. Please configure your API key with `wox configure` or add it to "
          "`~/.maskweaver/maskweaverdesk.toml`.")
PATH = "/api/verify-api-key"


def failure(host: str, text: str) -> str:
    return f"Error authenticating user against '{host}': {text}"


def status_failure(host: str, status: int, response: str) -> str:
    return f"Error authenticating user against '{host}'. Status: {status}. Response: {response}"


def outcome(*args, **kwargs):
    """The document, or the ValueError's message."""
    try:
        return shared.validate_access(*args, **kwargs)
    except ValueError as error:
        return str(error)


@pytest.fixture(scope="module")
def authority(tmp_path_factory) -> LocalAuthority:
    return LocalAuthority(tmp_path_factory.mktemp("ca"))


def as_json(document) -> bytes:
    return json.dumps(document).encode()


# Every row of the outcome table: the answer, and the document or the message (with {host}).
ANSWERS = [
    ("account", Reply(200, as_json(ACCOUNT)), ACCOUNT),
    ("array", Reply(200, b" [1, \"a\"]\n"), [1, "a"]),
    ("object_without_account_members", Reply(201, b'{"z": 1, "a": {"y": 2}}'),
     {"a": {"y": 2}, "z": 1}),
    ("interim_100_then_200", Reply(200, b"[]", interim=b"HTTP/1.1 100 Continue\r\n\r\n"), []),
    ("detail_beside_account", Reply(200, as_json({**ACCOUNT, "detail": "key revoked"})),
     failure("{host}", "key revoked")),
    ("detail_null", Reply(200, b'{"detail": null}'), failure("{host}", "null")),
    ("detail_list", Reply(200, b'{"detail": [1, "x", {"b": 2, "a": 1}]}'),
     failure("{host}", '[1,"x",{"a":1,"b":2}]')),
    ("html_with_200", Reply(200, b"<html>hi</html>"),
     failure("{host}", "expected value at line 1 column 1")),
    ("empty_204", Reply(204, b""),
     failure("{host}", "EOF while parsing a value at line 1 column 0")),
    ("body_cut_with_200", Reply(200, b'{"user_id": 1}', close_after=3),
     status_failure("{host}", 200,
                    "body read failed: transfer closed with 11 bytes remaining to read")),
    ("detail_with_401", Reply(401, b'{"detail": "Invalid API key"}'),
     status_failure("{host}", 401, "Invalid API key")),
    ("message_before_detail_403", Reply(403, b'{"detail": "d", "message": "m"}'),
     status_failure("{host}", 403, "m")),
    ("number_message_422", Reply(422, b'{"message": 7, "detail": "d"}'),
     status_failure("{host}", 422, "d")),
    ("array_detail_404", Reply(404, b'{"detail": ["x"]}'),
     status_failure("{host}", 404, '{"detail": ["x"]}')),
    ("invalid_utf8_404", Reply(404, b"bad \xff\xfe end"),
     status_failure("{host}", 404, "bad \ufffd\ufffd end")),
    ("html_500", Reply(500, b"<html><body>Oops</body></html>"),
     status_failure("{host}", 500, "<html><body>Oops</body></html>")),
    ("body_cut_with_503", Reply(503, b"unavailable", close_after=2),
     status_failure("{host}", 503,
                    "<body read failed: transfer closed with 9 bytes remaining to read>")),
    ("redirect_without_location", Reply(302, b"moved"), status_failure("{host}", 302, "moved")),
    # A Location that does not resolve ends the request: its body is read, so it is decoded.
    ("redirect_to_nowhere_encoded", Reply(302, gzip.compress(b"moved"), [
        ("Location", "http://[::1"), ("Content-Encoding", "gzip")]),
     status_failure("{host}", 302, "moved")),
    ("status_600", Reply(600, b'{"message": "odd"}'), status_failure("{host}", 600, "odd")),
]


@pytest.mark.parametrize(("answer", "expected"), [row[1:] for row in ANSWERS],
                         ids=[row[0] for row in ANSWERS])
def test_validate_access_answers(monkeypatch, answer, expected):
    with ScriptedServer(answer) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        got = outcome("generic", "key-1")
    if isinstance(expected, str):
        expected = expected.replace("{host}", server.url)
    assert got == expected


def typed(value):
    """The value with each part's type beside it, so that 1, 1.0, True and -0.0, 0.0 differ."""
    if isinstance(value, list):
        return ["list", [typed(v) for v in value]]
    if isinstance(value, dict):
        return ["dict", [[k, typed(v)] for k, v in value.items()]]
    return [type(value).__name__, repr(value)]


def test_validate_access_gives_each_json_value_its_python_type(monkeypatch):
    answer = (b'[1.5, -0.0, 0.1, 1e300, 5e-324, 18446744073709551615, -9223372036854775808,'
              b' 18446744073709551616, -9223372036854775809, 1.0, 0, -0, 1234567890123456789012,'
              b' "\\u00e9\\u0000\\ud83d\\ude00", true, false, null, {"b": [], "a": {"y": 2}, "": 1}]')
    with ScriptedServer(Reply(200, answer)) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        got = outcome("generic", "key-1")
    # Integers past 64 bits and a negative zero are read as floating point.
    assert typed(got) == typed([
        1.5, -0.0, 0.1, 1e300, 5e-324, 18446744073709551615, -9223372036854775808,
        18446744073709551616.0, -9223372036854775809.0, 1.0, 0, -0.0, 1.2345678901234568e21,
        "\u00e9\u0000\U0001f600", True, False, None, {"": 1, "a": {"y": 2}, "b": []}])


CALL_ON_A_NEW_THREAD = """
import _thread, sys
import shared
before, main = set(sys.modules), _thread.get_ident()
done, got = _thread.allocate_lock(), []
done.acquire()
def call():
    try:
        got.append(shared.validate_access("generic", "key-1"))
    finally:
        done.release()
_thread.start_new_thread(call, ())
done.acquire()
print(got, sorted({"json", "threading"} & (set(sys.modules) - before)))
import threading
print(threading.main_thread().ident == main)
"""


def test_validate_access_imports_nothing_and_leaves_threading_its_main_thread(monkeypatch):
    # A first import of threading makes the importing thread its main thread.
    with ScriptedServer(Reply(200, b'{"a": [1]}')) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        out = subprocess.run([sys.executable, "-c", CALL_ON_A_NEW_THREAD], check=True,
                             capture_output=True, text=True, timeout=60)
    assert out.stdout.splitlines() == ["[{'a': [1]}] []", "True"]


def test_validate_access_without_key_opens_no_connection(monkeypatch):
    with ScriptedServer(Reply(200, b"[]")) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        assert outcome("generic") == NO_KEY
        assert outcome("generic", "", "", check_pdk_access=True) == NO_KEY
    assert server.connections == 0


@pytest.mark.parametrize(("argument", "environment", "sent"), [
    ("from-argument", "from-environment", "from-argument"),
    ("", "from-environment", "from-environment"),
    (" spaced\tkey ", None, " spaced\tkey "),
], ids=["argument_wins", "environment_when_argument_empty", "used_unchanged"])
def test_validate_access_key_sources(monkeypatch, argument, environment, sent):
    with ScriptedServer(Reply(200, b"{}")) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        if environment is not None:
            monkeypatch.setenv("WOX_API_KEY", environment)
        assert outcome("generic", argument) == {}
    assert [(s.method, s.target, s.header("x-api-key")) for s in server.requests] == [
        ("GET", PATH, sent)]


def test_validate_access_sends_one_exact_request(monkeypatch):
    with ScriptedServer(Reply(401, b'{"detail": "no"}')) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url + "///")
        assert outcome("generic", "key-1", "pdk-key") == status_failure(server.url, 401, "no")
        assert outcome("generic", "key-1") == status_failure(server.url, 401, "no")
    assert [(s.method, s.target, [name.lower() for name, _ in s.headers]) for s in server.requests] == [
        ("GET", PATH, ["host", "accept", "x-api-key"])] * 2
    assert server.connections == 2  # nothing is kept between calls


@pytest.mark.parametrize("key", ["line\nbreak", "carriage\rreturn", "nul\0byte", "unit\x1fsep",
                                 "delete\x7f"], ids=["LF", "CR", "NUL", "US", "DEL"])
def test_validate_access_refuses_control_characters_before_connecting(monkeypatch, key):
    with ScriptedServer(Reply(200, b"[]")) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        got = outcome("generic", key)
    assert got == failure(server.url, "invalid value for header 'x-api-key': "
                                      "control characters are not allowed")
    assert server.connections == 0


def test_validate_access_masks_a_password_of_the_host(monkeypatch):
    with ScriptedServer(Reply(401, b"nope")) as server:
        monkeypatch.setenv("WOX_API_HOST", f"http://user:s3cret@127.0.0.1:{server.port}/")
        got = outcome("generic", "key-1")
    assert got == status_failure(f"http://user:***@127.0.0.1:{server.port}", 401, "nope")


def test_validate_access_wrong_boolean_type():
    with pytest.raises(TypeError) as info:
        shared.validate_access("generic", "key-1", check_pdk_access=1)
    assert str(info.value) == "argument 'check_pdk_access': 'int' object cannot be cast as 'bool'"


def test_validate_access_reads_an_encoded_answer_and_bounds_what_it_decodes(monkeypatch):
    answers = iter([
        Reply(200, gzip.compress(as_json(ACCOUNT)), [("Content-Encoding", "gzip")]),
        # 32 MiB of spaces in about 32 KiB: decoding stops at the 16 MiB cap.
        Reply(200, gzip.compress(b"[" + b" " * (32 << 20) + b"]"), [("Content-Encoding", "gzip")]),
    ])
    with ScriptedServer(lambda seen: next(answers)) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        assert outcome("generic", "key-1") == ACCOUNT
        assert outcome("generic", "key-1") == status_failure(
            server.url, 200, "body read failed: response body larger than 16 MiB")
    assert all(s.header("accept-encoding") is None for s in server.requests)


def test_validate_access_decodes_every_gzip_member(monkeypatch):
    answers = iter([
        Reply(200, gzip.compress(b'["1') + gzip.compress(b'23"]'), [("Content-Encoding", "gzip")]),
        Reply(200, gzip.compress(b"1") + b"\n", [("Content-Encoding", "gzip")]),
    ])
    with ScriptedServer(lambda seen: next(answers)) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        assert outcome("generic", "key-1") == ["123"]
        assert outcome("generic", "key-1") == status_failure(
            server.url, 200, "body read failed: the response body has bytes after its gzip data "
                             "that are not gzip data")


# ---------------------------------------------------------------------------------------------
# Redirects


def test_validate_access_follows_a_redirect_whose_body_it_cannot_decode(monkeypatch):
    # Only the final answer's body is read, so only its coding matters.
    answers = iter([
        Reply(302, b"\x8b\x00compressed", [("Location", "/next"), ("Content-Encoding", "br")]),
        Reply(200, b'["x"]'),
    ])
    with ScriptedServer(lambda seen: next(answers)) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        assert outcome("generic", "key-1") == ["x"]
    assert [s.target for s in server.requests] == [PATH, "/next"]


def hop_route(final: Reply, hops: int, location: str = "/hop/{n}"):
    def route(seen: Request) -> Reply:
        n = int(seen.target.rsplit("/", 1)[1]) if seen.target.startswith("/hop/") else 0
        if n < hops:
            return Reply(302, headers=[("Location", location.format(n=n + 1))])
        return final
    return route


@pytest.mark.parametrize(("hops", "expected"), [
    (10, ["x"]), (11, "Maximum (10) redirects followed"),
], ids=["ten_followed", "eleventh_fails"])
def test_validate_access_redirect_limit(monkeypatch, hops, expected):
    with ScriptedServer(hop_route(Reply(200, b'["x"]'), hops)) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        got = outcome("generic", "key-1")
    assert got == (expected if isinstance(expected, list) else failure(server.url, expected))
    assert len(server.requests) == min(hops, 10) + 1
    assert {s.header("x-api-key") for s in server.requests} == {"key-1"}  # same origin throughout


def test_validate_access_keeps_the_key_at_its_origin(monkeypatch):
    with ScriptedServer(Reply(200, b'{"elsewhere": true}')) as other, \
            ScriptedServer(Reply(307, headers=[("Location", other.url + "/landing")])) as origin:
        monkeypatch.setenv("WOX_API_HOST", origin.url)
        assert outcome("generic", "key-1") == {"elsewhere": True}
    assert [(s.target, s.header("x-api-key")) for s in origin.requests] == [(PATH, "key-1")]
    assert [(s.target, s.header("x-api-key")) for s in other.requests] == [("/landing", None)]


def bind_default_ports() -> bool:
    try:
        for port in (80, 443):
            socket.create_server(("127.0.0.1", port)).close()
    except OSError:
        return False
    return True


@pytest.mark.skipif(not bind_default_ports(), reason="needs ports 80 and 443 on loopback (root)")
def test_validate_access_keeps_the_key_on_an_upgrade_to_https_of_the_same_host(monkeypatch,
                                                                              authority):
    # http://127.0.0.1 -> https://127.0.0.1 (default ports) keeps the key, and the https origin
    # then holds it; any other change of host, port or scheme drops it.
    with ScriptedServer(Reply(200, b'{"elsewhere": true}')) as other, \
            ScriptedServer(Reply(302, headers=[("Location", other.url + "/x")]),
                           tls=authority.server_context(), port=443) as secure, \
            ScriptedServer(Reply(301, headers=[("Location", "https://127.0.0.1/next")]),
                           port=80) as plain:
        monkeypatch.setenv("WOX_API_HOST", "http://127.0.0.1")
        monkeypatch.setenv("SSL_CERT_FILE", str(authority.ca_file))
        monkeypatch.delenv("SSL_CERT_DIR", raising=False)
        for name in ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy",
                     "all_proxy"):
            monkeypatch.delenv(name, raising=False)
        assert outcome("generic", "key-1") == {"elsewhere": True}
    assert [(s.target, s.header("x-api-key")) for s in plain.requests] == [(PATH, "key-1")]
    assert [(s.target, s.header("x-api-key")) for s in secure.requests] == [("/next", "key-1")]
    assert [(s.target, s.header("x-api-key")) for s in other.requests] == [("/x", None)]


@pytest.mark.parametrize("location", ["file:///etc/passwd", "ftp://127.0.0.1/x"],
                         ids=["file", "ftp"])
def test_validate_access_follows_only_http_schemes(monkeypatch, location):
    with ScriptedServer(Reply(302, headers=[("Location", location)])) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        got = outcome("generic", "key-1")
    scheme = location.split(":", 1)[0]
    assert got == failure(server.url, f'Protocol "{scheme}" not supported or disabled in libcurl')


def test_validate_access_resolves_a_location_by_the_url_standard(monkeypatch):
    # A fragment-only reference keeps the path; a backslash in an http URL is a slash.
    locations = iter(["#x", "\\landing\\page"])

    def route(seen: Request) -> Reply:
        location = next(locations, None)
        return Reply(302, headers=[("Location", location)]) if location else Reply(200, b"[]")

    with ScriptedServer(route) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url + "/fo")
        assert outcome("generic", "key-1") == []
    assert [s.target for s in server.requests] == ["/fo" + PATH, "/fo" + PATH, "/landing/page"]


@pytest.mark.parametrize("host", ["localhost:{port}", "LOCALHOST:{port}/base"],
                         ids=["host_and_port", "upper_case_with_path"])
def test_validate_access_refuses_a_base_url_that_is_not_http(monkeypatch, host):
    # "localhost:8000" is a URL of the scheme "localhost": nothing may reach the port.
    with ScriptedServer(Reply(200, b"[]")) as server:
        base = host.format(port=server.port)
        monkeypatch.setenv("WOX_API_HOST", base)
        got = outcome("generic", "key-1")
        assert server.connections == 0
    shown = "localhost:" + base.split(":", 1)[1]
    assert got == failure(shown, 'Protocol "localhost" not supported or disabled in libcurl')


# ---------------------------------------------------------------------------------------------
# Answers a message quotes


def test_validate_access_masks_the_key_an_answer_echoes(monkeypatch):
    def echo(seen: Request) -> Reply:
        sent = "".join(f"{name}: {value}\n" for name, value in seen.headers)
        return Reply(401, ("you sent:\n" + sent).encode())

    key = "sk-live-0123456789"
    with ScriptedServer(echo) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        got = outcome("generic", key)
    assert key not in got
    assert "x-api-key: ***\n" in got
    assert got.startswith(status_failure(server.url, 401, "you sent:\n"))


QUOTED_KEY = 'sk_live_"quoted\\part'
SLASHED_KEY = "abc/def+ghi=="
GSON_KEY = "Zm9vYmFy+c2VjcmV0/LWtleQ=="
STRADDLING_KEY = "sk-live-0123456789"
STRADDLING = "z" * 4090 + STRADDLING_KEY + "z" * 10  # the key spans byte 4096
# The key, the answer, and the message's status (None for the form without one) and text. Only
# the server's text inside a message is masked, never the module's own words, and keys under 8
# characters not at all.
MASKING = [
    ("one_letter_key", "a", Reply(200, b"<html>"), None, "expected value at line 1 column 1"),
    ("one_digit_key", "1", Reply(204, b""), None,
     "EOF while parsing a value at line 1 column 0"),
    ("word_key", "API", Reply(401, b'{"detail": "Invalid API key"}'), 401, "Invalid API key"),
    ("key_among_the_module_words", "expected", Reply(200, b"<html>"), None,
     "expected value at line 1 column 1"),
    ("quote_and_backslash_in_a_detail", QUOTED_KEY,
     Reply(200, as_json({"detail": [QUOTED_KEY]})), None, '["***"]'),
    ("quote_and_backslash_in_a_message", QUOTED_KEY,
     Reply(401, as_json({"message": f"bad key {QUOTED_KEY}"})), 401, "bad key ***"),
    ("quote_and_backslash_escaped_in_a_body", QUOTED_KEY,
     Reply(500, as_json({"error": QUOTED_KEY})), 500, '{"error": "***"}'),
    ("solidus_escaped", SLASHED_KEY, Reply(500, b'{"error":"abc\\/def+ghi=="}'), 500,
     '{"error":"***"}'),
    ("percent_encoded_either_case", SLASHED_KEY,
     Reply(400, b"GET /x?k=abc%2Fdef%2Bghi%3D%3D or /x?k=abc%2fdef%2bghi%3d%3d"), 400,
     "GET /x?k=*** or /x?k=***"),
    # As Gson and Go's encoder write "=", "<", ">" and "&", and json.dumps a non-ASCII key.
    ("unicode_escaped_as_gson_writes_it", GSON_KEY,
     Reply(500, b'{"error":"Zm9vYmFy+c2VjcmV0/LWtleQ\\u003d\\u003D"}'), 500, '{"error":"***"}'),
    ("unicode_escaped_by_json_dumps", "cl\u00e9-secr\u00e8te-\U0001F511",
     Reply(500, json.dumps({"error": "cl\u00e9-secr\u00e8te-\U0001F511"}).encode()), 500,
     '{"error": "***"}'),
    ("quoted_with_the_solidus_kept", SLASHED_KEY,
     Reply(400, urllib.parse.quote(f"GET /x?k={SLASHED_KEY}").encode()), 400,
     "GET%20/x%3Fk%3D***"),
    ("form_decoded_plus_as_a_space", SLASHED_KEY, Reply(400, b"bad key abc/def ghi=="), 400,
     "bad key ***"),
    ("key_straddling_the_cut_of_a_body", STRADDLING_KEY, Reply(500, STRADDLING.encode()), 500,
     "z" * 4090 + "***zzz... (4118 bytes in all)"),
    ("key_straddling_the_cut_of_a_detail", STRADDLING_KEY,
     Reply(200, as_json({"detail": STRADDLING})), None,
     "z" * 4090 + "***zzz... (4118 bytes in all)"),
]


@pytest.mark.parametrize(("key", "answer", "status", "text"), [r[1:] for r in MASKING],
                         ids=[r[0] for r in MASKING])
def test_validate_access_masks_the_key_only_in_the_answers_text(monkeypatch, key, answer, status,
                                                                text):
    with ScriptedServer(answer) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        got = outcome("generic", key)
    # The header carries the key's UTF-8 bytes; the server reads them one byte a character.
    assert server.requests[0].header("x-api-key") == key.encode().decode("latin-1")
    if status is None:
        assert got == failure(server.url, text)
    else:
        assert got == status_failure(server.url, status, text)


LIMIT = 16 * 1024 * 1024
LONG_DETAIL = "d" * 5000


@pytest.mark.parametrize(("answer", "expected"), [
    (Reply(200, b'"' + b"x" * (LIMIT - 2) + b'"'), "x" * (LIMIT - 2)),
    (Reply(200, b" " * (LIMIT + 1)), "{status}body read failed: response body larger than 16 MiB"),
    (Reply(500, b"y" * (LIMIT + 1)), "{status}<body read failed: response body larger than 16 MiB>"),
    (Reply(500, b"z" * 10_000), "{status}" + "z" * 4096 + "... (10000 bytes in all)"),
    (Reply(200, json.dumps({"detail": LONG_DETAIL}).encode()),
     "{host}" + "d" * 4096 + "... (5000 bytes in all)"),
], ids=["at_the_limit", "over_the_limit", "error_over_the_limit", "long_error", "long_detail"])
def test_validate_access_bounds_what_it_reads_and_quotes(monkeypatch, answer, expected):
    with ScriptedServer(answer) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        got = outcome("generic", "key-1")
    if isinstance(got, str):
        got = got.replace(status_failure(server.url, answer.status, ""), "{status}")
        got = got.replace(failure(server.url, ""), "{host}")
    assert got == expected


# ---------------------------------------------------------------------------------------------
# TLS


UNTRUSTED = "SSL certificate problem: unable to get local issuer certificate"


# OIDs as OpenSSL writes them into a certificate's trust settings.
SERVER_AUTH = bytes.fromhex("06082b06010505070301")
EMAIL_PROTECTION = bytes.fromhex("06082b06010505070304")


def der(tag: int, content: bytes) -> bytes:
    size = len(content)
    length = bytes([size]) if size < 0x80 else bytes([0x80 | 2]) + size.to_bytes(2, "big")
    return bytes([tag]) + length + content


def trusted_certificate(cert_pem: bytes, trusted: tuple[bytes, ...] = (),
                        rejected: tuple[bytes, ...] = ()) -> bytes:
    """The certificate as `openssl x509 -trustout` writes it: a TRUSTED CERTIFICATE block whose
    DER is the certificate followed by its trust settings (the uses trusted, the uses rejected)."""
    cert = ssl.PEM_cert_to_DER_cert(cert_pem.decode())
    settings = b""
    if trusted:
        settings += der(0x30, b"".join(trusted))
    if rejected:
        settings += der(0xA0, b"".join(rejected))
    body = base64.b64encode(cert + der(0x30, settings)).decode()
    return ("-----BEGIN TRUSTED CERTIFICATE-----\n" + "\n".join(textwrap.wrap(body, 64))
            + "\n-----END TRUSTED CERTIFICATE-----\n").encode()


def tls_roots(kind: str, authority: LocalAuthority, tmp_path: Path) -> dict[str, str]:
    """The trust-root variables of one case."""
    if kind == "file":
        return {"SSL_CERT_FILE": str(authority.ca_file)}
    if kind in ("trusted_for_servers", "trusted_for_email", "rejected_for_servers"):
        uses = {"trusted_for_servers": ((SERVER_AUTH,), ()),
                "trusted_for_email": ((EMAIL_PROTECTION,), ()),
                "rejected_for_servers": ((), (SERVER_AUTH,))}[kind]
        bundle = tmp_path / "trusted.pem"
        # Another authority beside it, so that a refused one leaves the roots usable.
        bundle.write_bytes(trusted_certificate(authority.ca_file.read_bytes(), *uses)
                           + LocalAuthority(tmp_path).ca_file.read_bytes())
        return {"SSL_CERT_FILE": str(bundle)}
    if kind == "second_directory":
        first, second = tmp_path / "first", tmp_path / "second"
        first.mkdir()
        second.mkdir()
        (first / "readme.txt").write_text("no certificates here\n")
        os.mkfifo(first / "pipe")  # never opened for writing: reading it must not wait
        (second / "ca.pem").write_bytes(authority.ca_file.read_bytes())
        return {"SSL_CERT_DIR": f"{first}:{second}"}
    if kind == "system_bundle_and_ca":
        bundle = tmp_path / "bundle.pem"
        system = Path(ssl.get_default_verify_paths().openssl_cafile).read_bytes()
        bundle.write_bytes(system + authority.ca_file.read_bytes())
        return {"SSL_CERT_FILE": str(bundle)}
    if kind == "other_authority":
        return {"SSL_CERT_FILE": str(LocalAuthority(tmp_path).ca_file)}
    if kind == "system_store":
        return {}
    raise AssertionError(kind)


@pytest.mark.parametrize(("roots", "names", "expected"), [
    ("file", (), ["tls"]),
    ("second_directory", (), ["tls"]),
    ("system_bundle_and_ca", (), ["tls"]),
    ("trusted_for_servers", (), ["tls"]),
    ("trusted_for_email", (), UNTRUSTED),
    ("rejected_for_servers", (), UNTRUSTED),
    ("other_authority", (), UNTRUSTED),
    ("system_store", (), UNTRUSTED),
    ("file", ("other.example",),
     "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"),
], ids=["ssl_cert_file", "ssl_cert_dir_two_directories", "system_bundle_with_ca",
        "trusted_certificate_for_servers", "trusted_certificate_for_email_only",
        "trusted_certificate_rejected_for_servers", "untrusted_authority",
        "system_store_lacks_test_ca", "host_name_mismatch"])
def test_validate_access_verifies_tls(monkeypatch, tmp_path, authority, roots, names, expected):
    for name, value in tls_roots(roots, authority, tmp_path).items():
        monkeypatch.setenv(name, value)
    with ScriptedServer(Reply(200, b'["tls"]'), tls=authority.server_context(*names)) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        got = outcome("generic", "key-1")
    assert got == (expected if isinstance(expected, list) else failure(server.url, expected))
    if not isinstance(expected, list):
        assert server.requests == []  # refused during the handshake: the key was never sent


def trust_variables_giving_nothing(kind: str, tmp_path: Path) -> tuple[dict[str, str], str]:
    """SSL_CERT_FILE / SSL_CERT_DIR that give no certificate, and the note on what they named."""
    missing, empty = tmp_path / "missing", tmp_path / "empty"
    empty.mkdir()
    no_certificate = tmp_path / "notes.txt"
    no_certificate.write_text("no certificate here\n")
    return {
        "file_missing": ({"SSL_CERT_FILE": str(missing)},
                         "SSL_CERT_FILE names a file that does not exist"),
        "file_without_certificate": ({"SSL_CERT_FILE": str(no_certificate)},
                                     "SSL_CERT_FILE names a file with no PEM certificate"),
        "file_is_a_directory": ({"SSL_CERT_FILE": str(empty)},
                                "SSL_CERT_FILE names something that is not a regular file"),
        "directory_empty": ({"SSL_CERT_DIR": str(empty)},
                            "SSL_CERT_DIR names a directory with no PEM certificate"),
        "two_directories": ({"SSL_CERT_DIR": f"{missing}:{empty}"},
                            f"SSL_CERT_DIR names '{missing}', which does not exist, and "
                            f"'{empty}', which holds no PEM certificate"),
        "both": ({"SSL_CERT_FILE": str(missing), "SSL_CERT_DIR": str(no_certificate)},
                 "SSL_CERT_FILE names a file that does not exist; SSL_CERT_DIR names something "
                 "that is not a directory"),
    }[kind]


@pytest.mark.parametrize("kind", ["file_missing", "file_without_certificate",
                                  "file_is_a_directory", "directory_empty", "two_directories",
                                  "both"])
def test_validate_access_says_what_the_trust_variables_named(monkeypatch, tmp_path, authority,
                                                             kind):
    variables, note = trust_variables_giving_nothing(kind, tmp_path)
    for name, value in variables.items():
        monkeypatch.setenv(name, value)
    with ScriptedServer(Reply(200, b'["tls"]'), tls=authority.server_context()) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        got = outcome("generic", "key-1")
    assert got == failure(server.url, f"{UNTRUSTED} ({note})")
    assert server.requests == []


def test_validate_access_refuses_a_trust_file_larger_than_64_mib(monkeypatch, tmp_path):
    huge = tmp_path / "disk.img"
    with open(huge, "wb") as f:
        f.truncate(2 << 30)  # sparse: nothing is written
    monkeypatch.setenv("SSL_CERT_FILE", str(huge))
    with ScriptedServer(Reply(200, b"[]")) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        got = outcome("generic", "key-1")
    assert got == failure(server.url, f"the trust-root file '{huge}' is larger than 64 MiB")
    assert server.connections == 0


@pytest.mark.parametrize("kind", ["broken", "rejected_for_servers"])
def test_validate_access_refuses_roots_with_no_usable_certificate(monkeypatch, tmp_path, authority,
                                                                  kind):
    bundle = tmp_path / "broken.pem"
    if kind == "broken":
        bundle.write_text("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n"
                          "-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\n%%%\n"
                          "-----END CERTIFICATE-----\n")
        count = 2
    else:
        bundle.write_bytes(trusted_certificate(authority.ca_file.read_bytes(),
                                               rejected=(SERVER_AUTH,)))
        count = 1
    monkeypatch.setenv("SSL_CERT_FILE", str(bundle))
    with ScriptedServer(Reply(200, b"[]")) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        got = outcome("generic", "key-1")
    assert got == failure(server.url,
                          f"none of the {count} certificates found in the trust roots is usable")
    assert server.connections == 0


# ---------------------------------------------------------------------------------------------
# Proxies


@pytest.fixture(scope="module")
def tinyproxy():
    proxy = Tinyproxy()
    yield proxy
    proxy.close()


PROXY_CASES = [
    # id, scheme of the service, variables ("{proxy}" is tinyproxy's URL), goes through proxy
    ("http_proxy_upper", "http", {"HTTP_PROXY": "{proxy}"}, True),
    ("http_proxy_lower", "http", {"http_proxy": "{proxy}"}, True),
    ("upper_case_wins", "http", {"HTTP_PROXY": "{proxy}", "http_proxy": "http://127.0.0.1:9"},
     True),
    ("https_through_connect", "https", {"HTTPS_PROXY": "{proxy}"}, True),
    ("all_proxy_for_https", "https", {"all_proxy": "{proxy}"}, True),
    ("proxy_by_name", "https", {"HTTPS_PROXY": "{proxy_by_name}"}, True),
    ("https_proxy_not_for_http", "http", {"HTTPS_PROXY": "http://127.0.0.1:9"}, False),
    ("no_proxy_listed_host", "http", {"HTTP_PROXY": "http://127.0.0.1:9", "NO_PROXY": "127.0.0.1"},
     False),
    ("no_proxy_star", "https", {"ALL_PROXY": "http://127.0.0.1:9", "no_proxy": "*"}, False),
    ("cgi_request_method", "https",
     {"HTTPS_PROXY": "http://127.0.0.1:9", "ALL_PROXY": "http://127.0.0.1:9",
      "REQUEST_METHOD": "GET"}, False),
]


@pytest.mark.parametrize("proxy", [
    "http://user:pw-SECRET@127.0.0.1:99999", "http://user:pw-SECRET@[::1",
    "ftp://user:pw-SECRET@127.0.0.1:21",
], ids=["port_out_of_range", "unclosed_bracket", "ftp_scheme"])
def test_validate_access_masks_the_password_of_a_proxy_it_cannot_use(monkeypatch, proxy):
    # The module names the proxy URL it cannot use as it was given, password masked.
    monkeypatch.setenv("HTTPS_PROXY", proxy)
    monkeypatch.setenv("WOX_API_HOST", "https://127.0.0.1:9")
    got = outcome("generic", "key-1")
    assert "pw-SECRET" not in got
    assert f"'{proxy.replace('pw-SECRET', '***')}'" in got


@pytest.mark.parametrize(("scheme", "variables", "proxied"), [row[1:] for row in PROXY_CASES],
                         ids=[row[0] for row in PROXY_CASES])
def test_validate_access_proxies(monkeypatch, authority, tinyproxy, scheme, variables, proxied):
    monkeypatch.setenv("SSL_CERT_FILE", str(authority.ca_file))
    for name, value in variables.items():
        monkeypatch.setenv(name, value.format(
            proxy=tinyproxy.url, proxy_by_name=tinyproxy.url.replace("127.0.0.1", "localhost")))
    tls = authority.server_context() if scheme == "https" else None
    before = len(tinyproxy.request_lines())
    with ScriptedServer(Reply(200, b'["served"]'), tls=tls) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        assert outcome("generic", "key-1") == ["served"]
    expected = []
    if proxied:
        expected = [f"CONNECT 127.0.0.1:{server.port} HTTP/1.1" if scheme == "https"
                    else f"GET {server.url}{PATH} HTTP/1.1"]
    deadline = time.monotonic() + 5
    while len(tinyproxy.request_lines()) - before < len(expected) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert tinyproxy.request_lines()[before:] == expected
    assert [s.header("x-api-key") for s in server.requests] == ["key-1"]


# An IPv6 host is matched by its address, with or without the brackets of a URL; ranges and
# other spellings of the address are not matched (see docs/transport.md).
IPV6_NO_PROXY_CASES = [
    ("address", "::1", False),
    ("address_in_brackets", "[::1]", False),
    ("in_a_list", "example.invalid, [::1]", False),
    ("other_address", "::2", True),
    ("ipv4_loopback", "127.0.0.1", True),
]


@pytest.mark.parametrize(("no_proxy", "proxied"), [row[1:] for row in IPV6_NO_PROXY_CASES],
                         ids=[row[0] for row in IPV6_NO_PROXY_CASES])
def test_validate_access_no_proxy_matches_an_ipv6_host(monkeypatch, tinyproxy, no_proxy,
                                                       proxied):
    monkeypatch.setenv("HTTP_PROXY", tinyproxy.url)
    monkeypatch.setenv("NO_PROXY", no_proxy)
    before = len(tinyproxy.request_lines())
    with ScriptedServer(Reply(200, b'["served"]'), host="::1") as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        assert outcome("generic", "key-1") == ["served"]
    expected = [f"GET {server.url}{PATH} HTTP/1.1"] if proxied else []
    deadline = time.monotonic() + 5
    while len(tinyproxy.request_lines()) - before < len(expected) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert tinyproxy.request_lines()[before:] == expected


# ---------------------------------------------------------------------------------------------
# Failures on the way to the service, in the module's own words whatever libcurl says


def test_validate_access_names_a_refused_connection(monkeypatch):
    port = free_port()  # nothing listens there: refused at once
    monkeypatch.setenv("WOX_API_HOST", f"http://127.0.0.1:{port}")
    assert outcome("generic", "k") == failure(
        f"http://127.0.0.1:{port}",
        f"Failed to connect to 127.0.0.1 port {port}: Connection refused")


@pytest.mark.parametrize(("scheme", "proxy", "text"), [
    ("http", "http://127.0.0.1:{port}",
     "Failed to connect to proxy 127.0.0.1 port {port}: Connection refused"),
    ("https", "http://127.0.0.1:{port}",
     "Failed to connect to proxy 127.0.0.1 port {port}: Connection refused"),
    ("https", "http://proxy.wox.invalid:3128", "Could not resolve proxy: proxy.wox.invalid"),
    ("https", "http://user:secret@proxy.wox.invalid", "Could not resolve proxy: proxy.wox.invalid"),
], ids=["refused_http", "refused_connect", "unknown", "unknown_with_password"])
def test_validate_access_names_a_failed_proxy(monkeypatch, scheme, proxy, text):
    port = free_port()
    monkeypatch.setenv("ALL_PROXY", proxy.format(port=port))
    monkeypatch.setenv("WOX_API_HOST", f"{scheme}://api.wox.example")
    assert outcome("generic", "k") == failure(f"{scheme}://api.wox.example",
                                              text.format(port=port))


@pytest.mark.parametrize("status", [403, 407, 502])
def test_validate_access_names_the_status_a_proxy_answers_connect_with(monkeypatch, status):
    with ScriptedServer(Reply(status, b"no")) as proxy:
        monkeypatch.setenv("HTTPS_PROXY", proxy.url)
        monkeypatch.setenv("WOX_API_HOST", "https://api.wox.example")
        got = outcome("generic", "k")
        [request] = proxy.requests
    assert (request.method, request.target) == ("CONNECT", "api.wox.example:443")
    assert got == failure("https://api.wox.example",
                          f"Received HTTP code {status} from proxy after CONNECT")


@pytest.mark.parametrize(("validity", "text"), [
    ({"not_after": datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)},
     "SSL certificate problem: certificate has expired"),
    ({"not_before": datetime.datetime(2099, 1, 1, tzinfo=datetime.timezone.utc)},
     "SSL certificate problem: certificate is not yet valid"),
], ids=["expired", "not_yet_valid"])
def test_validate_access_names_a_certificate_out_of_its_dates(monkeypatch, authority, validity,
                                                              text):
    monkeypatch.setenv("SSL_CERT_FILE", str(authority.ca_file))
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    authority.ca.issue_cert("127.0.0.1", **validity).configure_cert(context)
    with ScriptedServer(Reply(200, b"[]"), tls=context) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        assert outcome("generic", "k") == failure(server.url, text)


def self_signed_pem(host: str) -> bytes:
    """A key and a certificate that signs itself, for `host` (an IP address) and nothing else."""
    import ipaddress

    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, host)])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=1))
            .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address(host))]),
                           critical=False)
            .sign(key, hashes.SHA256()))
    return (key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                              serialization.NoEncryption())
            + cert.public_bytes(serialization.Encoding.PEM))


def test_validate_access_names_a_self_signed_certificate(monkeypatch, tmp_path):
    # Its name is right, so only its chain fails: every libcurl then records the chain's result.
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    (tmp_path / "self.pem").write_bytes(self_signed_pem("127.0.0.1"))
    context.load_cert_chain(tmp_path / "self.pem")
    monkeypatch.setenv("SSL_CERT_FILE", str(LocalAuthority(tmp_path).ca_file))
    with ScriptedServer(Reply(200, b"[]"), tls=context) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        got = outcome("generic", "k")
    assert got == failure(server.url, "SSL certificate problem: self-signed certificate")


def test_validate_access_refuses_a_key_larger_than_a_request_head_holds(monkeypatch):
    with ScriptedServer(Reply(200, b"[]")) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        key = "k" * (1024 * 1024)
        got = outcome("generic", key)
        size = len(server.url + PATH) + len("x-api-key") + len(key) + 4
    assert got == failure(server.url, f"the request's URL and headers are too large: {size} "
                                      "bytes, at most 983040")
    assert server.connections == 0


def test_validate_access_names_response_headers_too_large(monkeypatch):
    with ScriptedServer(Reply(200, b"[]", headers=[("X-Padding", "p" * 1024 * 1024)])) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        assert outcome("generic", "k") == failure(
            server.url, "the response's headers are larger than this client accepts")


# ---------------------------------------------------------------------------------------------
# Time limit and the interpreter lock


@pytest.mark.parametrize(("answer", "pattern"), [
    (Reply(200, stall_before_head=True),
     r"Error authenticating user against '{host}': "
     r"Operation timed out after 10\d\d\d milliseconds with 0 bytes received"),
    (Reply(200, b'{"user_id": "u-1", "padding": "xxxxxxxx"}', stall_after=5),
     r"Error authenticating user against '{host}'\. Status: 200\. Response: body read failed: "
     r"Operation timed out after 10\d\d\d milliseconds with 5 out of 41 bytes received"),
    # Redirects each answered after 4 s: the text gives the whole exchange's time.
    (lambda seen: Reply(302, headers=[("Location", seen.target + "/next")], delay=4),
     r"Error authenticating user against '{host}': "
     r"Operation timed out after 10\d\d\d milliseconds with 0 bytes received"),
], ids=["stall_before_head", "stall_in_body", "slow_redirects"])
def test_validate_access_gives_up_ten_seconds_after_the_start(monkeypatch, answer, pattern):
    with ScriptedServer(answer) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        started = time.monotonic()
        got = outcome("generic", "key-1")
        elapsed = time.monotonic() - started
    assert re.fullmatch(pattern.format(host=re.escape(server.url)), got), got
    assert 9.9 <= elapsed < 12.0


def test_validate_access_releases_the_interpreter_lock(monkeypatch):
    with ScriptedServer(Reply(200, b'["slow"]', delay=1.0)) as server:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        results: list[object] = []
        threads = [threading.Thread(target=lambda: results.append(outcome("generic", "k")))
                   for _ in range(4)]
        started = time.monotonic()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        elapsed = time.monotonic() - started
    assert results == [["slow"]] * 4
    assert elapsed < 1.9  # one after the other would take four seconds
