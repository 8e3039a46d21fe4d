"""Upload throughput and memory of check_drc against its peers and its floor.

Every side sends the same six-part form with chunked transfer coding to a C sink on loopback that
reads and discards the body (bench/upload_sink.c), over http and over TLS:
- check_drc, in a fresh interpreter;
- the 4 KiB-read floor (bench/upload_floor.c): a second thread reads the file 4096 bytes at a
  time, the first sends 64 reads per write over http and 16 over TLS (a TLS record holds 16 KiB);
- Python `requests` streaming the form from a generator of 64 KiB chunks, in a fresh interpreter;
- the curl command-line tool, for reference.
The sides take turns in each run, the first side moving on by one each run. Over TLS every side
trusts the same one-certificate CA file (SSL_CERT_FILE for check_drc and the floor, SSL_CERT_DIR
cleared). Reports each side's median throughput, the median of the per-run ratios of check_drc's
throughput to each peer's, and the peak memory (VmHWM) of the whole Python process that made the
upload, for two file sizes, beside a bare interpreter's and that of an interpreter that made a
single GET with the distribution's libcurl.

    python bench/bench_upload.py [--size-mib 1024] [--runs 11] [--strict]

Eleven runs by default: on a 2-core machine one run's ratio to the floor scatters by about 0.09
(one standard deviation), and the median of five runs of one build ranged from 0.92 to 1.02.

Targets: http >= 0.95 of the floor, and >= 1.0 of requests when the floor is faster than
requests in this run (the floor moves most with the machine's state); TLS >= 0.95 of the floor;
peak memory independent of the file's size, and, for a module with its libcurl built in
(WOX_BUNDLED_CURL, as in the wheel), <= 20 MB. A module linked with the system's libcurl cannot
stay under that floor's cost (see the peer); its peak is reported beside the peer's. --strict
exits with status 1 when a target is missed.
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
FLOOR_TARGET, REQUESTS_TARGET, MEMORY_TARGET_MB = 0.95, 1.0, 20.0
SMALL_MIB = 64
# Reads of 4096 bytes sent per write by the floor: 256 KiB over http, 64 KiB over TLS.
FLOOR_PIECES = {"http": 64, "tls": 16}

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
# The same form as check_drc's, streamed by requests from a generator of 64 KiB chunks; requests
# sends a body of unknown length with chunked transfer coding.
REQUESTS = """
import os, sys, time
import requests
url, path, ca = sys.argv[1], sys.argv[2], sys.argv[3] or True
boundary = os.urandom(32).hex()
fields = {"project_slug": "bench", "original_name": os.path.basename(path), "process": "",
          "builtin_rule_names": "[]", "custom_rules": "[]"}
head = "".join(f'--{boundary}\\r\\nContent-Disposition: form-data; name="{name}"\\r\\n\\r\\n'
               f"{value}\\r\\n" for name, value in fields.items())
head += (f'--{boundary}\\r\\nContent-Disposition: form-data; name="file"; '
         f'filename="{os.path.basename(path)}"\\r\\n'
         "Content-Type: application/octet-stream\\r\\n\\r\\n")

def form():
    yield head.encode()
    with open(path, "rb") as file:
        while chunk := file.read(65536):
            yield chunk
    yield f"\\r\\n--{boundary}--\\r\\n".encode()

started = time.perf_counter()
with requests.Session() as session:
    session.trust_env = False
    answer = session.post(url, data=form(), verify=ca, headers={
        "x-api-key": "%s", "Content-Type": "multipart/form-data; boundary=" + boundary})
    answer.raise_for_status()
    answer.json()
print(time.perf_counter() - started)
""" % KEY
BARE = f"print(0, {PEAK})"
IMPORT_ONLY = f"import shared; print(0, {PEAK})"
# The floor under any client built on the distribution's libcurl: an interpreter that has
# imported ctypes, then made one GET with that libcurl alone. Less the same interpreter without the
# GET, it is what the system's libcurl, its dependencies and OpenSSL cost by themselves; the
# module's own libcurl build leaves most of that out.
CTYPES_ONLY = f"import ctypes, ctypes.util; print(0, {PEAK})"
CURL_GET = f"""
import ctypes, ctypes.util, sys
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


def build(work: Path, source: str, *libraries: str) -> Path:
    binary = work / Path(source).stem
    subprocess.run(["cc", "-O2", "-o", str(binary), str(HERE / source), *libraries], check=True)
    return binary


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


def run_floor(binary: Path, url: str, path: Path, ca: Path | None, pieces: int) -> float:
    host, port = url.split("//")[1].split(":")
    env = clean_env()
    if ca is not None:
        env["SSL_CERT_FILE"] = str(ca)
    command = [str(binary), host, port, str(path), str(pieces)] + (["tls"] if ca else [])
    out = subprocess.run(command, check=True, capture_output=True, text=True, env=env)
    return float(out.stdout)


def run_requests(url: str, path: Path, ca: Path | None) -> float:
    out = subprocess.run([sys.executable, "-c", REQUESTS, url + UPLOAD_PATH, str(path),
                          str(ca or "")], check=True, capture_output=True, text=True,
                         env=clean_env())
    return float(out.stdout)


PEERS = ("floor", "requests", "curl")


def measure(mode: str, sink: Sink, path: Path, ca: Path | None, floor: Path, runs: int) -> dict:
    """Each side's median GB/s, the median of check_drc's per-run ratios to each peer, the peak."""
    size = path.stat().st_size
    env = module_env(sink.url, ca)
    sides = ("check_drc", *PEERS)
    rates: dict[str, list[float]] = {side: [] for side in sides}
    ratios: dict[str, list[float]] = {peer: [] for peer in PEERS}
    peaks = []
    for run in range(runs):
        seconds = {}
        for turn in range(len(sides)):
            side = sides[(run + turn) % len(sides)]
            if side == "check_drc":
                seconds[side], peak = run_python(CLIENT, [str(path)], env)
                peaks.append(peak)
            elif side == "floor":
                seconds[side] = run_floor(floor, sink.url, path, ca, FLOOR_PIECES[mode])
            elif side == "requests":
                seconds[side] = run_requests(sink.url, path, ca)
            else:
                seconds[side] = run_curl(sink.url, path, ca)
        for side in sides:
            rates[side].append(size / seconds[side] / 1e9)
        for peer in PEERS:
            ratios[peer].append(seconds[peer] / seconds["check_drc"])
        print(f"  {mode} run {run + 1}: " + ", ".join(
            f"{side} {rates[side][-1]:.2f} GB/s" for side in sides) + ", ratios " + ", ".join(
            f"{ratios[peer][-1]:.2f}" for peer in PEERS) + f", peak {peaks[-1]:.1f} MB",
            flush=True)
    return {"rate": {side: statistics.median(rates[side]) for side in sides},
            "ratio": {peer: statistics.median(ratios[peer]) for peer in PEERS},
            "peak": max(peaks)}


def targets(mode: str, result: dict) -> dict[str, float]:
    """The peers with a target in this mode and run, and the ratio each must reach."""
    wanted = {"floor": FLOOR_TARGET}
    if mode == "http" and result["rate"]["floor"] > result["rate"]["requests"]:
        wanted["requests"] = REQUESTS_TARGET
    return wanted


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=11)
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
        sink_binary = build(work, "upload_sink.c", "-lssl", "-lcrypto")
        floor_binary = build(work, "upload_floor.c", "-lssl", "-lcrypto", "-lpthread")
        http = Sink(sink_binary, work, None)
        sinks.append(http)
        tls = Sink(sink_binary, work, work / "server.pem")
        sinks.append(tls)

        print(f"{args.size_mib} MiB upload, {args.runs} runs per mode; the module's "
              f"libcurl: {libcurl}")
        results = {"http": measure("http", http, big, None, floor_binary, args.runs),
                   "tls": measure("tls", tls, big, work / "ca.pem", floor_binary, args.runs)}
        _, bare = run_python(BARE, [], clean_env())
        _, ctypes_only = run_python(CTYPES_ONLY, [], clean_env())
        _, curl_http = run_python(CURL_GET, [http.url + UPLOAD_PATH], clean_env())
        _, curl_tls = run_python(CURL_GET, [tls.url + UPLOAD_PATH, str(work / "ca.pem")],
                                 clean_env())
        memory_floor = {"http": bare + curl_http - ctypes_only,
                        "tls": bare + curl_tls - ctypes_only}
        _, imported = run_python(IMPORT_ONLY, [], clean_env())
        _, empty_peak = run_python(CLIENT, [str(empty)], module_env(http.url, None))
        _, small_peak = run_python(CLIENT, [str(small)], module_env(http.url, None))
    finally:
        for sink in sinks:
            sink.stop()
        shutil.rmtree(work, ignore_errors=True)

    print()
    print(f"{'mode':<6}{'check_drc GB/s':>16}{'peer':>10}{'peer GB/s':>11}{'ratio':>8}"
          f"{'target':>9}")
    missed = []
    for mode in ("http", "tls"):
        r = results[mode]
        wanted = targets(mode, r)
        for peer in PEERS:
            target = f">= {wanted[peer]:.2f}" if peer in wanted else "-"
            print(f"{mode:<6}{r['rate']['check_drc']:>16.2f}{peer:>10}{r['rate'][peer]:>11.2f}"
                  f"{r['ratio'][peer]:>8.2f}{target:>9}")
            if peer in wanted and r["ratio"][peer] < wanted[peer]:
                missed.append(f"{mode} ratio to {peer} {r['ratio'][peer]:.2f} < {wanted[peer]}")
    if "requests" not in targets("http", results["http"]):
        print("(requests outran the floor over http in this run: no target against it)")
    peak = max(results["http"]["peak"], results["tls"]["peak"])
    growth = results["http"]["peak"] - small_peak
    print(f"peak memory over http: bare python {bare:.1f} MB, after import {imported:.1f} MB, "
          f"empty file {empty_peak:.1f} MB, {SMALL_MIB} MiB {small_peak:.1f} MB, "
          f"{args.size_mib} MiB {results['http']['peak']:.1f} MB (growth {growth:+.1f} MB); "
          f"over TLS {results['tls']['peak']:.1f} MB; target <= {MEMORY_TARGET_MB} MB "
          f"({'applies' if libcurl == 'built in' else 'for a built-in libcurl only'})")
    print(f"the system's libcurl alone (bare python {bare:.1f} MB, then one GET): "
          f"http {memory_floor['http']:.1f} MB, "
          f"TLS {memory_floor['tls']:.1f} MB; check_drc's whole upload against it: "
          f"http {results['http']['peak'] - memory_floor['http']:+.1f} MB, "
          f"TLS {results['tls']['peak'] - memory_floor['tls']:+.1f} MB")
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
