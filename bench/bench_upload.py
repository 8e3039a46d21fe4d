"""Upload throughput and memory of check_drc against the curl command-line tool.

Both send the same six-part form with chunked transfer coding to a C sink on loopback that reads
and discards the body, over http and over TLS, paired run by run (the order alternates). Reports
each side's throughput, the median of the per-pair ratios, and the peak memory (VmHWM) of the
whole Python process that made the upload, for two file sizes, beside a bare interpreter's and
that of an interpreter that made a single GET with the distribution's libcurl.

    python bench/bench_upload.py [--size-mib 1024] [--runs 5] [--strict]

Targets: http >= 0.75 of curl, TLS >= 0.85 of curl, peak memory independent of the file's size,
and, for a module with its libcurl built in (WOX_BUNDLED_CURL, as in the wheel), peak memory
<= 20 MB. A module linked with the system's libcurl cannot stay under that floor's cost (see the
peer); its peak is reported beside the peer's. --strict exits with status 1 when one is missed.
"""

from __future__ import annotations

import argparse
import importlib.util
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import trustme

HERE = Path(__file__).resolve().parent
UPLOAD_PATH = "/api/drc/sdk/v2/upload"
KEY = "bench-key"
HTTP_TARGET, TLS_TARGET, MEMORY_TARGET_MB = 0.75, 0.85, 20.0
SMALL_MIB = 64

# The process's peak resident set (VmHWM): unlike ru_maxrss, it starts afresh at exec and so does
# not include the benchmark's own memory at the fork.
PEAK = "int(open('/proc/self/status').read().split('VmHWM:')[1].split()[0])"
CLIENT = f"""
import sys, time
import shared
path = sys.argv[1]
started = time.perf_counter()
shared.check_drc(path, "bench")
elapsed = time.perf_counter() - started
print(elapsed, {PEAK})
"""
BARE = f"print(0, {PEAK})"
IMPORT_ONLY = f"import shared; print(0, {PEAK})"
# The floor under any client built on the distribution's libcurl: an interpreter that has imported
# json (check_drc builds its result with json.loads) and ctypes, then made one GET with that
# libcurl alone. Less the same interpreter without the GET, it is what the system's libcurl, its
# dependencies and OpenSSL cost by themselves; the module's own libcurl build leaves most of that
# out.
JSON_CTYPES = f"import ctypes, ctypes.util, json; print(0, {PEAK})"
JSON_ONLY = f"import json; print(0, {PEAK})"
CURL_GET = f"""
import ctypes, ctypes.util, json, sys
curl = ctypes.CDLL(ctypes.util.find_library("curl"))
curl.curl_easy_init.restype = ctypes.c_void_p
curl.curl_easy_setopt.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
curl.curl_easy_perform.argtypes = [ctypes.c_void_p]
curl.curl_easy_cleanup.argtypes = [ctypes.c_void_p]
WRITEFUNCTION = ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                 ctypes.c_size_t, ctypes.c_void_p)
discard = WRITEFUNCTION(lambda data, size, count, user: size * count)
assert curl.curl_global_init(3) == 0
handle = curl.curl_easy_init()
curl.curl_easy_setopt(handle, 10002, sys.argv[1].encode())          # CURLOPT_URL
if len(sys.argv) > 2:
    curl.curl_easy_setopt(handle, 10065, sys.argv[2].encode())      # CURLOPT_CAINFO
curl.curl_easy_setopt(handle, 20011, ctypes.cast(discard, ctypes.c_void_p))  # WRITEFUNCTION
assert curl.curl_easy_perform(handle) == 0
curl.curl_easy_cleanup(handle)
print(0, {PEAK})
"""


def module_libcurl() -> str:
    """Which libcurl the installed module's network library uses: "system" or "built in"."""
    origin = importlib.util.find_spec("shared").origin
    library = Path(origin).parent / "shared.libs" / "libwox_network.so"
    out = subprocess.run(["readelf", "-d", str(library)], check=True, capture_output=True,
                         text=True)
    return "system" if re.search(r"\[libcurl\.so\.", out.stdout) else "built in"


def clean_env() -> dict[str, str]:
    env = dict(os.environ)
    for name in ("ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "SSL_CERT_FILE",
                 "SSL_CERT_DIR", "WOX_API_HOST", "WOX_API_KEY"):
        env.pop(name, None)
        env.pop(name.lower(), None)
    return env


def build_sink(work: Path) -> Path:
    sink = work / "upload_sink"
    subprocess.run(["cc", "-O2", "-o", str(sink), str(HERE / "upload_sink.c"), "-lssl",
                    "-lcrypto"], check=True)
    return sink


def write_file(path: Path, mib: int) -> None:
    block = os.urandom(1 << 20)
    with open(path, "wb") as out:
        for _ in range(mib):
            out.write(block)


class Sink:
    def __init__(self, binary: Path, work: Path, tls_pem: Path | None):
        port_file = work / f"sink-port-{'tls' if tls_pem else 'http'}"
        port_file.unlink(missing_ok=True)
        args = [str(binary), str(port_file)] + ([str(tls_pem)] if tls_pem else [])
        self.process = subprocess.Popen(args)
        deadline = time.monotonic() + 10
        while not port_file.exists():
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("the sink did not start")
            time.sleep(0.01)
        port = int(port_file.read_text())
        self.url = f"{'https' if tls_pem else 'http'}://127.0.0.1:{port}"

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait()


def run_curl(url: str, path: Path, ca: Path | None) -> float:
    command = ["curl", "-sS", "-o", "/dev/null", "-w", "%{time_total}", "-H", "Expect:",
               "-H", f"x-api-key: {KEY}", "-H", "Transfer-Encoding: chunked",
               "-F", "project_slug=bench", "-F", f"original_name={path.name}", "-F", "process=",
               "-F", "builtin_rule_names=[]", "-F", "custom_rules=[]",
               "-F", f"file=@{path};type=application/octet-stream", url + UPLOAD_PATH]
    if ca is not None:
        command[1:1] = ["--cacert", str(ca)]
    out = subprocess.run(command, check=True, capture_output=True, text=True, env=clean_env())
    return float(out.stdout)


def run_python(code: str, args: list[str], env: dict[str, str]) -> tuple[float, float]:
    """(seconds, peak resident MB) printed by a fresh interpreter."""
    out = subprocess.run([sys.executable, "-c", code, *args], check=True, capture_output=True,
                         text=True, env=env)
    seconds, peak_kib = out.stdout.split()
    return float(seconds), int(peak_kib) / 1024


def module_env(url: str, ca: Path | None) -> dict[str, str]:
    env = clean_env()
    env.update(WOX_API_HOST=url, WOX_API_KEY=KEY)
    if ca is not None:
        env["SSL_CERT_FILE"] = str(ca)
    return env


def measure(mode: str, sink: Sink, path: Path, ca: Path | None, runs: int) -> dict:
    size = path.stat().st_size
    env = module_env(sink.url, ca)
    ours, theirs, ratios, peaks = [], [], [], []
    for run in range(runs):
        pair = {}
        for side in (("curl", "ours") if run % 2 == 0 else ("ours", "curl")):
            if side == "curl":
                pair[side] = run_curl(sink.url, path, ca)
            else:
                pair[side], peak = run_python(CLIENT, [str(path)], env)
                peaks.append(peak)
        ours.append(size / pair["ours"] / 1e9)
        theirs.append(size / pair["curl"] / 1e9)
        ratios.append(pair["curl"] / pair["ours"])
        print(f"  {mode} run {run + 1}: curl {theirs[-1]:.2f} GB/s, check_drc {ours[-1]:.2f} GB/s,"
              f" ratio {ratios[-1]:.2f}, peak {peak:.1f} MB", flush=True)
    return {"ours": statistics.median(ours), "curl": statistics.median(theirs),
            "ratio": statistics.median(ratios), "peak": max(peaks)}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--strict", action="store_true", help="exit 1 when a target is missed")
    args = parser.parse_args()
    if shutil.which("curl") is None:
        print("the curl command-line tool is needed", file=sys.stderr)
        return 2

    libcurl = module_libcurl()
    work = Path(tempfile.mkdtemp(prefix="bench-upload-"))
    sinks: list[Sink] = []
    try:
        big, small, empty = work / "big.gds", work / "small.gds", work / "empty.gds"
        write_file(big, args.size_mib)
        write_file(small, SMALL_MIB)
        write_file(empty, 0)
        ca = trustme.CA()
        ca.issue_cert("127.0.0.1").private_key_and_cert_chain_pem.write_to_path(
            str(work / "server.pem"))
        ca.cert_pem.write_to_path(str(work / "ca.pem"))
        binary = build_sink(work)
        http = Sink(binary, work, None)
        sinks.append(http)
        tls = Sink(binary, work, work / "server.pem")
        sinks.append(tls)

        print(f"{args.size_mib} MiB upload, {args.runs} paired runs per mode; the module's "
              f"libcurl: {libcurl}")
        results = {"http": measure("http", http, big, None, args.runs),
                   "tls": measure("tls", tls, big, work / "ca.pem", args.runs)}
        _, bare = run_python(BARE, [], clean_env())
        _, json_only = run_python(JSON_ONLY, [], clean_env())
        _, json_ctypes = run_python(JSON_CTYPES, [], clean_env())
        _, curl_http = run_python(CURL_GET, [http.url + UPLOAD_PATH], clean_env())
        _, curl_tls = run_python(CURL_GET, [tls.url + UPLOAD_PATH, str(work / "ca.pem")],
                                 clean_env())
        floor = {"http": json_only + curl_http - json_ctypes,
                 "tls": json_only + curl_tls - json_ctypes}
        _, imported = run_python(IMPORT_ONLY, [], clean_env())
        _, empty_peak = run_python(CLIENT, [str(empty)], module_env(http.url, None))
        _, small_peak = run_python(CLIENT, [str(small)], module_env(http.url, None))
    finally:
        for sink in sinks:
            sink.stop()
        shutil.rmtree(work, ignore_errors=True)

    print()
    print(f"{'mode':<6}{'curl GB/s':>11}{'check_drc GB/s':>16}{'ratio':>8}{'target':>8}"
          f"{'peak MB':>9}")
    missed = []
    for mode, target in (("http", HTTP_TARGET), ("tls", TLS_TARGET)):
        r = results[mode]
        print(f"{mode:<6}{r['curl']:>11.2f}{r['ours']:>16.2f}{r['ratio']:>8.2f}{target:>8.2f}"
              f"{r['peak']:>9.1f}")
        if r["ratio"] < target:
            missed.append(f"{mode} ratio {r['ratio']:.2f} < {target}")
    peak = max(results["http"]["peak"], results["tls"]["peak"])
    growth = results["http"]["peak"] - small_peak
    print(f"peak memory over http: bare python {bare:.1f} MB, after import {imported:.1f} MB, "
          f"empty file {empty_peak:.1f} MB, {SMALL_MIB} MiB {small_peak:.1f} MB, "
          f"{args.size_mib} MiB {results['http']['peak']:.1f} MB (growth {growth:+.1f} MB); "
          f"over TLS {results['tls']['peak']:.1f} MB; target <= {MEMORY_TARGET_MB} MB "
          f"({'applies' if libcurl == 'built in' else 'for a built-in libcurl only'})")
    print(f"the system's libcurl alone (bare python {bare:.1f} MB, json imported "
          f"{json_only:.1f} MB, then one GET): http {floor['http']:.1f} MB, "
          f"TLS {floor['tls']:.1f} MB; check_drc's whole upload against it: "
          f"http {results['http']['peak'] - floor['http']:+.1f} MB, "
          f"TLS {results['tls']['peak'] - floor['tls']:+.1f} MB")
    if peak > MEMORY_TARGET_MB and libcurl == "built in":
        missed.append(f"peak memory {peak:.1f} MB > {MEMORY_TARGET_MB} MB")
    if growth > 1.0:
        missed.append(f"memory grows with the file: {small_peak:.1f} -> "
                      f"{results['http']['peak']:.1f} MB")
    for line in missed:
        print(f"MISSED: {line}")
    return 1 if missed and args.strict else 0


if __name__ == "__main__":
    sys.exit(main())
