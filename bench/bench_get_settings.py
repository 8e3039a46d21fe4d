"""Cost of the module at start-up and of get_settings, each as a ratio against a peer.

(a) `python -c "import shared"` against `python -c "pass"`: paired runs, alternating, so that
    both see the same machine load; the ratio is the median of the per-pair ratios.
(b) `shared.get_settings()` against `json.loads` of the same JSON text: paired timed loops, the
    order alternating; the ratio is the median of the per-pair ratios, get_settings over
    json.loads (the calls' times shown are the best loops).

Usage: bench_get_settings.py [--module-dir DIR] [--runs N]
The module directory defaults to $WOX_MODULE_DIR, else build/python beside this folder.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
import timeit
from pathlib import Path


def child_environment(module_dir):
    env = dict(os.environ)
    env["PYTHONPATH"] = str(module_dir)
    for name in ("WOX_API_HOST", "WOX_API_KEY"):
        env.pop(name, None)
    return env


def time_command(code, env):
    start = time.perf_counter_ns()
    subprocess.run([sys.executable, "-c", code], env=env, check=True)
    return (time.perf_counter_ns() - start) / 1e6


def bench_start_up(module_dir, runs):
    env = child_environment(module_dir)
    time_command("import shared", env)  # warm the file cache before measuring
    with_module, bare, ratios = [], [], []
    for _ in range(runs):
        a = time_command("import shared", env)
        b = time_command("pass", env)
        with_module.append(a)
        bare.append(b)
        ratios.append(a / b)
    return statistics.median(with_module), statistics.median(bare), statistics.median(ratios)


def bench_get_settings(module_dir, number, repeat):
    sys.path.insert(0, str(module_dir))
    for name in ("WOX_API_HOST", "WOX_API_KEY"):
        os.environ.pop(name, None)
    import shared

    text = json.dumps(shared.get_settings(), separators=(",", ":"))
    native_loop = timeit.Timer(shared.get_settings)
    peer_loop = timeit.Timer(lambda: json.loads(text))
    native, peer, ratios = [], [], []
    for run in range(repeat):
        # Paired loops, the order alternating, so that both see the same machine load.
        if run % 2:
            b = peer_loop.timeit(number)
            a = native_loop.timeit(number)
        else:
            a = native_loop.timeit(number)
            b = peer_loop.timeit(number)
        native.append(a / number * 1e6)
        peer.append(b / number * 1e6)
        ratios.append(a / b)
    return min(native), min(peer), statistics.median(ratios), len(text)


def main():
    default_dir = (os.environ.get("WOX_MODULE_DIR")
                   or Path(__file__).resolve().parent.parent / "build" / "python")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--module-dir", type=Path, default=Path(default_dir))
    parser.add_argument("--runs", type=int, default=30, help="paired start-up runs")
    parser.add_argument("--number", type=int, default=5000, help="calls per timed loop")
    parser.add_argument("--repeat", type=int, default=21, help="paired timed loops")
    args = parser.parse_args()

    module_dir = args.module_dir.resolve()
    with_module, bare, ratio = bench_start_up(module_dir, args.runs)
    print(f"start-up: import shared {with_module:.1f} ms, pass {bare:.1f} ms, "
          f"ratio {ratio:.3f} (median of {args.runs} paired runs)")
    native, peer, ratio, size = bench_get_settings(module_dir, args.number, args.repeat)
    print(f"get_settings: {native:.2f} us per call, json.loads of the same {size} bytes "
          f"{peer:.2f} us, ratio {ratio:.2f} (median of {args.repeat} paired loops of "
          f"{args.number} calls)")


if __name__ == "__main__":
    main()
