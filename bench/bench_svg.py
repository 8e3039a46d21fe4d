"""generate_svg_from_polygons against its peers, side by side in one process.

Workloads (plain Python lists of [x, y] lists, rings closed, fixed seeds):
  walk-1e6    one ring, a random walk of 1,000,000 N(0, 1) steps: nearly every point survives,
              so formatting dominates
  circle-1e6  one ring of 1,000,000 points on a circle of radius 1000 with N(0, 0.02) radial
              noise: most points are dropped, so simplification dominates
  rects-2e4   20,000 polygons of one closed 5-point rectangle each: per-polygon overhead
  walk-1e3    one ring of 1,000 walk points: per-call overhead

Peers: the pure-Python rendering of svg_reference.py (same bytes), and shapely's
LineString(ring).simplify(0.05, preserve_topology=False) timed for the simplification alone
(the LineStrings are built beforehand, one per ring). The native time is the whole call:
conversion, simplification, rendering and the str. Each time is the best of several rounds in
which the native call and shapely take turns, in thread CPU time (wall-clock with --clock wall).

Targets: native at least 10 times faster than the reference everywhere; native over shapely at
most 1.0 on walk-1e6, 0.8 on circle-1e6 and 0.1 on rects-2e4.

Usage: bench_svg.py [--module-dir DIR] [--repeat N] [--reference-repeat N] [--clock cpu|wall]
       bench_svg.py --memory-calls 10000   (resident memory over many calls on rects-2e4)
The module directory defaults to $WOX_MODULE_DIR, else build/python beside this folder.
"""

import argparse
import math
import os
import sys
import time
from pathlib import Path

import numpy as np
from shapely import LineString

sys.path.insert(0, str(Path(__file__).resolve().parent))
import svg_reference  # noqa: E402

EPSILON = 0.05


def closed(points):
    return np.vstack([points, points[:1]]).tolist()


def walk(n, seed):
    rng = np.random.default_rng(seed)
    return closed(np.cumsum(rng.normal(size=(n, 2)), axis=0))


def circle(n, seed):
    rng = np.random.default_rng(seed)
    angle = np.linspace(0.0, 2 * math.pi, n, endpoint=False)
    radius = 1000.0 + rng.normal(0.0, 0.02, size=n)
    return closed(np.stack([radius * np.cos(angle), radius * np.sin(angle)], axis=1))


def rectangles(n, seed):
    rng = np.random.default_rng(seed)
    polygons = []
    for x, y, w, h in zip(rng.uniform(0, 1000, n), rng.uniform(0, 1000, n),
                          rng.uniform(1, 10, n), rng.uniform(1, 10, n)):
        x, y, w, h = float(x), float(y), float(w), float(h)
        polygons.append([[[x, y], [x + w, y], [x + w, y + h], [x, y + h], [x, y]]])
    return polygons


WORKLOADS = {
    "walk-1e6": lambda: [[walk(1_000_000, 1)]],
    "circle-1e6": lambda: [[circle(1_000_000, 2)]],
    "rects-2e4": lambda: rectangles(20_000, 3),
    "walk-1e3": lambda: [[walk(1_000, 4)]],
}
# Native over shapely, at most.
SHAPELY_TARGETS = {"walk-1e6": 1.0, "circle-1e6": 0.8, "rects-2e4": 0.1}
REFERENCE_TARGET = 10.0


def best_seconds(functions, repeat, clock, minimum_time=0.2):
    """The best time of one call of each function over `repeat` rounds. The functions take
    turns within a round, so that all of them see the same machine load, and each is timed in a
    loop long enough to measure. The default clock is the thread's CPU time: the machine may be
    shared, and time spent waiting for a processor belongs to no peer."""
    loops = []
    for function in functions:
        start = clock()
        function()
        once = clock() - start
        loops.append(max(1, int(minimum_time / once)) if 0 < once < minimum_time else 1)
    best = [math.inf] * len(functions)
    for _ in range(repeat):
        for index, (function, number) in enumerate(zip(functions, loops)):
            start = clock()
            for _ in range(number):
                function()
            best[index] = min(best[index], (clock() - start) / number)
    return best


def resident_mib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def check_memory(generate, calls):
    """Resident memory over many calls on rects-2e4: it must stay flat once warmed up."""
    polygons = WORKLOADS["rects-2e4"]()
    for _ in range(20):
        generate(polygons)
    before = resident_mib()
    for done in range(1, calls + 1):
        generate(polygons)
        if done % (calls // 4) == 0:
            print(f"after {done} calls: resident {resident_mib():.1f} MiB "
                  f"(before {before:.1f} MiB)", flush=True)
    return resident_mib() - before


def main():
    default_dir = (os.environ.get("WOX_MODULE_DIR")
                   or Path(__file__).resolve().parent.parent / "build" / "python")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--module-dir", type=Path, default=Path(default_dir))
    parser.add_argument("--repeat", type=int, default=7, help="timed loops of native and shapely")
    parser.add_argument("--reference-repeat", type=int, default=2,
                        help="timed loops of the pure-Python reference (slow)")
    parser.add_argument("--clock", choices=("cpu", "wall"), default="cpu",
                        help="thread CPU time (default) or wall-clock time")
    parser.add_argument("--memory-calls", type=int, default=0,
                        help="instead of timing, make this many calls on rects-2e4 and report "
                             "resident memory")
    args = parser.parse_args()
    sys.path.insert(0, str(args.module_dir.resolve()))
    import shared

    if args.memory_calls:
        grown = check_memory(shared.generate_svg_from_polygons, args.memory_calls)
        print(f"resident memory grew by {grown:.2f} MiB over {args.memory_calls} calls")
        return 0 if grown < 1.0 else 1
    clock = time.thread_time if args.clock == "cpu" else time.perf_counter

    small = WORKLOADS["walk-1e3"]()
    same = shared.generate_svg_from_polygons(small) == svg_reference.generate_svg_from_polygons(
        small)
    print(f"reference gives the same bytes on walk-1e3: {'yes' if same else 'NO'}")
    print(f"{'workload':<11} {'native ms':>10} {'reference ms':>13} {'shapely ms':>11} "
          f"{'ref/native':>11} {'native/shapely':>15}  targets")
    failed = False
    for name, make in WORKLOADS.items():
        polygons = make()
        lines = [LineString(ring) for polygon in polygons for ring in polygon]

        def native_call():
            shared.generate_svg_from_polygons(polygons)

        def simplify_all():
            for line in lines:
                line.simplify(EPSILON, preserve_topology=False)

        native, shapely_time = best_seconds([native_call, simplify_all], args.repeat, clock)
        (reference,) = best_seconds(
            [lambda: svg_reference.generate_svg_from_polygons(polygons)], args.reference_repeat,
            clock)
        speed_up = reference / native
        versus_shapely = native / shapely_time
        verdicts = [f"ref/native >= {REFERENCE_TARGET:g}: "
                    f"{'ok' if speed_up >= REFERENCE_TARGET else 'MISSED'}"]
        failed |= speed_up < REFERENCE_TARGET
        if name in SHAPELY_TARGETS:
            target = SHAPELY_TARGETS[name]
            verdicts.append(f"native/shapely <= {target:g}: "
                            f"{'ok' if versus_shapely <= target else 'MISSED'}")
            failed |= versus_shapely > target
        print(f"{name:<11} {native * 1e3:>10.3f} {reference * 1e3:>13.1f} "
              f"{shapely_time * 1e3:>11.3f} {speed_up:>11.1f} {versus_shapely:>15.3f}  "
              + "; ".join(verdicts), flush=True)
    return 1 if failed or not same else 0


if __name__ == "__main__":
    sys.exit(main())
