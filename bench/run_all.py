"""Runs every benchmark against the module installed in this interpreter (`make bench`).

Each benchmark prints its own figures and ratios against its peer, measured side by side in the
same run. Extra arguments are not passed on; run a benchmark by hand to tune it.
"""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import shared

BENCH = Path(__file__).resolve().parent
MODULE_DIR = Path(shared.__file__).resolve().parent
BENCHMARKS = [
    ["bench_get_settings.py", "--module-dir", str(MODULE_DIR)],
    ["bench_svg.py", "--module-dir", str(MODULE_DIR)],
    ["bench_validate_access.py"],
    ["bench_upload.py"],
    ["bench_upload_logging.py"],
    ["bench_soak.py"],
]


def main() -> int:
    failed = []
    for command in BENCHMARKS:
        print(f"== {command[0]}", flush=True)
        result = subprocess.run([sys.executable, str(BENCH / command[0]), *command[1:]],
                                env=dict(os.environ), check=False)
        if result.returncode != 0:
            failed.append(command[0])
    if failed:
        print("failed: " + ", ".join(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
