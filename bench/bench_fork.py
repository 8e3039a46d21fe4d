"""Forks while other threads are inside calls: does every child make its call and exit at once?

Six threads loop validate_access against a port where nothing listens (each call fails at its
connect, as fast as calls go); the process forks children one after another, each making one
call and then ending through the interpreter's normal exit (os.fork) or as multiprocessing's
fork context ends its children. A child still alive after --limit seconds counts as a hang and
is killed. As a peer, the same children are forked with no thread busy: the time a child takes
with the threads busy is reported against that.

    python bench/bench_fork.py [--forks 1000] [--limit 10] [--style os.fork|multiprocessing]
                               [--strict]

Goal: no hang, no child failing, and no child near the exit's 2 s wait for calls in flight.
A measurement, not a test: it prints its figures and exits 1 only with --strict and a goal missed.
"""

from __future__ import annotations

import argparse
import multiprocessing
import os
import statistics
import sys
import threading
import time
import warnings

os.environ["WOX_API_HOST"] = "http://127.0.0.1:9"  # refused at once
for name in ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"):
    os.environ.pop(name, None)

import shared  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)  # fork() with threads running


def call() -> None:
    try:
        shared.validate_access("generic", "key-1")
    except ValueError:
        pass


def fork_one(style: str, limit: float) -> tuple[float, bool, bool]:
    """The child's time from fork to reaped, whether it hung, whether it failed."""
    started = time.monotonic()
    if style == "multiprocessing":
        child = multiprocessing.get_context("fork").Process(target=call)
        child.start()
        child.join(limit)
        hung = child.is_alive()
        if hung:
            child.kill()
            child.join()
        return time.monotonic() - started, hung, not hung and child.exitcode != 0
    pid = os.fork()
    if pid == 0:
        call()
        sys.exit(0)
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return time.monotonic() - started, False, status != 0
        if time.monotonic() - started > limit:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            return time.monotonic() - started, True, False
        time.sleep(0.001)


def run(forks: int, style: str, limit: float) -> tuple[list[float], int, int]:
    times, hangs, failures = [], 0, 0
    for _ in range(forks):
        elapsed, hung, failed = fork_one(style, limit)
        times.append(elapsed)
        hangs += hung
        failures += failed
    return times, hangs, failures


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--forks", type=int, default=1000)
    parser.add_argument("--limit", type=float, default=10.0)
    parser.add_argument("--style", choices=["os.fork", "multiprocessing"], default="os.fork")
    parser.add_argument("--strict", action="store_true")
    args = parser.parse_args()

    quiet, _, _ = run(max(args.forks // 10, 10), args.style, args.limit)
    stop = threading.Event()

    def busy() -> None:
        while not stop.is_set():
            call()

    threads = [threading.Thread(target=busy, daemon=True) for _ in range(6)]
    for thread in threads:
        thread.start()
    time.sleep(0.2)
    started = time.monotonic()
    times, hangs, failures = run(args.forks, args.style, args.limit)
    took = time.monotonic() - started
    stop.set()
    for thread in threads:
        thread.join()

    median, quiet_median = statistics.median(times), statistics.median(quiet)
    print(f"{args.forks} forks ({args.style}) with 6 threads in calls, in {took:.1f} s: "
          f"{hangs} hung, {failures} failed")
    print(f"child from fork to reaped: median {median * 1000:.1f} ms, slowest "
          f"{max(times) * 1000:.0f} ms; with no thread busy: median {quiet_median * 1000:.1f} ms "
          f"(ratio {median / quiet_median:.2f})")
    missed = hangs > 0 or failures > 0 or max(times) >= 1.0
    return 1 if args.strict and missed else 0


if __name__ == "__main__":
    sys.exit(main())
