"""Time per validate_access call against peers, on the stand-in service over loopback.

Every call of the module builds its client, loads the trust roots and opens its connection
anew; so do the peers:
- over http: Python `requests` with a new session per call;
- over TLS: a small C program with a new libcurl handle per call that loads the CA bundle
  (the distribution's bundle plus the run's test CA), the naive design.
Batches of calls alternate between the two sides; the ratio is the median of the per-round
ratios of the mean time per call.

    python bench/bench_validate_access.py [--calls 200] [--rounds 7] [--strict]

Targets: http <= 1.0 of requests, TLS <= 0.15 of the naive C program. --strict exits with
status 1 when one is missed.
"""

from __future__ import annotations

import argparse
import json
import os
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import requests
import trustme

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
from sandbox.accounts import DEMO_ACCOUNT  # noqa: E402
from sandbox.process import ServiceProcess  # noqa: E402

import shared  # noqa: E402

KEY = "bench-key"
PATH = "/api/verify-api-key"
HTTP_TARGET, TLS_TARGET = 1.0, 0.15
NETWORK_VARIABLES = ("ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "SSL_CERT_FILE",
                     "SSL_CERT_DIR", "REQUEST_METHOD", "WOX_API_HOST", "WOX_API_KEY")


def clear_network_variables() -> None:
    for name in NETWORK_VARIABLES:
        os.environ.pop(name, None)
        os.environ.pop(name.lower(), None)


def time_module(url: str, calls: int) -> float:
    os.environ["WOX_API_HOST"] = url
    started = time.perf_counter()
    for _ in range(calls):
        shared.validate_access("generic", KEY)
    return (time.perf_counter() - started) / calls


def time_requests(url: str, calls: int) -> float:
    started = time.perf_counter()
    for _ in range(calls):
        with requests.Session() as session:
            session.trust_env = False
            answer = session.get(url + PATH, headers={"x-api-key": KEY})
            answer.raise_for_status()
            answer.json()
    return (time.perf_counter() - started) / calls


def time_naive(binary: Path, url: str, bundle: Path, calls: int) -> float:
    out = subprocess.run([str(binary), url + PATH, KEY, str(bundle), str(calls)], check=True,
                         capture_output=True, text=True)
    return float(out.stdout)


def compare(rounds: int, ours, peer) -> tuple[float, float, float]:
    """Median of per-round ratios, and the median times per call of both sides."""
    mine, theirs, ratios = [], [], []
    for index in range(rounds):
        if index % 2 == 0:
            a = ours()
            b = peer()
        else:
            b = peer()
            a = ours()
        mine.append(a)
        theirs.append(b)
        ratios.append(a / b)
    return statistics.median(ratios), statistics.median(mine), statistics.median(theirs)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=200, help="calls per batch")
    parser.add_argument("--rounds", type=int, default=7, help="batches per side")
    parser.add_argument("--strict", action="store_true", help="exit 1 when a target is missed")
    args = parser.parse_args()
    clear_network_variables()

    with tempfile.TemporaryDirectory(prefix="bench-validate-") as work_dir:
        work = Path(work_dir)
        naive = work / "naive_verify"
        subprocess.run(["cc", "-O2", "-o", str(naive), str(HERE / "naive_verify.c"), "-lcurl"],
                       check=True)
        ca = trustme.CA()
        cert = ca.issue_cert("127.0.0.1")
        cert_file, key_file = work / "server.pem", work / "server.key"
        cert.cert_chain_pems[0].write_to_path(str(cert_file))
        cert.private_key_pem.write_to_path(str(key_file))
        bundle = work / "bundle.pem"
        system = Path(ssl.get_default_verify_paths().openssl_cafile).read_bytes()
        bundle.write_bytes(system + ca.cert_pem.bytes())
        keys = work / "keys.json"
        keys.write_text(json.dumps({KEY: DEMO_ACCOUNT}), encoding="utf-8")

        env = {k: v for k, v in os.environ.items()}
        with ServiceProcess("--keys", keys, env=env) as http_service, \
                ServiceProcess("--keys", keys, "--tls-cert", cert_file, "--tls-key", key_file,
                               env=env) as tls_service:
            # Warm both servers and the interpreter's imports.
            time_module(http_service.url, 20)
            time_requests(http_service.url, 20)
            http = compare(args.rounds, lambda: time_module(http_service.url, args.calls),
                           lambda: time_requests(http_service.url, args.calls))

            os.environ["SSL_CERT_FILE"] = str(bundle)
            tls_calls = max(args.calls // 4, 10)
            time_module(tls_service.url, 10)
            tls = compare(args.rounds, lambda: time_module(tls_service.url, tls_calls),
                          lambda: time_naive(naive, tls_service.url, bundle, tls_calls))

    certificates = system.count(b"-----BEGIN CERTIFICATE-----") + 1
    print(f"http: validate_access {http[1] * 1e3:.3f} ms/call, requests (new session) "
          f"{http[2] * 1e3:.3f} ms/call, ratio {http[0]:.3f} (target <= {HTTP_TARGET})")
    print(f"TLS ({certificates} roots): validate_access {tls[1] * 1e3:.3f} ms/call, naive libcurl "
          f"{tls[2] * 1e3:.3f} ms/call, ratio {tls[0]:.3f} (target <= {TLS_TARGET})")
    missed = http[0] > HTTP_TARGET or tls[0] > TLS_TARGET
    if missed:
        print("target missed")
    return 1 if missed and args.strict else 0


if __name__ == "__main__":
    sys.exit(main())
