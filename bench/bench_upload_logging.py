"""The cost of listening to check_drc's records: upload throughput with the "shared" loggers at
INFO and a trivial handler, against the same upload with logging off, paired run by run.

Each run uploads the same file to the C sink of bench_upload.py (bench/upload_sink.c) on loopback
twice, from fresh interpreters: once with logging not even imported, once with a handler that
counts the records on the logger "shared" at INFO (the upload's start, its progress at each tenth
and every second, its end and the submission). The order alternates run by run. Reports each
side's median throughput and the median of the per-run ratios (listening / off).

    python bench/bench_upload_logging.py [--size-mib 1024] [--runs 11] [--mode http|tls]
                                          [--strict]

Target: the ratio >= 0.97. --strict exits with status 1 when it is missed.
"""

from __future__ import annotations

import argparse
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import trustme

from bench_upload import Sink, build, module_env, write_file

TARGET = 0.97
OFF = """
import sys, time
import shared
started = time.perf_counter()
shared.check_drc(sys.argv[1], "bench")
print(time.perf_counter() - started, 0)
"""
LISTENING = """
import logging, sys, time
import shared

class Count(logging.Handler):
    def emit(self, record):
        self.count = getattr(self, "count", 0) + 1

count = Count()
logging.getLogger("shared").addHandler(count)
logging.getLogger("shared").setLevel(logging.INFO)
started = time.perf_counter()
shared.check_drc(sys.argv[1], "bench")
print(time.perf_counter() - started, count.count)
"""


def run(code: str, path: Path, env: dict[str, str]) -> tuple[float, int]:
    out = subprocess.run([sys.executable, "-c", code, str(path)], check=True, capture_output=True,
                         text=True, env=env)
    seconds, records = out.stdout.split()
    return float(seconds), int(records)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--mode", choices=("http", "tls"), default="http")
    parser.add_argument("--strict", action="store_true", help="exit 1 when the target is missed")
    args = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="bench-upload-logging-"))
    sink = None
    try:
        path = work / "big.gds"
        write_file(path, args.size_mib)
        ca_file = None
        if args.mode == "tls":
            ca = trustme.CA()
            ca.issue_cert("127.0.0.1").private_key_and_cert_chain_pem.write_to_path(
                str(work / "server.pem"))
            ca_file = work / "ca.pem"
            ca.cert_pem.write_to_path(str(ca_file))
        sink = Sink(build(work, "upload_sink.c", "-lssl", "-lcrypto"), work,
                    work / "server.pem" if ca_file else None)
        env = module_env(sink.url, ca_file)
        size = path.stat().st_size
        rates = {"off": [], "info": []}
        ratios = []
        print(f"{args.size_mib} MiB upload over {args.mode}, {args.runs} runs", flush=True)
        for n in range(args.runs):
            seconds = {}
            for side in (("off", "info") if n % 2 == 0 else ("info", "off")):
                seconds[side], records = run(OFF if side == "off" else LISTENING, path, env)
                if side == "info":
                    seen = records
            for side in rates:
                rates[side].append(size / seconds[side] / 1e9)
            ratios.append(seconds["off"] / seconds["info"])
            print(f"  run {n + 1}: off {rates['off'][-1]:.2f} GB/s, INFO {rates['info'][-1]:.2f}"
                  f" GB/s ({seen} records), ratio {ratios[-1]:.3f}", flush=True)
    finally:
        if sink is not None:
            sink.stop()
        shutil.rmtree(work, ignore_errors=True)

    ratio = statistics.median(ratios)
    print(f"median: off {statistics.median(rates['off']):.2f} GB/s, INFO "
          f"{statistics.median(rates['info']):.2f} GB/s, ratio {ratio:.3f} (target >= {TARGET})")
    if ratio < TARGET:
        print(f"MISSED: ratio {ratio:.3f} < {TARGET}")
        return 1 if args.strict else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
