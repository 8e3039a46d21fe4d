"""On a Mac: the time of validate_access calls when the roots come from the macOS trust store,
against the same calls with SSL_CERT_FILE, on the stand-in service over loopback TLS.

The run's test CA is added to the trust settings with `security add-trusted-cert` (the user's
domain; where that needs a password prompt, as on CI runners, the administrator's with sudo) and
removed at the end. Each call reads the roots afresh, so every call of the store's row pays for
reading the store once, at its first certificate verification; the plain-http row shows that a
call that verifies nothing does not. Prints a Markdown table, appended to --summary when given
(CI passes $GITHUB_STEP_SUMMARY).

    python bench/bench_macos_trust_store.py [--calls 20] [--summary FILE]
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import trustme

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
from sandbox.accounts import DEMO_ACCOUNT  # noqa: E402
from sandbox.process import ServiceProcess  # noqa: E402

import shared  # noqa: E402

KEY = "bench-key"
TRUST_VARIABLES = ("SSL_CERT_FILE", "SSL_CERT_DIR")
PROXY_VARIABLES = ("ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "REQUEST_METHOD")


def trust(ca_file: Path) -> list[str]:
    """Adds the CA to the trust settings; returns the command that takes it out again."""
    user = ["security", "add-trusted-cert", "-r", "trustRoot", str(ca_file)]
    try:
        if subprocess.run(user, timeout=30, capture_output=True).returncode == 0:
            return ["security", "remove-trusted-cert", str(ca_file)]
    except subprocess.TimeoutExpired:
        pass
    admin = ["sudo", "security", "add-trusted-cert", "-d", "-r", "trustRoot",
             "-k", "/Library/Keychains/System.keychain", str(ca_file)]
    subprocess.run(admin, check=True)
    return ["sudo", "security", "remove-trusted-cert", "-d", str(ca_file)]


def time_calls(url: str, calls: int) -> tuple[float, float]:
    """The first call's time and the mean of all, in milliseconds."""
    os.environ["WOX_API_HOST"] = url
    times = []
    for _ in range(calls):
        started = time.perf_counter()
        result = shared.validate_access("generic", KEY)
        times.append(time.perf_counter() - started)
        if not isinstance(result, dict):
            raise SystemExit(f"validate_access answered {result!r}")
    return times[0] * 1000, sum(times) / len(times) * 1000


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=20)
    parser.add_argument("--summary", type=Path)
    options = parser.parse_args()
    if sys.platform != "darwin":
        raise SystemExit("the macOS trust store is read on macOS only")
    for name in TRUST_VARIABLES + PROXY_VARIABLES:
        os.environ.pop(name, None)
        os.environ.pop(name.lower(), None)

    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        ca = trustme.CA()
        cert = ca.issue_cert("127.0.0.1")
        cert_file, key_file, ca_file = work / "server.pem", work / "server.key", work / "ca.pem"
        cert.cert_chain_pems[0].write_to_path(str(cert_file))
        cert.private_key_pem.write_to_path(str(key_file))
        ca.cert_pem.write_to_path(str(ca_file))
        keys = work / "keys.json"
        keys.write_text(json.dumps({KEY: DEMO_ACCOUNT}), encoding="utf-8")
        untrust = trust(ca_file)
        try:
            with ServiceProcess("--keys", keys) as http_service, \
                    ServiceProcess("--keys", keys, "--tls-cert", cert_file, "--tls-key",
                                   key_file) as tls_service:
                rows = [("https, the macOS trust store", time_calls(tls_service.url, options.calls)),
                        ("http, the macOS trust store", time_calls(http_service.url, options.calls))]
                os.environ["SSL_CERT_FILE"] = str(ca_file)
                rows.append(("https, SSL_CERT_FILE", time_calls(tls_service.url, options.calls)))
        finally:
            subprocess.run(untrust, check=False)

    table = [f"### validate_access, {options.calls} calls each", "",
             "| roots | first call (ms) | mean per call (ms) |", "|---|---:|---:|"]
    table += [f"| {name} | {first:.1f} | {mean:.1f} |" for name, (first, mean) in rows]
    text = "\n".join(table) + "\n"
    print(text)
    if options.summary:
        with options.summary.open("a", encoding="utf-8") as summary:
            summary.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
