"""The cost of listening to check_drc's records: upload throughput with the "shared" loggers at
INFO and a trivial handler, against the same upload with logging off, paired run by run.

Each run starts a fresh interpreter that uploads the same file to the C sink of bench_upload.py
(bench/upload_sink.c) on loopback twice, right after each other, after one upload of an empty file
(which loads the network library and warms the process up): once with the logger "shared" at
WARNING, where the module finds nobody listening and builds no event, and once at INFO with a
handler that counts the records (the upload's start, its progress at each tenth and every second,
its end and the submission). The order alternates run by run. Reports each side's median
throughput and the median of the per-run ratios (listening / off), and the same for the CPU time
of the call (user and system, all the interpreter's threads, from time.process_time), which moves
far less than the wall clock when other work shares the machine. tests/test_logging.py checks
that a call never imports logging itself.

    python bench/bench_upload_logging.py [--size-mib 1024] [--runs 21] [--mode http|tls]
                                          [--strict]

Target: the throughput ratio >= 0.97. --strict exits with status 1 when it is missed.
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
SIDES = ("off", "info")
CLIENT = """
import logging, sys, time
import shared

class Count(logging.Handler):
    count = 0

    def emit(self, record):
        self.count += 1

path, empty, order = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
count = Count()
logger = logging.getLogger("shared")
logger.addHandler(count)
logger.setLevel(logging.WARNING)
shared.check_drc(empty, "bench")
for side in order:
    logger.setLevel(logging.INFO if side == "info" else logging.WARNING)
    count.count = 0
    started, cpu = time.perf_counter(), time.process_time()
    shared.check_drc(path, "bench")
    print(side, time.perf_counter() - started, time.process_time() - cpu, count.count)
"""


def run(path: Path, empty: Path, order: tuple[str, ...], env: dict[str, str]) -> dict:
    """Each side's (seconds of the call, its CPU seconds, records seen)."""
    out = subprocess.run([sys.executable, "-c", CLIENT, str(path), str(empty), ",".join(order)],
                         check=True, capture_output=True, text=True, env=env)
    sides = {}
    for line in out.stdout.splitlines():
        side, seconds, cpu, records = line.split()
        sides[side] = (float(seconds), float(cpu), int(records))
    return sides


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--mode", choices=("http", "tls"), default="http")
    parser.add_argument("--strict", action="store_true", help="exit 1 when the target is missed")
    args = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="bench-upload-logging-"))
    sink = None
    try:
        path, empty = work / "big.gds", work / "empty.gds"
        write_file(path, args.size_mib)
        write_file(empty, 0)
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
        rates: dict[str, list[float]] = {side: [] for side in SIDES}
        cpu: dict[str, list[float]] = {side: [] for side in SIDES}
        ratios, cpu_ratios = [], []
        print(f"{args.size_mib} MiB upload over {args.mode}, {args.runs} runs", flush=True)
        for n in range(args.runs):
            got = run(path, empty, SIDES if n % 2 == 0 else SIDES[::-1], env)
            for side in SIDES:
                rates[side].append(size / got[side][0] / 1e9)
                cpu[side].append(got[side][1])
            ratios.append(got["off"][0] / got["info"][0])
            cpu_ratios.append(got["off"][1] / got["info"][1])
            print(f"  run {n + 1}: off {rates['off'][-1]:.2f} GB/s {cpu['off'][-1]:.3f} s CPU "
                  f"({got['off'][2]} records), INFO {rates['info'][-1]:.2f} GB/s "
                  f"{cpu['info'][-1]:.3f} s CPU ({got['info'][2]} records), ratio "
                  f"{ratios[-1]:.3f}, CPU ratio {cpu_ratios[-1]:.3f}", flush=True)
    finally:
        if sink is not None:
            sink.stop()
        shutil.rmtree(work, ignore_errors=True)

    ratio = statistics.median(ratios)
    print(f"median: off {statistics.median(rates['off']):.2f} GB/s, INFO "
          f"{statistics.median(rates['info']):.2f} GB/s, ratio {ratio:.3f} (target >= {TARGET}); "
          f"CPU off {statistics.median(cpu['off']):.3f} s, INFO "
          f"{statistics.median(cpu['info']):.3f} s, ratio {statistics.median(cpu_ratios):.3f}")
    if ratio < TARGET:
        print(f"MISSED: ratio {ratio:.3f} < {TARGET}")
        return 1 if args.strict else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
