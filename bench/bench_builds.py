"""Two builds of the module side by side, each in the interpreter of its own venv: throughput
and peak memory of a check_drc upload (http and TLS), time per validate_access call (http and
TLS) and time per generate_svg_from_polygons call (bench_svg.py's walk-1e6).

Both interpreters run the same client code against the same servers on loopback (the C sink of
bench_upload.py for the upload, the stand-in service for validate_access: over http with the
system's trust store, over TLS with a one-certificate SSL_CERT_FILE) and on the same polygons,
paired run by run with the order alternating. Reports each side's figures and the median of the
per-pair ratios B/A. For a new wheel against the one it replaces:

    python bench/bench_builds.py VENV_A/bin/python VENV_B/bin/python [--size-mib 1024]
        [--runs 3] [--calls 50] [--rounds 5]

The venvs need nothing but the module; this script's own interpreter needs what bench_svg.py and
bench_upload.py import (as the project's dev venv has).
"""

from __future__ import annotations

import argparse
import json
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import trustme

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE))
import bench_svg  # noqa: E402
import bench_upload as upload  # noqa: E402
from sandbox.accounts import DEMO_ACCOUNT  # noqa: E402
from sandbox.process import ServiceProcess  # noqa: E402

KEY = upload.KEY
# Seconds per validate_access call, as a mean over CALLS calls after one warm-up call.
VALIDATE = """
import sys, time
import shared
calls = int(sys.argv[1])
shared.validate_access("generic")
started = time.perf_counter()
for _ in range(calls):
    shared.validate_access("generic")
print((time.perf_counter() - started) / calls, 0)
"""
# Thread CPU seconds per generate_svg_from_polygons call on the polygons of a JSON file: the
# best of ROUNDS loops, each long enough to measure (as bench_svg.py times the native call).
SVG = """
import json, sys, time
import shared
polygons = json.load(open(sys.argv[1]))
rounds = int(sys.argv[2])
started = time.thread_time()
shared.generate_svg_from_polygons(polygons)
once = time.thread_time() - started
loops = max(1, int(0.2 / once)) if once > 0 else 1
best = float("inf")
for _ in range(rounds):
    started = time.thread_time()
    for _ in range(loops):
        shared.generate_svg_from_polygons(polygons)
    best = min(best, (time.thread_time() - started) / loops)
print(best, 0)
"""
WHICH = "import shared, sys; print(shared.__file__)"


def run(python: str, code: str, args: list[str], env: dict[str, str]) -> tuple[float, float]:
    """(seconds, peak resident MB) printed by a fresh interpreter."""
    out = subprocess.run([python, "-c", code, *args], check=True, capture_output=True,
                         text=True, env=env)
    seconds, peak_kib = out.stdout.split()
    return float(seconds), int(peak_kib) / 1024


def paired(pythons: list[str], rounds: int, measure) -> list[list]:
    """measure(python) for both sides, `rounds` times, the order alternating."""
    values: list[list] = [[], []]
    for index in range(rounds):
        order = (0, 1) if index % 2 == 0 else (1, 0)
        for side in order:
            values[side].append(measure(pythons[side]))
    return values


def each(values: list[list[tuple]], pick) -> list[list[float]]:
    """One figure of every run, by side."""
    return [[pick(value) for value in side] for side in values]


def report(name: str, unit: str, values: list[list[float]], digits: int) -> None:
    a, b = values
    ratio = statistics.median(y / x for x, y in zip(a, b))
    print(f"{name}: A {statistics.median(a):.{digits}f} {unit}, B {statistics.median(b):.{digits}f}"
          f" {unit} (medians of {len(a)}), B/A {ratio:.3f}; A runs "
          + ", ".join(f"{x:.{digits}f}" for x in a) + "; B runs "
          + ", ".join(f"{y:.{digits}f}" for y in b))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("python_a")
    parser.add_argument("python_b")
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=3, help="uploads per side and mode")
    parser.add_argument("--calls", type=int, default=50, help="validate_access calls per batch")
    parser.add_argument("--rounds", type=int, default=5, help="batches per side")
    args = parser.parse_args()
    pythons = [args.python_a, args.python_b]
    for label, python in zip("AB", pythons):
        module = subprocess.run([python, "-c", WHICH], check=True, capture_output=True,
                                text=True, env=upload.clean_env()).stdout.strip()
        print(f"{label}: {python}: {module}")

    work = Path(tempfile.mkdtemp(prefix="bench-builds-"))
    sinks: list[upload.Sink] = []
    try:
        big = work / "big.gds"
        upload.write_file(big, args.size_mib)
        ca = trustme.CA()
        cert = ca.issue_cert("127.0.0.1")
        cert.private_key_and_cert_chain_pem.write_to_path(str(work / "server.pem"))
        cert.cert_chain_pems[0].write_to_path(str(work / "cert.pem"))
        cert.private_key_pem.write_to_path(str(work / "key.pem"))
        ca.cert_pem.write_to_path(str(work / "ca.pem"))
        binary = upload.build(work, "upload_sink.c", "-lssl", "-lcrypto")
        for tls_pem in (None, work / "server.pem"):
            sinks.append(upload.Sink(binary, work, tls_pem))

        print(f"{args.size_mib} MiB upload, {args.runs} paired runs per mode")
        size_mb = args.size_mib * (1 << 20) / 1e6
        for sink, ca_file in zip(sinks, (None, work / "ca.pem")):
            mode = "TLS" if ca_file else "http"
            env = upload.module_env(sink.url, ca_file)
            runs = paired(pythons, args.runs,
                          lambda python: run(python, upload.CLIENT, [str(big)], env))
            report(f"upload throughput over {mode}", "MB/s",
                   each(runs, lambda r: size_mb / r[0]), 1)
            report(f"peak memory, upload over {mode}", "MB", each(runs, lambda r: r[1]), 1)

        keys = work / "keys.json"
        keys.write_text(json.dumps({KEY: DEMO_ACCOUNT}), encoding="utf-8")
        with ServiceProcess("--keys", keys, env=upload.clean_env()) as http_service, \
                ServiceProcess("--keys", keys, "--tls-cert", work / "cert.pem", "--tls-key",
                               work / "key.pem", env=upload.clean_env()) as tls_service:
            for service, ca_file in ((http_service, None), (tls_service, work / "ca.pem")):
                env = upload.module_env(service.url, ca_file)
                times = paired(
                    pythons, args.rounds,
                    lambda python: run(python, VALIDATE, [str(args.calls)], env)[0] * 1e3)
                report(f"validate_access over {'TLS' if ca_file else 'http'}", "ms/call", times,
                       3)

        polygons = work / "walk-1e6.json"
        polygons.write_text(json.dumps(bench_svg.WORKLOADS["walk-1e6"]()), encoding="utf-8")
        env = upload.clean_env()
        times = paired(pythons, args.rounds,
                       lambda python: run(python, SVG, [str(polygons), "3"], env)[0] * 1e3)
        report("generate_svg_from_polygons, walk-1e6", "ms/call", times, 2)
    finally:
        for sink in sinks:
            sink.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
