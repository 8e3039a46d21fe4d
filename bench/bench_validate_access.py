"""Time per validate_access call against peers, on the stand-in service over loopback.

Every call of the module builds its client, loads the trust roots and opens its connection
anew; so do the peers:
- over http: the standard library's `urllib.request.urlopen`, Python `requests` with a new
  session per call, and, for reference, the C program below (libcurl's own cost per handle);
- over TLS: the handshake floor, a small C program with a new libcurl handle per call that loads
  a CA file holding the run's one test CA (bench/verify_floor.c). The module is given the same
  file as SSL_CERT_FILE, with SSL_CERT_DIR cleared.
Batches of calls alternate between the module and one peer; each ratio is the median of the
per-round ratios of the mean time per call.

    python bench/bench_validate_access.py [--calls 200] [--rounds 7] [--strict]

Targets: http <= 1.0 of urllib, TLS <= 1.3 of the floor. --strict exits with status 1 when one is
missed.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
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
URLLIB_TARGET, FLOOR_TARGET = 1.0, 1.3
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


def time_urllib(url: str, calls: int) -> float:
    started = time.perf_counter()
    for _ in range(calls):
        request = urllib.request.Request(url + PATH, headers={"x-api-key": KEY})
        with urllib.request.urlopen(request) as answer:
            json.loads(answer.read())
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


def time_floor(binary: Path, url: str, ca_file: Path, calls: int) -> float:
    out = subprocess.run([str(binary), url + PATH, KEY, str(ca_file), str(calls)], check=True,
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
        floor = work / "verify_floor"
        subprocess.run(["cc", "-O2", "-o", str(floor), str(HERE / "verify_floor.c"), "-lcurl"],
                       check=True)
        ca = trustme.CA()
        cert = ca.issue_cert("127.0.0.1")
        cert_file, key_file = work / "server.pem", work / "server.key"
        cert.cert_chain_pems[0].write_to_path(str(cert_file))
        cert.private_key_pem.write_to_path(str(key_file))
        ca_file = work / "ca.pem"
        ca.cert_pem.write_to_path(str(ca_file))
        keys = work / "keys.json"
        keys.write_text(json.dumps({KEY: DEMO_ACCOUNT}), encoding="utf-8")

        env = {k: v for k, v in os.environ.items()}
        with ServiceProcess("--keys", keys, env=env) as http_service, \
                ServiceProcess("--keys", keys, "--tls-cert", cert_file, "--tls-key", key_file,
                               env=env) as tls_service:
            # Warm both servers and the interpreter's imports.
            time_module(http_service.url, 20)
            time_urllib(http_service.url, 20)
            time_requests(http_service.url, 20)
            urllib_http = compare(args.rounds, lambda: time_module(http_service.url, args.calls),
                                  lambda: time_urllib(http_service.url, args.calls))
            requests_http = compare(args.rounds,
                                    lambda: time_module(http_service.url, args.calls),
                                    lambda: time_requests(http_service.url, args.calls))
            curl_http = compare(args.rounds, lambda: time_module(http_service.url, args.calls),
                                lambda: time_floor(floor, http_service.url, ca_file, args.calls))

            os.environ["SSL_CERT_FILE"] = str(ca_file)
            tls_calls = max(args.calls // 4, 10)
            time_module(tls_service.url, 10)
            tls = compare(args.rounds, lambda: time_module(tls_service.url, tls_calls),
                          lambda: time_floor(floor, tls_service.url, ca_file, tls_calls))

    print(f"{'mode':<6}{'validate_access ms':>20}{'peer':>20}{'peer ms':>9}{'ratio':>8}"
          f"{'target':>9}")
    rows = (("http", "urllib", urllib_http, URLLIB_TARGET),
            ("http", "requests (session)", requests_http, None),
            ("http", "libcurl (C)", curl_http, None),
            ("tls", "libcurl, 1 root", tls, FLOOR_TARGET))
    missed = []
    for mode, peer, (ratio, mine, theirs), target in rows:
        shown = f"<= {target:.2f}" if target is not None else "-"
        print(f"{mode:<6}{mine * 1e3:>20.3f}{peer:>20}{theirs * 1e3:>9.3f}{ratio:>8.3f}"
              f"{shown:>9}")
        if target is not None and ratio > target:
            missed.append(f"{mode} ratio to {peer} {ratio:.3f} > {target}")
    for line in missed:
        print(f"MISSED: {line}")
    return 1 if missed and args.strict else 0


if __name__ == "__main__":
    sys.exit(main())
