#!/usr/bin/env python3
"""Compiles every source of the project for macOS on Apple silicon, here, without a Mac, and links
the network library as a Mac would.

Each of our C++ files is compiled as the build tree's compile commands say (its defines, include
folders, language standard and our warning flags as errors), retargeted to arm64-apple-macos11.0
with the clang, libc++ and macOS C library headers that the `ziglang` package ships. libc++'s
availability markup is switched on as in Apple's own libc++, so a call that macOS 11 lacks (the
double conversions of <charconv>) fails as it would on a Mac.

No header comes from this machine's /usr/include, which holds glibc: the third-party headers
(OpenSSL, curl, GoogleTest) are copied from the files of their Debian packages into a folder of
their own, beside the Python headers of the build's interpreter; the Security framework comes
from the project's fake of it (check/tests/fake_security_framework/sdk), which declares exactly
Apple's public API, as in the C++ tests.

Then the objects are linked: the network library as a dylib with `-undefined error` against the
.tbd stubs of scripts/macos-stubs (Homebrew's libcurl, OpenSSL and zlib, the Security and
CoreFoundation frameworks: the symbols the code uses, each one the real library exports), so a
call the stub lacks fails here as it would on a Mac; and the module's objects with
`-undefined error` too, where every symbol left undefined must be the interpreter's (`_Py...`).
zig's linker cannot make a bundle with `-undefined dynamic_lookup` (it crashes), so the module is
linked as a dylib and its undefined symbols are read from the linker's report.

usage: check-macos.py BUILD_DIR [-j JOBS]
"""
from __future__ import annotations

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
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
# Built into a target on Apple only (here into a test target of its own).
APPLE_ONLY = {"check/src/trust/system_trust_store_macos.cpp": "wox_check"}
# The targets whose objects make up each binary (network/CMakeLists.txt, sdk/CMakeLists.txt and
# the libraries they link).
NETWORK_TARGETS = {"wox_network", "wox_check", "wox_common", "wox_json", "wox_settings", "wox_ada"}
MODULE_TARGETS = {"shared", "wox_sdk", "wox_svg", "wox_settings", "wox_json", "wox_common",
                  "wox_ada"}
NETWORK_INSTALL_NAME = "@loader_path/shared.libs/libwox_network.dylib"
# The libraries the network library links on a Mac, as stubs; frameworks as <name>.framework.
STUBS = ROOT / "scripts" / "macos-stubs"
LIBRARY_STUBS = ("libcurl.4.tbd", "libssl.3.tbd", "libcrypto.3.tbd", "libz.1.tbd")
FRAMEWORKS = ("Security", "CoreFoundation")
# The library of this machine each stub stands for, where Debian has it: every symbol a stub
# lists must be one the real library exports.
COUNTERPARTS = {"libcurl.4.tbd": "libcurl.so.4", "libssl.3.tbd": "libssl.so.3",
                "libcrypto.3.tbd": "libcrypto.so.3", "libz.1.tbd": "libz.so.1"}
# What the module may leave to the interpreter that loads it.
INTERPRETER_SYMBOL = re.compile(r"_{1,2}Py[A-Za-z0-9_]*")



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


def target_of(output: str) -> str:
    """The CMake target of an object path (".../CMakeFiles/<target>.dir/...")."""
    match = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
    return match.group(1) if match else ""


def undefined_symbols(report: str) -> set[str]:
    """The symbols a failed link names as undefined."""
    return set(re.findall(r"undefined symbol: (\S+)", report))


def stub_symbols(stub: Path) -> list[str]:
    match = re.search(r"symbols:\s*\[([^\]]*)\]", stub.read_text(encoding="utf-8"))
    return [name.strip() for name in match.group(1).split(",") if name.strip()] if match else []


def check_stubs() -> list[str]:
    """The stubs' symbols that this machine's counterpart of their library does not export."""
    problems = []
    for stub, soname in COUNTERPARTS.items():
        found = [path for folder in ("usr/lib", "lib")
                 for path in sorted(Path("/").glob(f"{folder}/*/{soname}"))]
        if not found or shutil.which("nm") is None:
            print(f"check-macos: {stub} not checked (no {soname} here)")
            continue
        out = subprocess.run(["nm", "-D", "--defined-only", str(found[0])], capture_output=True,
                             text=True, check=True).stdout
        exported = {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}
        missing = [name for name in stub_symbols(STUBS / stub) if name[1:] not in exported]
        if missing:
            problems.append(f"{stub} lists what {found[0]} does not export: {', '.join(missing)}")
    return problems


def link(zig: list[str], arguments: list[str], env: dict[str, str], cwd: Path) -> tuple[int, str]:
    done = subprocess.run(zig + ["c++", "-target", TARGET, "-shared"] + arguments,
                          capture_output=True, text=True, env=env, cwd=cwd)
    return done.returncode, done.stdout + done.stderr


def link_network(zig, objects: list[Path], out: Path, env, cwd) -> list[str]:
    """Links the network library against the stubs; the problems found."""
    stubs = [str(STUBS / name) for name in LIBRARY_STUBS]
    frameworks = [arg for name in FRAMEWORKS for arg in ("-framework", name)]
    code, report = link(zig, [str(o) for o in objects] + ["-o", str(out),
                        "-Wl,-undefined,error", f"-Wl,-install_name,{NETWORK_INSTALL_NAME}",
                        *stubs, "-F", str(STUBS), *frameworks], env, cwd)
    if code == 0:
        return []
    return [f"the network library does not link for {TARGET}:\n{report}"]


def link_module(zig, objects: list[Path], out: Path, env, cwd) -> list[str]:
    """Links the module's objects with nothing but the C and C++ libraries; the problems found:
    any symbol left undefined that is not the interpreter's."""
    code, report = link(zig, [str(o) for o in objects] + ["-o", str(out),
                        "-Wl,-undefined,error"], env, cwd)
    missing = undefined_symbols(report)
    if code == 0 or not missing:
        return [f"the module links without the interpreter's symbols, or not at all:\n{report}"]
    foreign = sorted(name for name in missing if not INTERPRETER_SYMBOL.fullmatch(name))
    print(f"check-macos: the module leaves {len(missing) - len(foreign)} of the interpreter's "
          f"symbols undefined")
    if foreign:
        return ["the module leaves symbols undefined that the interpreter does not define: "
                + ", ".join(foreign)]
    return []


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("-j", "--jobs", type=int, default=2)
    parser.add_argument("--link-only", action="store_true",
                        help="link the objects of the last run again, without compiling")
    options = parser.parse_args()
    started = time.monotonic()
    build_dir = options.build_dir.resolve()
    commands = json.loads((build_dir / "compile_commands.json").read_text(encoding="utf-8"))
    work = build_dir / "macos-check"
    work.mkdir(exist_ok=True)

    # Each source once, with the first command that compiles it, and every target it is in.
    # Third-party sources (ada, under the build tree) are compiled only for the link.
    chosen: dict[str, str] = {}
    targets: dict[str, set[str]] = {}
    third_party: set[str] = set()
    python_include: Path | None = None
    for entry in commands:
        source = Path(entry["file"]).resolve()
        target = target_of(entry.get("output", ""))
        if not source.is_relative_to(ROOT) or source.is_relative_to(build_dir):
            if target not in NETWORK_TARGETS | MODULE_TARGETS:
                continue
            third_party.add(str(source))
        else:
            relative = source.relative_to(ROOT).as_posix()
            if relative in NOT_ON_APPLE:
                continue
            if relative in APPLE_ONLY:
                target = APPLE_ONLY[relative]
        chosen.setdefault(str(source), entry["command"])
        targets.setdefault(str(source), set()).add(target)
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
    # zig's global cache (the libc++ it builds for the target, among others) is kept per user, so
    # that every clone on the machine shares it: building it takes minutes.
    cache_home = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache")
    env.setdefault("ZIG_GLOBAL_CACHE_DIR", str(cache_home / "wox-shared" / "zig"))
    env.setdefault("ZIG_LOCAL_CACHE_DIR", str(work / "zig-cache"))
    zig = [sys.executable, "-m", "ziglang"]
    # The objects and binaries stay until the next run, for a look at what failed.
    objects = work / "objects"
    if not options.link_only:
        shutil.rmtree(objects, ignore_errors=True)
        objects.mkdir()
    sources = sorted(chosen)
    object_of = {source: objects / f"{index}.o" for index, source in enumerate(sources)}

    def compile_one(source: str) -> tuple[str, int, str]:
        argv = zig + retarget(chosen[source], source, object_of[source], python_include,
                              includes, build_dir)
        done = subprocess.run(argv, capture_output=True, text=True, env=env, cwd=build_dir)
        return source, done.returncode, done.stdout + done.stderr

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        for source, code, output in pool.map(compile_one, [] if options.link_only else sources):
            name = (Path(source).relative_to(ROOT).as_posix()
                    if Path(source).is_relative_to(ROOT) else source)
            if code != 0:
                failed.append(name)
                print(f"FAILED {name}\n{output}", flush=True)
            elif output.strip() and source not in third_party:
                print(f"{name}\n{output}", flush=True)
    ours = len(sources) - len(third_party)
    if not options.link_only:
        print(f"check-macos: {ours} files compiled for arm64-apple-macos11.0, "
              f"{len(failed)} failed ({time.monotonic() - started:.0f} s)")
    for name in failed:
        print(f"  {name}")
    if failed:
        return 1

    def objects_in(wanted: set[str]) -> list[Path]:
        return [object_of[s] for s in sources if targets[s] & wanted]

    problems = check_stubs()
    problems += link_network(zig, objects_in(NETWORK_TARGETS), objects / "libwox_network.dylib",
                            env, build_dir)
    problems += link_module(zig, objects_in(MODULE_TARGETS), objects / "shared.dylib", env,
                            build_dir)
    for problem in problems:
        print(f"FAILED {problem}", flush=True)
    print(f"check-macos: linked for {TARGET}, the network library against the stubs of "
          f"{STUBS.relative_to(ROOT).as_posix()} and the module with only the interpreter's "
          f"symbols left undefined: {len(problems)} problems ({time.monotonic() - started:.0f} s "
          f"in all)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
