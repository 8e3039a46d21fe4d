"""Two builds of the module side by side: peak memory of a check_drc upload and time per
validate_access call over TLS, each build in the interpreter of its own venv.

Both interpreters run the same client code against the same servers on loopback (the C sink of
bench_upload.py for the upload, the stand-in service over TLS for validate_access), paired run by
run with the order alternating. Reports each side's figures and the median of the per-pair ratios
B/A. For a new wheel against the one it replaces:

    python bench/bench_builds.py VENV_A/bin/python VENV_B/bin/python [--size-mib 1024]
        [--runs 3] [--calls 50] [--rounds 5]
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
WHICH = "import shared, sys; print(shared.__file__)"


def run(python: str, code: str, args: list[str], env: dict[str, str]) -> tuple[float, float]:
    """(seconds, peak resident MB) printed by a fresh interpreter."""
    out = subprocess.run([python, "-c", code, *args], check=True, capture_output=True,
                         text=True, env=env)
    seconds, peak_kib = out.stdout.split()
    return float(seconds), int(peak_kib) / 1024


def paired(pythons: list[str], rounds: int, measure) -> list[list[float]]:
    """measure(python) for both sides, `rounds` times, the order alternating."""
    values: list[list[float]] = [[], []]
    for index in range(rounds):
        order = (0, 1) if index % 2 == 0 else (1, 0)
        for side in order:
            values[side].append(measure(pythons[side]))
    return values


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
        binary = upload.build_sink(work)
        for tls_pem in (None, work / "server.pem"):
            sinks.append(upload.Sink(binary, work, tls_pem))

        print(f"{args.size_mib} MiB upload, {args.runs} paired runs per mode")
        for sink, ca_file in zip(sinks, (None, work / "ca.pem")):
            env = upload.module_env(sink.url, ca_file)
            peaks = paired(pythons, args.runs,
                           lambda python: run(python, upload.CLIENT, [str(big)], env)[1])
            report(f"peak memory, upload over {'TLS' if ca_file else 'http'}", "MB", peaks, 1)

        keys = work / "keys.json"
        keys.write_text(json.dumps({KEY: DEMO_ACCOUNT}), encoding="utf-8")
        with ServiceProcess("--keys", keys, "--tls-cert", work / "cert.pem", "--tls-key",
                            work / "key.pem", env=upload.clean_env()) as service:
            env = upload.clean_env()
            env.update(WOX_API_HOST=service.url, WOX_API_KEY=KEY, SSL_CERT_FILE=str(work / "ca.pem"))
            times = paired(pythons, args.rounds,
                           lambda python: run(python, VALIDATE, [str(args.calls)], env)[0] * 1e3)
            report("validate_access over TLS", "ms/call", times, 3)
    finally:
        for sink in sinks:
            sink.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
