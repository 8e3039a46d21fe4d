"""Whose configuration the module's OpenSSL follows: a build on the system's OpenSSL reads the
system's openssl.cnf, as every program that uses that OpenSSL does; an OpenSSL of the module's
own (a wheel's) reads none, and so loads no provider module that a host's file asks for."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from http_server import Reply, ScriptedServer
from transport_fixtures import (LocalAuthority, build_shared_object,
                                environment_without_network_variables)

pytestmark = pytest.mark.skipif(sys.platform != "linux",
                                reason="reads the process's mapped libraries from /proc/self/maps")

# A stand-in for a provider module that someone else put where OpenSSL would look for one: it
# leaves a mark the moment it is loaded, before OpenSSL could find out that it provides nothing.
PLANTED_MODULE = r"""
#include <stdio.h>
#include <stdlib.h>
__attribute__((constructor)) static void planted(void) {
  const char* mark = getenv("PLANTED_MARK");
  FILE* file = mark ? fopen(mark, "w") : NULL;
  if (file) { fputs("loaded\n", file); fclose(file); }
}
"""

# The common tweak that activates the legacy provider next to the default one.
OPENSSL_CNF = """\
openssl_conf = openssl_init

[openssl_init]
providers = provider_sect

[provider_sect]
default = default_sect
legacy = legacy_sect

[default_sect]
activate = 1

[legacy_sect]
activate = 1
"""

# One TLS call, then the libcrypto the process mapped.
CALL_THEN_LIBCRYPTO = """
    import shared
    shared.validate_access("generic", "key-0123456789")
    with open("/proc/self/maps") as maps:
        paths = {line.split()[-1] for line in maps if "libcrypto" in line}
    print(*sorted(os.path.realpath(path) for path in paths), sep="\\n")
"""


def system_libcrypto() -> str | None:
    """The libcrypto.so.3 the system's dynamic loader would load, as a real path."""
    ldconfig = shutil.which("ldconfig") or "/sbin/ldconfig"
    try:
        out = subprocess.run([ldconfig, "-p"], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    for line in out.splitlines():
        name, _, path = line.strip().partition(" => ")
        if name.startswith("libcrypto.so.3 "):
            return os.path.realpath(path)
    return None


@pytest.fixture(scope="module")
def planted(tmp_path_factory):
    """A folder with the planted module under the legacy provider's file name, and the config."""
    folder = tmp_path_factory.mktemp("planted")
    modules = folder / "ossl-modules"
    modules.mkdir()
    build_shared_object(PLANTED_MODULE, modules / "legacy.so")
    config = folder / "openssl.cnf"
    config.write_text(OPENSSL_CNF)
    return {"modules": modules, "config": config}


@pytest.fixture(scope="module")
def tls_server(tmp_path_factory):
    authority = LocalAuthority(tmp_path_factory.mktemp("config-ca"))
    server = ScriptedServer(Reply(200, b'{"user": {"id": 1}}'), tls=authority.server_context())
    yield {"url": server.url, "ca_file": authority.ca_file}
    server.close()


def test_only_the_systems_openssl_follows_the_hosts_configuration(planted, tls_server, tmp_path):
    mark = tmp_path / "mark"
    env = {**environment_without_network_variables(), "WOX_API_HOST": tls_server["url"],
           "SSL_CERT_FILE": str(tls_server["ca_file"]),
           "OPENSSL_CONF": str(planted["config"]), "OPENSSL_MODULES": str(planted["modules"]),
           "PLANTED_MARK": str(mark),
           "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
    out = subprocess.run([sys.executable, "-c", "import os\n" + textwrap.dedent(CALL_THEN_LIBCRYPTO)],
                         capture_output=True, text=True, env=env, timeout=60)
    assert (out.returncode, out.stderr) == (0, "")
    loaded = out.stdout.split()
    assert len(loaded) == 1, f"not one libcrypto mapped: {loaded}"
    system = system_libcrypto()
    if loaded[0] == system:
        assert mark.read_text() == "loaded\n", "the system's OpenSSL ignored the system's config"
    else:
        assert not mark.exists(), f"{loaded[0]} loaded a provider module the host's config named"
