#!/usr/bin/env python3
"""Compiles every source of the project for macOS on Apple silicon, here, without a Mac.

Each of our C++ files is compiled as the build tree's compile commands say (its defines, include
folders, language standard and our warning flags as errors), retargeted to arm64-apple-macos11.0
with the clang, libc++ and macOS C library headers that the `ziglang` package ships. libc++'s
availability markup is switched on as in Apple's own libc++, so a call that macOS 11 lacks (the
double conversions of <charconv>) fails as it would on a Mac. The objects are thrown away: this
is a compile check, nothing is linked.

No header comes from this machine's /usr/include, which holds glibc: the third-party headers
(OpenSSL, curl, GoogleTest) are copied from the files of their Debian packages into a folder of
their own, beside the Python headers of the build's interpreter; the Security framework comes
from the project's fake of it (check/tests/fake_security_framework/sdk), as in the C++ tests.

usage: check-macos.py BUILD_DIR [-j JOBS]
"""
from __future__ import annotations

import argparse
import concurrent.futures
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TARGET = "aarch64-macos.11.0"  # zig's spelling of arm64-apple-macos11.0
AVAILABILITY = "_LIBCPP_HAS_VENDOR_AVAILABILITY_ANNOTATIONS"
# The Debian packages whose headers the sources include, and the folders of theirs to copy.
DEBIAN_HEADERS = {
    "libssl-dev": ("openssl",),
    "libcurl4-openssl-dev": ("curl",),
    "libgtest-dev": ("gtest",),
    "libgmock-dev": ("gmock",),
}
# Built on Linux only: the Apple build compiles the Security-framework store instead.
NOT_ON_APPLE = ("check/src/trust/system_trust_store_linux.cpp",)

ROOT = Path(__file__).resolve().parent.parent


def debian_headers(dest: Path) -> None:
    """Copies the listed folders of each package's headers into dest, multiarch paths folded in
    (/usr/include/x86_64-linux-gnu/curl/curl.h becomes dest/curl/curl.h)."""
    for package, folders in DEBIAN_HEADERS.items():
        listed = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True)
        if listed.returncode != 0:
            sys.exit(f"check-macos: the Debian package {package} is not installed")
        copied = 0
        for line in listed.stdout.splitlines():
            path = Path(line)
            if path.suffix not in (".h", ".hpp", ".inc") or not path.is_file():
                continue
            parts = path.parts
            if parts[:3] != ("/", "usr", "include"):
                continue
            inner = parts[3:]
            if inner and inner[0] not in folders:
                inner = inner[1:]  # the multiarch folder
            if not inner or inner[0] not in folders:
                continue
            target = dest.joinpath(*inner)
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(path, target)
            copied += 1
        if copied == 0:
            sys.exit(f"check-macos: no headers of {folders} found in {package}")


def python_headers(dest: Path, include_dir: Path) -> None:
    if not (include_dir / "Python.h").is_file():
        sys.exit(f"check-macos: no Python.h in {include_dir}")
    shutil.copytree(include_dir, dest, dirs_exist_ok=True)


def retarget(command: str, source: str, object_path: Path, python_include: Path,
             includes: Path, build_dir: Path) -> list[str]:
    """The build's compile command for source, for macOS on arm64 and its own headers."""
    args = shlex.split(command)[1:]  # the compiler goes
    out: list[str] = []
    skip_next = False
    for i, arg in enumerate(args):
        if skip_next:
            skip_next = False
            continue
        if arg in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip_next = True
            continue
        if arg in ("-MD", "-MMD"):
            continue
        if arg == "-isystem" or arg.startswith("-I"):
            folder = Path(args[i + 1] if arg == "-isystem" else arg[2:]).resolve()
            if arg == "-isystem":
                skip_next = True
            if folder == python_include.resolve():
                folder = includes / "python"
            elif not folder.is_relative_to(ROOT) and not folder.is_relative_to(build_dir):
                sys.exit(f"check-macos: {source} includes {folder}, which is not ours")
            out += ["-isystem" if arg == "-isystem" else "-I", str(folder)]
            continue
        out.append(arg)
    return (["c++" if source.endswith((".cpp", ".cc")) else "cc", "-target", TARGET]
            + out
            # After zig's own definition of it, which is 0.
            + [f"-U{AVAILABILITY}", f"-D{AVAILABILITY}=1", "-isystem", str(includes)]
            + ["-c", source, "-o", str(object_path)])


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("-j", "--jobs", type=int, default=2)
    options = parser.parse_args()
    started = time.monotonic()
    build_dir = options.build_dir.resolve()
    commands = json.loads((build_dir / "compile_commands.json").read_text(encoding="utf-8"))
    work = build_dir / "macos-check"
    work.mkdir(exist_ok=True)

    # Each of our sources once, with the first command that compiles it.
    chosen: dict[str, str] = {}
    python_include: Path | None = None
    for entry in commands:
        source = Path(entry["file"]).resolve()
        if not source.is_relative_to(ROOT) or source.is_relative_to(build_dir):
            continue  # third-party code (ada, under the build tree)
        relative = source.relative_to(ROOT).as_posix()
        if relative in NOT_ON_APPLE:
            continue
        chosen.setdefault(str(source), entry["command"])
        args = shlex.split(entry["command"])
        for i, arg in enumerate(args[:-1]):
            if arg == "-isystem" and (Path(args[i + 1]) / "Python.h").is_file():
                python_include = Path(args[i + 1])
    if python_include is None:
        sys.exit("check-macos: no compile command includes the Python headers")

    includes = work / "include"
    shutil.rmtree(includes, ignore_errors=True)
    debian_headers(includes)
    python_headers(includes / "python", python_include)

    env = dict(os.environ)
    env.setdefault("ZIG_GLOBAL_CACHE_DIR", str(ROOT / ".cache" / "zig"))
    env.setdefault("ZIG_LOCAL_CACHE_DIR", str(work / "zig-cache"))
    zig = [sys.executable, "-m", "ziglang"]
    with tempfile.TemporaryDirectory(dir=work) as objects:
        def compile_one(index_and_source: tuple[int, str]) -> tuple[str, int, str]:
            index, source = index_and_source
            object_path = Path(objects) / f"{index}.o"
            argv = zig + retarget(chosen[source], source, object_path, python_include, includes,
                                  build_dir)
            done = subprocess.run(argv, capture_output=True, text=True, env=env, cwd=build_dir)
            return source, done.returncode, done.stdout + done.stderr

        sources = sorted(chosen)
        failed = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
            for source, code, output in pool.map(compile_one, enumerate(sources)):
                name = Path(source).relative_to(ROOT).as_posix()
                if code != 0:
                    failed.append(name)
                    print(f"FAILED {name}\n{output}", flush=True)
                elif output.strip():
                    print(f"{name}\n{output}", flush=True)
    seconds = time.monotonic() - started
    print(f"check-macos: {len(sources)} files compiled for arm64-apple-macos11.0, "
          f"{len(failed)} failed ({seconds:.0f} s)")
    for name in failed:
        print(f"  {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
