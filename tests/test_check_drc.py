"""check_drc end to end: the request as a recording server receives it, every way the answer can
fail, files that cannot be sent, and a real upload to the stand-in service over TLS."""

from __future__ import annotations

import gzip
import hashlib
import json
import os
import re
import subprocess
import sys
import threading
import time
import zlib
from pathlib import Path

import pytest
import trustme

import shared
from drc_fixtures import (
    file_part,
    native_threads,
    open_descriptors,
    split_form,
    text_part,
)
from http_server import Reply, ScriptedServer
from sandbox.process import ServiceProcess
from transport_fixtures import free_port

KEY = "drc-test-key"
UPLOAD_PATH = "/api/drc/sdk/v2/upload"
BOUNDARY = re.compile(r"multipart/form-data; boundary=([0-9a-f]{16}(?:-[0-9a-f]{16}){3})")
NO_PROJECT = ("No project identifier provided. Configure [tool.maskweaverdesk.project].identifier"
              " or pass project_slug.")
NO_KEY = "No API key provided. Configure your API key with `wox configure` or pass api_key."

SUBMISSION = {
    "id": "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}",
    "sub_id": 42,
    "original_name": "chip.gds",
    "status": "processing",
    "file_size": 2147483647,
    "created_at": "2026-01-02T03:04:05.678Z",
    "started_at": None,
    "builtin_rules": [{"name": "min_width", "message": "queued", "extra": [1, {"x": None}]}],
    "run_manifest": {"format": "builtin", "format_version": 4294967295,
                     "built_in": {"deck": "d", "rule_ids": ["r1"]}, "compiled": None},
    "user": {"id": "urn:uuid:00112233-4455-6677-8899-aabbccddeeff", "name": "Ada", "role": "x"},
    "new_member": {"ignored": True},
}
SUBMISSION_DICT = {
    "builtin_rules": [{"message": "queued", "name": "min_width"}],
    "created_at": "2026-01-02T03:04:05.678Z",
    "error_message": None,
    "file_size": 2147483647,
    "finished_at": None,
    "id": "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
    "legacy_compiled_deck": None,
    "original_name": "chip.gds",
    "process": None,
    "run_manifest": {
        "built_in": {"deck": "d", "process": None, "rule_ids": ["r1"]},
        "compiled": None,
        "format": "builtin",
        "format_version": 4294967295,
    },
    "started_at": None,
    "status": "processing",
    "sub_id": 42,
    "user": {"id": "00112233-4455-6677-8899-aabbccddeeff", "name": "Ada"},
}
ENVELOPE = json.dumps({"data": {"submission": SUBMISSION}, "meta": 1}).encode()


@pytest.fixture
def server():
    running = ScriptedServer()
    yield running
    running.close()


@pytest.fixture
def gds(tmp_path):
    path = tmp_path / "chip.gds"
    path.write_bytes(b"GDS-BYTES")
    return path


def point_at(monkeypatch, url: str, key: str | None = KEY) -> None:
    monkeypatch.setenv("WOX_API_HOST", url)
    if key is not None:
        monkeypatch.setenv("WOX_API_KEY", key)


def failure(call) -> str:
    with pytest.raises(ValueError) as info:
        call()
    return str(info.value)


def form_of(request) -> tuple[str, list[bytes]]:
    match = BOUNDARY.fullmatch(request.header("content-type") or "")
    assert match, request.header("content-type")
    return match.group(1), split_form(request.body, match.group(1))


def expected_parts(slug=b"proj", name=b"chip.gds", escaped=None, process=b"", rules=b"[]",
                   content=b"GDS-BYTES") -> list[bytes]:
    return [
        text_part("project_slug", slug),
        text_part("original_name", name),
        text_part("process", process),
        text_part("builtin_rule_names", rules),
        text_part("custom_rules", b"[]"),
        file_part(name if escaped is None else escaped, content),
    ]


def test_check_drc_descriptor():
    function = shared.check_drc
    assert (function.__name__, function.__doc__, function.__text_signature__) == (
        "check_drc", None,
        '(gds_path, project_slug="", api_key="", *, process=None, builtin_rule_names=None)')


TYPE_ERRORS = [
    ("int-path", (1,), {}, "argument 'gds_path': 'int' object cannot be cast as 'str'"),
    ("none-slug", ("a", None), {},
     "argument 'project_slug': 'NoneType' object cannot be cast as 'str'"),
    ("int-process", ("a",), {"process": 1},
     "argument 'process': 'int' object cannot be cast as 'str'"),
    ("set-rules", ("a",), {"builtin_rule_names": {"x"}},
     "argument 'builtin_rule_names': 'set' object cannot be cast as 'Sequence'"),
]


@pytest.mark.parametrize(("args", "kwargs", "message"), [r[1:] for r in TYPE_ERRORS],
                         ids=[r[0] for r in TYPE_ERRORS])
def test_check_drc_argument_types_fail_before_anything_is_sent(monkeypatch, server, args, kwargs,
                                                                message):
    point_at(monkeypatch, server.url)
    with pytest.raises(TypeError) as info:
        shared.check_drc(*args, **kwargs)
    assert (str(info.value), server.connections) == (message, 0)


# --- failures before anything is opened or sent ---------------------------------------------

EARLY = [
    ("no-project", dict(project_slug=""), KEY, NO_PROJECT),
    ("neither", dict(project_slug="", api_key=""), None, NO_PROJECT),
    ("no-key", dict(project_slug="p"), None, NO_KEY),
    ("no-key-missing-file", dict(project_slug="p", gds_path="/nonexistent/x.gds"), None, NO_KEY),
]


@pytest.mark.parametrize(("kwargs", "env_key", "message"), [r[1:] for r in EARLY],
                         ids=[r[0] for r in EARLY])
def test_check_drc_early_failures_send_nothing(monkeypatch, server, gds, kwargs, env_key, message):
    point_at(monkeypatch, server.url, env_key)
    arguments = {"gds_path": str(gds), **kwargs}
    assert failure(lambda: shared.check_drc(**arguments)) == message
    assert server.connections == 0


def test_check_drc_key_with_a_line_break_is_not_sent(monkeypatch, server, gds):
    point_at(monkeypatch, server.url)
    got = failure(lambda: shared.check_drc(str(gds), "proj", "bad\nkey"))
    assert (got, server.connections) == (
        "DRC submission failed: network: invalid value for header 'x-api-key': "
        "control characters are not allowed", 0)


# --- the request as received ----------------------------------------------------------------

@pytest.mark.parametrize("size", [0, 1, 4095, 4096, 4097, 5 * 1024 * 1024 + 3],
                         ids=lambda n: f"{n}-bytes")
def test_check_drc_sends_the_six_part_form_chunked(monkeypatch, server, tmp_path, size):
    content = os.urandom(size)
    path = tmp_path / "chip.gds"
    path.write_bytes(content)
    point_at(monkeypatch, server.url)
    server.queue(Reply(201, ENVELOPE))
    result = shared.check_drc(str(path), "proj")
    assert result == SUBMISSION_DICT
    [request] = server.requests
    assert (request.method, request.target, request.version) == ("POST", UPLOAD_PATH, "HTTP/1.1")
    assert request.header("x-api-key") == KEY
    assert request.header("transfer-encoding") == "chunked"
    assert "expect" not in request.header_names()
    assert "content-length" not in request.header_names()
    assert "cookie" not in request.header_names()
    _, parts = form_of(request)
    assert parts == expected_parts(content=content)
    if size > 1024 * 1024:
        # Each chunk carries many 4 KiB file reads.
        large = sum(n for n in request.chunk_sizes if n >= 16 * 1024)
        assert large >= len(request.body) // 2, request.chunk_sizes[:50]


@pytest.mark.parametrize("writer_first", [False, True], ids=["reader-first", "writer-first"])
def test_check_drc_uploads_what_a_fifo_writer_writes(monkeypatch, server, tmp_path, writer_first):
    # A producer streaming into a FIFO: the upload waits for it, whichever side opens first, and
    # ends only when it has come and gone.
    fifo = tmp_path / "chip.gds"
    os.mkfifo(fifo)
    content = os.urandom(300 * 1024)
    started = threading.Event()

    def produce():
        if not writer_first:
            started.wait()
            time.sleep(0.5)
        with open(fifo, "wb") as pipe:  # waits for the reader
            for at in range(0, len(content), 100 * 1024):
                pipe.write(content[at:at + 100 * 1024])
                pipe.flush()
                time.sleep(0.05)

    producer = threading.Thread(target=produce)
    producer.start()
    if writer_first:
        time.sleep(0.2)
    point_at(monkeypatch, server.url)
    server.queue(Reply(201, ENVELOPE))
    started.set()
    try:
        shared.check_drc(str(fifo), "proj")
    finally:
        producer.join(10)
    [request] = server.requests
    assert form_of(request)[1] == expected_parts(content=content)


FORMS = [
    ("defaults", dict(), {}),
    ("process", dict(process="sky130"), dict(process=b"sky130")),
    ("empty-process", dict(process=""), {}),
    ("none-process", dict(process=None), {}),
    ("empty-rules", dict(builtin_rule_names=[]), {}),
    ("none-rules", dict(builtin_rule_names=None), {}),
    ("two-rules", dict(builtin_rule_names=["a", "b"]), dict(rules=b'["a","b"]')),
    ("tuple-rules", dict(builtin_rule_names=("a",)), dict(rules=b'["a"]')),
    ("escaped-rules", dict(builtin_rule_names=['q"x', "b\\s", "\u00e9", "t\tn"]),
     dict(rules='["q\\"x","b\\\\s","\u00e9","t\\tn"]'.encode())),
    ("space-slug", dict(project_slug=" "), dict(slug=b" ")),
    ("unicode-slug", dict(project_slug="pr\u00f6j"), dict(slug="pr\u00f6j".encode())),
]


@pytest.mark.parametrize(("kwargs", "parts"), [r[1:] for r in FORMS], ids=[r[0] for r in FORMS])
def test_check_drc_form_fields(monkeypatch, server, gds, kwargs, parts):
    point_at(monkeypatch, server.url)
    server.queue(Reply(201, ENVELOPE))
    shared.check_drc(str(gds), **{"project_slug": "proj", **kwargs})
    _, sent = form_of(server.requests[0])
    assert sent == expected_parts(**parts)


NAMES = [
    ("quote", 'we"ird.gds', b'we\\"ird.gds'),
    ("backslash", "back\\slash.gds", b"back\\\\slash.gds"),
    ("line-breaks", "a\r\nX-Injected: 1.gds", b"a%0D%0AX-Injected: 1.gds"),
    ("non-ascii", "\u00e9t\u00e9.gds", "\u00e9t\u00e9.gds".encode()),
]


@pytest.mark.parametrize(("name", "escaped"), [r[1:] for r in NAMES], ids=[r[0] for r in NAMES])
def test_check_drc_file_names(monkeypatch, server, tmp_path, name, escaped):
    path = tmp_path / name
    path.write_bytes(b"GDS-BYTES")
    point_at(monkeypatch, server.url)
    server.queue(Reply(201, ENVELOPE))
    shared.check_drc(str(path), "proj")
    _, sent = form_of(server.requests[0])
    assert sent == expected_parts(name=name.encode(), escaped=escaped)


def test_check_drc_path_ending_in_dot_dot_sends_fallback_name(monkeypatch, server, tmp_path):
    (tmp_path / "sub").mkdir()
    point_at(monkeypatch, server.url)
    # The path names a directory: the open fails, and the name never matters. A file reached
    # through a final ".." cannot exist, so the fallback name is checked in the C++ tests.
    message = failure(lambda: shared.check_drc(str(tmp_path / "sub" / ".."), "proj"))
    assert message == "DRC submission failed: network: open gds: Is a directory"
    assert server.connections == 0


KEYS_AND_HOSTS = [
    ("argument-key-wins", "arg-key", "env-key", "", "arg-key", UPLOAD_PATH),
    ("env-key", "", "env-key", "", "env-key", UPLOAD_PATH),
    ("trailing-slashes", "", "env-key", "///", "env-key", UPLOAD_PATH),
    ("path-prefix", "", "env-key", "/base/", "env-key", "/base" + UPLOAD_PATH),
]


@pytest.mark.parametrize(("api_key", "env_key", "suffix", "sent_key", "target"),
                         [r[1:] for r in KEYS_AND_HOSTS], ids=[r[0] for r in KEYS_AND_HOSTS])
def test_check_drc_key_and_host(monkeypatch, server, gds, api_key, env_key, suffix, sent_key,
                                target):
    point_at(monkeypatch, server.url + suffix, env_key)
    server.queue(Reply(201, ENVELOPE))
    shared.check_drc(str(gds), "proj", api_key)
    [request] = server.requests
    assert (request.target, request.header("x-api-key")) == (target, sent_key)


def test_check_drc_uses_the_account_service_host_by_default(gds):
    # Without WOX_API_HOST the upload goes to api.host, never to the drc section's host; the
    # reserved example domain does not resolve, which shows the host that was asked.
    got = failure(lambda: shared.check_drc(str(gds), "proj", "k"))
    assert got == "DRC submission failed: network: Could not resolve host: api.wox.example"


def test_check_drc_names_a_refused_connection(monkeypatch, gds):
    port = free_port()  # nothing listens there: refused at once
    point_at(monkeypatch, f"http://127.0.0.1:{port}")
    got = failure(lambda: shared.check_drc(str(gds), "proj", "k"))
    assert got == ("DRC submission failed: network: "
                   f"Failed to connect to 127.0.0.1 port {port}: Connection refused")


# --- answers --------------------------------------------------------------------------------

@pytest.mark.parametrize(("coding", "encode"), [
    ("gzip", gzip.compress),
    ("deflate", zlib.compress),
], ids=["gzip", "deflate"])
def test_check_drc_reads_an_answer_the_server_chose_to_encode(monkeypatch, server, gds, coding,
                                                              encode):
    point_at(monkeypatch, server.url)
    server.queue(Reply(201, encode(ENVELOPE), [("Content-Encoding", coding)]))
    assert shared.check_drc(str(gds), "proj") == SUBMISSION_DICT
    [request] = server.requests
    assert "accept-encoding" not in request.header_names()  # nothing asked for


def test_check_drc_names_an_encoding_it_cannot_read(monkeypatch, server, gds):
    point_at(monkeypatch, server.url)
    server.queue(Reply(201, b"\x1b\x00", [("Content-Encoding", "br")]))
    assert failure(lambda: shared.check_drc(str(gds), "proj")) == (
        "DRC submission failed: network: the response body has a Content-Encoding that cannot be "
        "decoded: br")


MINIMAL = (b'{"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","sub_id":1,"original_name":"a",'
           b'"status":"queued","file_size":1,"created_at":"t",'
           b'"user":{"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","name":"n"}}')
NO_STATUS_BODY = (b'{"data":{"submission":{"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",'
                  b'"sub_id":1,"original_name":"a","file_size":1,"created_at":"t"}}}')
ANSWERS = [
    ("401", Reply(401, b'{"detail":"Invalid API key"}'),
     'DRC submission failed: api key auth expired or invalid: {"detail":"Invalid API key"}'),
    ("422", Reply(422, b'{"message":"m","detail":"d"}'),
     'DRC submission failed: bad request: {"message":"m","detail":"d"}'),
    ("503", Reply(503, b"<html>down</html>"),
     "DRC submission failed: upstream 503: <html>down</html>"),
    ("307-not-followed", Reply(307, b"moved", [("Location", "/elsewhere")]),
     "DRC submission failed: upstream 307: HTTP 307 Temporary Redirect: moved"),
    ("200-empty", Reply(200, b""),
     "DRC submission failed: contract drift: EOF while parsing a value at line 1 column 0"),
    ("201-not-json", Reply(201, b"<html>"),
     "DRC submission failed: contract drift: expected value at line 1 column 1"),
    ("201-trailing", Reply(201, ENVELOPE + b" x"),
     f"DRC submission failed: contract drift: trailing characters at line 1 column "
     f"{len(ENVELOPE) + 2}"),
    ("201-no-status-no-user", Reply(201, NO_STATUS_BODY),
     "DRC submission failed: contract drift: missing field `status` at line 1 column 129"),
    ("201-submission-twice",
     Reply(201, b'{"data":{"submission":' + MINIMAL + b',"submission":' + MINIMAL + b"}}"),
     "DRC submission failed: contract drift: duplicate field `submission` at line 1 column 224"),
]


@pytest.mark.parametrize(("reply", "message"), [r[1:] for r in ANSWERS],
                         ids=[r[0] for r in ANSWERS])
def test_check_drc_answers(monkeypatch, server, gds, reply, message):
    point_at(monkeypatch, server.url)
    server.queue(reply)
    got = failure(lambda: shared.check_drc(str(gds), "proj"))
    assert got == message
    assert server.connections == 1


LIMIT = 16 * 1024 * 1024


@pytest.mark.parametrize(("reply", "message"), [
    (Reply(500, b"z" * 10_000),
     "DRC submission failed: upstream 500: " + "z" * 4096 + "... (10000 bytes in all)"),
    (Reply(500, b"y" * (LIMIT + 1)),
     "DRC submission failed: network: response body larger than 16 MiB"),
    (Reply(201, b'{"data":{"submission":{"sub_id":"' + b"q" * 5000 + b'"}}}'),
     'DRC submission failed: contract drift: invalid type: string "' + "q" * 4096
     + '"... (5000 bytes in all), expected i32 at line 1 column 5034'),
], ids=["long_error", "over_the_limit", "long_value_in_a_success"])
def test_check_drc_bounds_what_it_reads_and_quotes(monkeypatch, server, gds, reply, message):
    point_at(monkeypatch, server.url)
    server.queue(reply)
    assert failure(lambda: shared.check_drc(str(gds), "proj")) == message


def test_check_drc_masks_the_key_an_answer_echoes(monkeypatch, server, gds):
    point_at(monkeypatch, server.url)
    server.queue(Reply(401, f"you sent x-api-key: {KEY}; again: {KEY}".encode()))
    got = failure(lambda: shared.check_drc(str(gds), "proj"))
    assert got == ("DRC submission failed: api key auth expired or invalid: "
                   "you sent x-api-key: ***; again: ***")


QUOTED_KEY = 'sk_live_"quoted\\part'
SLASHED_KEY = "abc/def+ghi=="
STRADDLING = b"q" * 4090 + KEY.encode() + b"q" * 10  # the key spans byte 4096
# The key, the answer, and the message after "DRC submission failed: ". Only the server's text
# inside a message is masked, never the module's own words, and keys under 8 characters not at
# all.
MASKING = [
    ("one_letter_key", "a", Reply(201, b'{"meta": 1}'),
     "contract drift: missing field `data` at line 1 column 11"),
    ("one_digit_key", "1", Reply(201, b'{"data": 1}'),
     "contract drift: invalid type: integer `1`, expected struct UploadResponse"
     " at line 1 column 10"),
    ("word_key", "API", Reply(401, b"Invalid API key"),
     "api key auth expired or invalid: Invalid API key"),
    ("key_among_the_module_words", "formatted", Reply(201, b'{"data": {"submission": {"id": 5}}}'),
     "contract drift: invalid type: integer `5`, expected a formatted UUID string"
     " at line 1 column 32"),
    ("quote_and_backslash_in_a_decoded_value", QUOTED_KEY,
     Reply(201, json.dumps({"data": QUOTED_KEY}).encode()),
     'contract drift: invalid type: string "***", expected struct UploadResponse'
     " at line 1 column 33"),
    ("quote_and_backslash_escaped_in_a_body", QUOTED_KEY,
     Reply(422, json.dumps({"detail": [QUOTED_KEY]}).encode()),
     'bad request: {"detail": ["***"]}'),
    ("solidus_escaped", SLASHED_KEY, Reply(403, b'{"detail":"abc\\/def+ghi=="}'),
     'forbidden: {"detail":"***"}'),
    ("percent_encoded_either_case", SLASHED_KEY,
     Reply(404, b"no route /x?k=abc%2Fdef%2Bghi%3D%3D or /x?k=abc%2fdef%2bghi%3d%3d"),
     "not found: no route /x?k=*** or /x?k=***"),
    ("unicode_escaped_as_gson_writes_it", "Zm9vYmFy+c2VjcmV0/LWtleQ==",
     Reply(500, b'{"error":"Zm9vYmFy+c2VjcmV0/LWtleQ\\u003d\\u003d"}'),
     'upstream 500: {"error":"***"}'),
    ("quoted_with_the_solidus_kept", SLASHED_KEY, Reply(404, b"no route /x?k=abc/def%2Bghi%3D%3D"),
     "not found: no route /x?k=***"),
    ("form_decoded_plus_as_a_space", SLASHED_KEY, Reply(403, b"key abc/def ghi== refused"),
     "forbidden: key *** refused"),
    ("numeric_key_as_a_number", "1234567890123",
     Reply(201, b'{"data": {"submission": {"sub_id": 1234567890123}}}'),
     "contract drift: invalid value: integer `***`, expected i32 at line 1 column 48"),
    ("key_straddling_the_cut_of_a_value", KEY,
     Reply(201, b'{"data": "' + STRADDLING + b'"}'),
     'contract drift: invalid type: string "' + "q" * 4090 + '***qqq"... (4112 bytes in all),'
     " expected struct UploadResponse at line 1 column 4123"),
    ("key_straddling_the_cut_of_a_body", KEY, Reply(500, STRADDLING),
     "upstream 500: " + "q" * 4090 + "***qqq... (4112 bytes in all)"),
]


@pytest.mark.parametrize(("key", "reply", "message"), [r[1:] for r in MASKING],
                         ids=[r[0] for r in MASKING])
def test_check_drc_masks_the_key_only_in_the_answers_text(monkeypatch, server, gds, key, reply,
                                                          message):
    point_at(monkeypatch, server.url, key)
    server.queue(reply)
    got = failure(lambda: shared.check_drc(str(gds), "proj"))
    assert server.requests[0].header("x-api-key") == key
    assert got == "DRC submission failed: " + message


@pytest.mark.parametrize("where", ["same_origin", "other_origin"])
def test_check_drc_redirect_to_get_drops_the_body_headers(monkeypatch, server, gds, where):
    other = ScriptedServer() if where == "other_origin" else server
    try:
        target = (other.url if where == "other_origin" else "") + "/after"
        point_at(monkeypatch, server.url)
        server.queue(Reply(303, b"", [("Location", target)]))
        other.queue(Reply(201, ENVELOPE))
        assert shared.check_drc(str(gds), "proj")["sub_id"] == 42
        follow = other.requests[-1]
        assert (follow.method, follow.target) == ("GET", "/after")
        assert [name for name in follow.header_names() if name.startswith("content-")
                or name == "transfer-encoding"] == []
    finally:
        if other is not server:
            other.close()


def test_check_drc_refuses_a_base_url_that_is_not_http(monkeypatch, server, gds):
    point_at(monkeypatch, f"localhost:{server.port}")
    got = failure(lambda: shared.check_drc(str(gds), "proj"))
    assert got == ('DRC submission failed: network: '
                   'Protocol "localhost" not supported or disabled in libcurl')
    assert server.connections == 0


def test_check_drc_body_that_cannot_be_read_is_a_network_failure(monkeypatch, server, gds):
    point_at(monkeypatch, server.url)
    server.queue(Reply(503, b"partial", short_body=True))
    got = failure(lambda: shared.check_drc(str(gds), "proj"))
    assert got == "DRC submission failed: network: transfer closed with 100 bytes remaining to read"


def test_check_drc_server_closing_mid_upload(monkeypatch, server, tmp_path):
    path = tmp_path / "big.gds"
    path.write_bytes(os.urandom(16 * 1024 * 1024))
    point_at(monkeypatch, server.url)
    server.queue(Reply(201, reset_after_upload=1024 * 1024))
    got = failure(lambda: shared.check_drc(str(path), "proj"))
    # Which side of the connection notices the reset first depends on timing.
    assert got in {f"DRC submission failed: network: {text}" for text in (
        "Recv failure: Connection reset by peer", "Send failure: Connection reset by peer",
        "Send failure: Broken pipe")}


# --- files that cannot be sent --------------------------------------------------------------

def test_check_drc_files_that_cannot_be_opened(monkeypatch, server, tmp_path):
    point_at(monkeypatch, server.url)
    cases = {
        str(tmp_path / "missing.gds"): "No such file or directory",
        str(tmp_path): "Is a directory",
        str(tmp_path / "file.gds" / "below.gds"): "Not a directory",
        # Cut at the NUL, this would name (and send) another file.
        str(tmp_path / "file.gds") + "\0/other.gds": "path contains a NUL byte",
    }
    (tmp_path / "file.gds").write_bytes(b"x")
    got = {path: failure(lambda path=path: shared.check_drc(path, "proj")) for path in cases}
    assert got == {path: f"DRC submission failed: network: open gds: {text}"
                   for path, text in cases.items()}
    assert server.connections == 0


# Root reads any file through two capabilities; the child gives them up, stays root otherwise
# (so it still reaches the module and the test's folders), and then meets the file's mode 000.
UNREADABLE_SCRIPT = """
import ctypes, sys
class Header(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint32), ("pid", ctypes.c_int)]
class Sets(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32) for name in ("effective", "permitted", "inheritable")]
libc = ctypes.CDLL(None, use_errno=True)
header, sets = Header(0x20080522, 0), (Sets * 2)()  # capability interface version 3
assert libc.capget(ctypes.byref(header), sets) == 0
keep = ~((1 << 1) | (1 << 2)) & 0xFFFFFFFF  # without CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH
sets[0].effective &= keep
sets[0].permitted &= keep
assert libc.capset(ctypes.byref(header), sets) == 0, ctypes.get_errno()
import shared
try:
    shared.check_drc(sys.argv[1], "proj", "k")
except ValueError as error:
    print(error)
"""


def test_check_drc_unreadable_file(monkeypatch, server, tmp_path):
    path = tmp_path / "locked.gds"
    path.write_bytes(b"GDS")
    path.chmod(0)
    point_at(monkeypatch, server.url)
    if os.geteuid() == 0:
        command = [sys.executable, "-c", UNREADABLE_SCRIPT, str(path)]
        env = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
        out = subprocess.run(command, capture_output=True, text=True, env=env, timeout=60)
        assert out.stderr == ""
        got = out.stdout.rstrip("\n")
    else:
        got = failure(lambda: shared.check_drc(str(path), "proj"))
    assert got == "DRC submission failed: network: open gds: Permission denied"
    assert server.connections == 0


@pytest.mark.skipif(sys.platform != "linux", reason="reads Linux's /proc/self/mem")
def test_check_drc_read_failure_mid_stream(monkeypatch, server):
    point_at(monkeypatch, server.url)
    server.queue(Reply(201, ENVELOPE))
    # Opens fine; reading at offset 0 of a process's memory fails.
    got = failure(lambda: shared.check_drc("/proc/self/mem", "proj"))
    assert got == "DRC submission failed: network: read gds: Input/output error"


# --- the lock and what is left behind -------------------------------------------------------

def test_check_drc_releases_the_lock_while_waiting(monkeypatch, server, gds):
    release = threading.Event()
    point_at(monkeypatch, server.url)
    server.queue(Reply(201, ENVELOPE, release=release))
    ticks = []

    def tick():
        while not release.is_set():
            ticks.append(1)
            if len(ticks) >= 20:
                release.set()
            time.sleep(0.01)

    ticker = threading.Thread(target=tick)
    ticker.start()
    result = shared.check_drc(str(gds), "proj")
    ticker.join()
    assert (result, len(ticks)) == (SUBMISSION_DICT, 20)


@pytest.fixture(scope="module")
def tls_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("tls")
    ca = trustme.CA()
    ca.issue_cert("127.0.0.1").private_key_and_cert_chain_pem.write_to_path(str(folder / "s.pem"))
    ca.cert_pem.write_to_path(str(folder / "ca.pem"))
    return folder


@pytest.fixture(scope="module")
def sandbox_service(tls_files, tmp_path_factory):
    data = tmp_path_factory.mktemp("sandbox-data")
    keys = tls_files / "keys.json"
    keys.write_text(json.dumps({KEY: {"user_id": "5f0c6f1e-2b7a-4c1d-9e3f-7a8b9c0d1e2f",
                                      "user_name": "Ada"}}))
    args = ["--tls-cert", tls_files / "s.pem", "--tls-key", tls_files / "s.pem", "--keys", keys,
            "--data-dir", data, "--max-upload-bytes", str(4 * 1024 * 1024)]
    with ServiceProcess(*args) as running:
        running.data_dir = data
        yield running


def test_check_drc_against_the_stand_in_service(monkeypatch, sandbox_service, tls_files,
                                                tmp_path):
    content = os.urandom(3 * 1024 * 1024 + 5)
    path = tmp_path / "layout.gds"
    path.write_bytes(content)
    monkeypatch.setenv("SSL_CERT_FILE", str(tls_files / "ca.pem"))
    point_at(monkeypatch, sandbox_service.url + "/")
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    fds, threads = open_descriptors(), native_threads()
    result = shared.check_drc(str(path), "proj", process="sky130",
                              builtin_rule_names=["min_width", "min_space"])
    assert (open_descriptors(), native_threads()) == (fds, threads)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["layout.gds"]
    assert list(result) == sorted(result)
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}",
                        result.pop("id"))
    assert isinstance(result.pop("sub_id"), int)
    assert isinstance(result.pop("created_at"), str)
    assert result == {
        "builtin_rules": [{"message": "queued", "name": "min_width"},
                          {"message": "queued", "name": "min_space"}],
        "error_message": None, "file_size": len(content), "finished_at": None,
        "legacy_compiled_deck": False, "original_name": "layout.gds", "process": "sky130",
        "run_manifest": {"built_in": {"deck": "default", "process": "sky130",
                                      "rule_ids": ["min_width", "min_space"]},
                         "compiled": None, "format": "builtin", "format_version": 1},
        "started_at": None, "status": "queued",
        "user": {"id": "5f0c6f1e-2b7a-4c1d-9e3f-7a8b9c0d1e2f", "name": "Ada"},
    }
    stored = sandbox_service.data_dir / hashlib.sha256(content).hexdigest()
    assert stored.read_bytes() == content


SANDBOX_REFUSALS = [
    ("bad-key", "wrong", 1, 'api key auth expired or invalid: {"detail": "Invalid API key"}'),
    ("too-large", KEY, 4 * 1024 * 1024 + 1,
     'bad request: {"detail": "Upload exceeds the limit of 4194304 bytes"}'),
]


@pytest.mark.parametrize(("key", "size", "message"), [r[1:] for r in SANDBOX_REFUSALS],
                         ids=[r[0] for r in SANDBOX_REFUSALS])
def test_check_drc_refused_by_the_stand_in_service(monkeypatch, sandbox_service, tls_files,
                                                   tmp_path, key, size, message):
    path = tmp_path / "layout.gds"
    path.write_bytes(b"\0" * size)
    monkeypatch.setenv("SSL_CERT_FILE", str(tls_files / "ca.pem"))
    point_at(monkeypatch, sandbox_service.url, key)
    fds = open_descriptors()
    got = failure(lambda: shared.check_drc(str(path), "proj"))
    assert got == f"DRC submission failed: {message}"
    assert open_descriptors() == fds


# What the trust-root variables name, and what a failed verification then adds.
UNTRUSTED_CASES = [
    ("system_store", {}, ""),
    ("file_missing", {"SSL_CERT_FILE": "{tmp}/missing.pem"},
     " (SSL_CERT_FILE names a file that does not exist)"),
    ("directory_without_certificate", {"SSL_CERT_DIR": "{tmp}"},
     " (SSL_CERT_DIR names a directory with no PEM certificate)"),
]


@pytest.mark.parametrize(("variables", "note"), [c[1:] for c in UNTRUSTED_CASES],
                         ids=[c[0] for c in UNTRUSTED_CASES])
def test_check_drc_rejects_an_untrusted_service(monkeypatch, sandbox_service, gds, tmp_path,
                                                variables, note):
    for name, value in variables.items():
        monkeypatch.setenv(name, value.format(tmp=tmp_path))
    point_at(monkeypatch, sandbox_service.url)
    got = failure(lambda: shared.check_drc(str(gds), "proj"))
    assert got == ("DRC submission failed: network: "
                   "SSL certificate problem: unable to get local issuer certificate" + note)


def test_check_drc_refuses_a_trust_file_larger_than_64_mib(monkeypatch, server, gds, tmp_path):
    huge = tmp_path / "disk.img"
    with open(huge, "wb") as f:
        f.truncate(64 * 1024 * 1024 + 1)  # sparse: nothing is written
    monkeypatch.setenv("SSL_CERT_FILE", str(huge))
    point_at(monkeypatch, server.url)
    got = failure(lambda: shared.check_drc(str(gds), "proj"))
    assert (got, server.connections) == (
        f"failed to create DRC HTTP client: the trust-root file '{huge}' is larger than 64 MiB", 0)


def test_check_drc_concurrent_calls_share_nothing(monkeypatch, sandbox_service, tls_files,
                                                  tmp_path):
    monkeypatch.setenv("SSL_CERT_FILE", str(tls_files / "ca.pem"))
    point_at(monkeypatch, sandbox_service.url)
    contents = [os.urandom(256 * 1024 + n) for n in range(4)]
    paths = []
    for n, content in enumerate(contents):
        paths.append(tmp_path / f"part{n}.gds")
        paths[-1].write_bytes(content)
    results: dict[int, dict] = {}

    def upload(n: int) -> None:
        results[n] = shared.check_drc(str(paths[n]), f"proj-{n}")

    threads = [threading.Thread(target=upload, args=(n,)) for n in range(len(paths))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert {n: (r["original_name"], r["file_size"]) for n, r in results.items()} == {
        n: (f"part{n}.gds", len(content)) for n, content in enumerate(contents)}
    assert len({r["sub_id"] for r in results.values()}) == len(contents)
    for content in contents:
        stored = sandbox_service.data_dir / hashlib.sha256(content).hexdigest()
        assert stored.read_bytes() == content
