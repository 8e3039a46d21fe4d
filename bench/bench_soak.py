"""Soak: many calls of every function in one process, then what the process holds afterwards.

10,000 calls of each function, mixing successes and failures: validate_access and check_drc
over http and TLS against the stand-in service (a good key, a refused key, a port where nothing
listens, a missing file), get_settings, and generate_svg_from_polygons; then 16 threads making
50 mixed calls each. Resident memory, open descriptors and native threads are read after a
warm-up (200 calls of each kind, and one round of the threads with 10 calls each) and again at
the end.

    python bench/bench_soak.py [--calls 10000] [--threads 16] [--per-thread 50]

Goal: resident memory grows by less than 2 MiB; descriptors and threads end where they started.
Memory is read as it is and after malloc_trim, which returns the pages that glibc keeps free
in each thread's arena; the goal applies to the latter, and both are printed.
A measurement, not a test: it prints its figures and exits 1 only with --strict and a goal missed.
"""

from __future__ import annotations

import argparse
import ctypes
import gc
import itertools
import json
import os
import sys
import tempfile
import threading
import time
from pathlib import Path

import trustme

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
from sandbox.accounts import DEMO_ACCOUNT  # noqa: E402
from sandbox.process import ServiceProcess  # noqa: E402

import shared  # noqa: E402

KEY = "soak-key"
GROWTH_GOAL = 2 * 1024 * 1024
REFUSED = "http://127.0.0.1:9"  # the discard port: nothing listens on loopback
NETWORK_VARIABLES = ("ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "SSL_CERT_FILE",
                     "SSL_CERT_DIR", "REQUEST_METHOD", "WOX_API_HOST", "WOX_API_KEY")
POLYGONS = [[[(0, 0), (10, 0), (10, 5), (5, 5), (5, 10), (0, 10)], [(1, 1), (2, 1), (2, 2)]],
            [[(20, 20), (30, 20), (25, 28)]]]


def resident_bytes() -> int:
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmRSS")


LIBC = ctypes.CDLL(None)


def snapshot() -> tuple[int, int, int, int]:
    """Resident bytes as they are and once the allocator has returned its free pages (glibc keeps
    freed memory, per thread arena, for reuse), open descriptors, native threads."""
    gc.collect()
    as_is = resident_bytes()
    LIBC.malloc_trim(0)
    return (as_is, resident_bytes(), len(os.listdir("/proc/self/fd")),
            len(os.listdir("/proc/self/task")))


def network_calls(http_url: str, tls_url: str, gds: Path) -> dict[str, list]:
    """One closure per kind of network call; each returns normally whatever the outcome."""
    def verify(url: str, key: str):
        def call():
            os.environ["WOX_API_HOST"] = url
            try:
                shared.validate_access("generic", key)
            except ValueError:
                pass
        return call

    def submit(url: str, path: Path, key: str):
        def call():
            os.environ["WOX_API_HOST"] = url
            try:
                shared.check_drc(str(path), "soak", key)
            except ValueError:
                pass
        return call

    return {
        "validate_access": [verify(http_url, KEY), verify(tls_url, KEY),
                            verify(http_url, "wrong-key"), verify(REFUSED, KEY)],
        "check_drc": [submit(http_url, gds, KEY), submit(tls_url, gds, KEY),
                      submit(http_url, gds.with_name("missing.gds"), KEY),
                      submit(tls_url, gds, "wrong-key")],
    }


def run(calls: list, count: int) -> float:
    started = time.perf_counter()
    for call in itertools.islice(itertools.cycle(calls), count):
        call()
    return time.perf_counter() - started


def run_threads(calls: list, threads: int, per_thread: int) -> float:
    """Each thread makes per_thread calls, starting at a different place in the list."""
    workers = [threading.Thread(target=run, args=(calls[i % len(calls):] + calls, per_thread))
               for i in range(threads)]
    started = time.perf_counter()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return time.perf_counter() - started


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=10_000, help="calls of each function")
    parser.add_argument("--threads", type=int, default=16)
    parser.add_argument("--per-thread", type=int, default=50)
    parser.add_argument("--strict", action="store_true", help="exit 1 when a goal is missed")
    args = parser.parse_args()
    for name in NETWORK_VARIABLES:
        os.environ.pop(name, None)
        os.environ.pop(name.lower(), None)

    with tempfile.TemporaryDirectory(prefix="bench-soak-") as work_dir:
        work = Path(work_dir)
        ca = trustme.CA()
        cert = ca.issue_cert("127.0.0.1")
        cert_file, key_file = work / "server.pem", work / "server.key"
        cert.cert_chain_pems[0].write_to_path(str(cert_file))
        cert.private_key_pem.write_to_path(str(key_file))
        ca_file = work / "ca.pem"
        ca.cert_pem.write_to_path(str(ca_file))
        keys = work / "keys.json"
        keys.write_text(json.dumps({KEY: DEMO_ACCOUNT}), encoding="utf-8")
        gds = work / "chip.gds"
        gds.write_bytes(os.urandom(8 * 1024))
        env = dict(os.environ)
        with ServiceProcess("--keys", keys, "--data-dir", work / "http-data", env=env) as http, \
                ServiceProcess("--keys", keys, "--data-dir", work / "tls-data", "--tls-cert",
                               cert_file, "--tls-key", key_file, env=env) as tls:
            os.environ["SSL_CERT_FILE"] = str(ca_file)
            network = network_calls(http.url, tls.url, gds)
            local = {
                "get_settings": [shared.get_settings],
                "generate_svg_from_polygons": [lambda: shared.generate_svg_from_polygons(POLYGONS)],
            }
            every = {**network, **local}
            mixed = [call for calls in every.values() for call in calls]
            # Warm-up: the network library, the trust roots' pages, and the allocator's arenas,
            # which glibc makes for new threads and keeps (its high-water mark, not a leak).
            start = snapshot()
            for calls in every.values():
                run(calls, 200)
            run_threads(mixed, args.threads, 10)
            before = snapshot()
            print(f"warm-up: resident {start[0] / 2**20:.2f} MiB -> {before[0] / 2**20:.2f} MiB, "
                  f"threads {start[3]} -> {before[3]}", flush=True)
            for name, calls in every.items():
                seconds = run(calls, args.calls)
                print(f"{name}: {args.calls} calls in {seconds:.1f} s, resident "
                      f"{resident_bytes() / 2**20:.2f} MiB", flush=True)
            seconds = run_threads(mixed, args.threads, args.per_thread)
            print(f"{args.threads} threads x {args.per_thread} mixed calls in {seconds:.1f} s")
            after = snapshot()

    growth = after[1] - before[1]
    print(f"resident memory as is: {before[0] / 2**20:.2f} MiB -> {after[0] / 2**20:.2f} MiB "
          f"({(after[0] - before[0]) / 2**20:+.2f} MiB)")
    print(f"resident memory, free pages returned: {before[1] / 2**20:.2f} MiB -> "
          f"{after[1] / 2**20:.2f} MiB (growth {growth / 2**20:+.2f} MiB, "
          f"goal < {GROWTH_GOAL / 2**20:.0f} MiB)")
    print(f"open descriptors: {before[2]} -> {after[2]}")
    print(f"threads: {before[3]} -> {after[3]}")
    missed = growth >= GROWTH_GOAL or after[2] != before[2] or after[3] != before[3]
    if missed:
        print("goal missed")
    return 1 if missed and args.strict else 0


if __name__ == "__main__":
    sys.exit(main())
