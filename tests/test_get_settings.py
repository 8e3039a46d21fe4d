"""get_settings: the defaults, the environment overrides and the JSON form as a dict."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap

import pytest

import shared

DEFAULTS = {
    "name": "",
    "ignore": [],
    "workspace": False,
    "pdk": {"name": "generic"},
    "api": {"host": "https://api.wox.example/", "key": "", "portal_url": ""},
    "drc": {"timeout": 60, "host": "https://drc.wox.example/", "process": "", "pdk": ""},
    "lvs": {"engine": "elvis"},
    "sim": {
        "x": {"name": "wl", "min": 1.5, "max": 1.6, "num": 300, "unit": None},
        "spice": {"analysis": None, "params": {}},
    },
    "server": {"host": "http://127.0.0.1/"},
    "log": {"level": "warning", "debug_level": "debug"},
    "external": {"vorediriz": {"api": {"key": ""}}},
    "project": {"identifier": ""},
    "livewire": {
        "schematic_scale": 50.0,
        "has_vias": True,
        "default_cross_section": None,
        "default_bend": None,
        "auto_orientation": None,
    },
}


def _leaf_paths(value, prefix=""):
    if isinstance(value, dict) and value:
        for key, item in value.items():
            yield from _leaf_paths(item, f"{prefix}{key}.")
    else:
        yield prefix[:-1]


def test_defaults_in_declaration_order():
    settings = shared.get_settings()
    assert settings == DEFAULTS
    # Order matters at every level, not just equality.
    assert list(_leaf_paths(settings)) == list(_leaf_paths(DEFAULTS))
    assert json.dumps(settings) == json.dumps(DEFAULTS)


def test_numbers_keep_their_kinds():
    settings = shared.get_settings()
    for value in (settings["livewire"]["schematic_scale"], settings["sim"]["x"]["min"],
                  settings["sim"]["x"]["max"]):
        assert type(value) is float
    assert type(settings["drc"]["timeout"]) is int and type(settings["sim"]["x"]["num"]) is int


HOSTS = [
    ("https URL with path", "HTTPS://API.Example.COM:443/Base/", "https://api.example.com/Base/"),
    ("http URL keeps port", "http://h.example:8080", "http://h.example:8080/"),
    ("host alone is not a URL", "api.example.com", "https://api.wox.example/"),
    ("letter host with port is a scheme", "localhost:8080", "localhost:8080"),
    ("numeric host with port does not parse", "127.0.0.1:8080", "https://api.wox.example/"),
    ("spaces and tabs are cleaned", "  http://a.example/x\ty \n", "http://a.example/xy"),
    ("empty is unset", "", "https://api.wox.example/"),
    ("garbage is ignored", "http://[::1", "https://api.wox.example/"),
]


@pytest.mark.parametrize(("value", "host"), [h[1:] for h in HOSTS], ids=[h[0] for h in HOSTS])
def test_api_host_from_environment(monkeypatch, value, host):
    monkeypatch.setenv("WOX_API_HOST", value)
    settings = shared.get_settings()
    assert settings["api"]["host"] == host
    assert settings["drc"]["host"] == "https://drc.wox.example/"


@pytest.mark.parametrize(("value", "key"), [(" k e y ", " k e y "), ("", ""), ("ü\\\"", "ü\\\"")],
                         ids=["spaces kept", "empty is unset", "escapes"])
def test_api_key_from_environment(monkeypatch, value, key):
    monkeypatch.setenv("WOX_API_KEY", value)
    assert shared.get_settings()["api"]["key"] == key


def test_environment_is_read_on_every_call(monkeypatch):
    monkeypatch.setenv("WOX_API_KEY", "first")
    assert shared.get_settings()["api"]["key"] == "first"
    monkeypatch.setenv("WOX_API_KEY", "second")
    monkeypatch.setenv("WOX_API_HOST", "http://second.example")
    settings = shared.get_settings()
    assert (settings["api"]["key"], settings["api"]["host"]) == ("second", "http://second.example/")


def test_variables_that_are_not_utf8_count_as_unset():
    code = "import shared, json; print(json.dumps(shared.get_settings()['api']))"
    env = {k: v for k, v in os.environ.items() if not k.startswith("WOX_")}
    env_bytes = {k.encode(): v.encode() for k, v in env.items()}
    env_bytes[b"WOX_API_KEY"] = b"\xff\xfe"
    env_bytes[b"WOX_API_HOST"] = b"http://\xff.example/"
    out = subprocess.run([sys.executable, "-c", code], env=env_bytes, capture_output=True,
                         text=True, check=True)
    assert json.loads(out.stdout) == DEFAULTS["api"]


def test_arguments_are_refused_by_the_interpreter():
    with pytest.raises(TypeError) as info:
        shared.get_settings(1)
    assert str(info.value) == "shared.get_settings() takes no arguments (1 given)"


@pytest.mark.skipif(sys.platform != "linux", reason="reads Linux's /proc/self/statm")
def test_memory_stays_flat_over_many_calls():
    # In a child process so that other tests' allocations do not blur the reading.
    code = textwrap.dedent("""
        import resource, shared
        def rss_kib():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * resource.getpagesize() // 1024
        def churn(n):
            for _ in range(n):
                shared.get_settings()
                try:
                    shared.generate_svg_from_polygons([[[(1, 2, 3)]]])
                except ValueError:
                    pass
                try:
                    shared.check_drc(1)
                except TypeError:
                    pass
        churn(20_000)
        before = rss_kib()
        churn(100_000)
        print(rss_kib() - before)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=300, check=True)
    assert int(out.stdout) < 2048, f"resident memory grew by {out.stdout.strip()} KiB"
