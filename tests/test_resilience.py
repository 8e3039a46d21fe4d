"""What a Python process does around a native call: threads writing os.environ, Ctrl-C, the
interpreter ending with daemon threads inside a call, absurd sequence lengths, a tight address
space. A crash or a hang is the fault here, so most cases run in a child interpreter."""

from __future__ import annotations

import concurrent.futures
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import textwrap
import time

import pytest

import shared
from http_server import LoopbackServer, Reply, ScriptedServer
from transport_fixtures import (LocalAuthority, build_shared_object,
                                environment_without_network_variables)


def run_child(script: str, env: dict[str, str] | None = None, timeout: float = 60):
    """Runs the script in a child interpreter that imports the module as this one does."""
    child_env = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p),
                 **(env or {})}
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True,
                          text=True, env=child_env, timeout=timeout)


# A port on which nothing listens: connections are refused at once.
REFUSED = "http://127.0.0.1:9"


# ---------------------------------------------------------------------------------------------
# Other threads writing the environment

ENVIRONMENT_CHURN = """
    import os, threading, time, shared
    stop = time.monotonic() + 1.5

    def call(function):
        while time.monotonic() < stop:
            try:
                function()
            except ValueError:
                pass

    def churn():
        i = 0
        while time.monotonic() < stop:
            os.environ[f"WOX_CHURN_{i % 64}"] = "x" * (i % 500)
            os.environ.pop(f"WOX_CHURN_{(i + 32) % 64}", None)
            os.environ["NO_PROXY"] = "example.invalid," * (i % 20)
            i += 1

    calls = [lambda: shared.validate_access("generic", ""),
             lambda: shared.check_drc("/nonexistent.gds", "proj"),
             lambda: shared.validate_access("generic", "")]
    threads = [threading.Thread(target=call, args=(f,)) for f in calls]
    threads.append(threading.Thread(target=churn))
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print("done")
"""


@pytest.mark.parametrize("run", range(3))
def test_calls_survive_threads_writing_the_environment(run):
    out = run_child(ENVIRONMENT_CHURN, {"WOX_API_HOST": REFUSED, "WOX_API_KEY": "key-1"})
    assert (out.returncode, out.stdout, out.stderr) == (0, "done\n", "")


class SilentServer(LoopbackServer):
    """Accepts and then neither reads nor answers until closed."""

    def _serve(self, conn: socket.socket) -> None:
        with conn:
            self._closing.wait(60)


class SinkServer(LoopbackServer):
    """Reads everything it is sent and never answers."""

    def _serve(self, conn: socket.socket) -> None:
        with conn:
            try:
                while not self._closing.is_set() and conn.recv(1 << 20):
                    pass
            except OSError:
                pass


# ---------------------------------------------------------------------------------------------
# Interpreter exit with a daemon thread inside a call

DAEMON_AT_EXIT = """
    IMPORT_SSL
    import threading, time, shared

    def loop():
        while True:
            try:
                CALL
            except ValueError:
                pass

    threading.Thread(target=loop, daemon=True).start()
    time.sleep(DELAY)
    print("main done")
"""

# Enough runs to see a fault that shows in 2% of exits with 95% likelihood.
EXIT_RUNS = 150


@pytest.fixture(scope="module")
def exit_servers(tmp_path_factory):
    """A TLS server that answers every key check, a sink that reads uploads, and their CA."""
    authority = LocalAuthority(tmp_path_factory.mktemp("exit-ca"))
    tls = ScriptedServer(Reply(200, b'{"user": {"id": 1}}'), tls=authority.server_context())
    sink = SinkServer()
    yield {"tls": tls.url, "sink": sink.url, "refused": REFUSED, "ca_file": authority.ca_file}
    tls.close()
    sink.close()


@pytest.mark.parametrize(("call", "host"), [
    ('shared.check_drc({gds!r}, "proj", "key")', "refused"),
    ('shared.validate_access("generic", "key")', "refused"),
    ('shared.validate_access("generic", "key")', "tls"),
    ('shared.check_drc({gds!r}, "proj", "key")', "sink"),
], ids=["check_drc_refused", "validate_access_refused", "validate_access_tls", "upload"])
def test_interpreter_exits_cleanly_with_a_daemon_thread_inside_a_call(call, host, exit_servers,
                                                                      tmp_path):
    gds = tmp_path / "chip.gds"
    gds.write_bytes(os.urandom(1 << 20))
    env = {**environment_without_network_variables(), "WOX_API_HOST": exit_servers[host],
           "SSL_CERT_FILE": str(exit_servers["ca_file"]),
           "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
    generator = random.Random(host)

    def exit_once(run: int):
        # Half the runs import ssl first, so that Python has set OpenSSL up before the module.
        script = (DAEMON_AT_EXIT.replace("IMPORT_SSL", "import ssl" if run % 2 else "")
                  .replace("CALL", call.format(gds=str(gds)))
                  .replace("DELAY", f"{generator.uniform(0.05, 0.3):.3f}"))
        out = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True,
                             text=True, env=env, timeout=60)
        return run, out.returncode, out.stdout, out.stderr

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        outcomes = list(pool.map(exit_once, range(EXIT_RUNS)))
    failed = [outcome for outcome in outcomes if outcome[1:] != (0, "main done\n", "")]
    assert not failed, f"{len(failed)} of {EXIT_RUNS} exits failed, e.g. {failed[:3]}"


# A daemon thread ended inside Python code that the module runs (here a coordinate's __float__):
# the unwinding crosses the module's frames without the interpreter lock, and must not drop the
# references they hold. The ring lives only in the call by then, so dropping it frees a list.
DAEMON_ENDED_IN_A_CONVERSION = """
    import threading, time, shared

    class Coordinate:
        def __init__(self, polygon):
            self.polygon = polygon

        def __float__(self):
            self.polygon.clear()
            while True:
                pass

    def draw():
        polygon = []
        polygon.append([(Coordinate(polygon), 0.0), (1.0, 1.0), (0.0, 1.0)])
        shared.generate_svg_from_polygons([polygon])

    threading.Thread(target=draw, daemon=True).start()
    time.sleep(DELAY)
    print("main done")
"""


def test_interpreter_exits_cleanly_with_a_daemon_thread_inside_a_conversion():
    # About half the exits crashed when the unwinding dropped the references.
    def exit_once(run: int):
        script = DAEMON_ENDED_IN_A_CONVERSION.replace("DELAY", f"{0.05 + run * 0.01:.2f}")
        out = run_child(script, timeout=60)
        return run, out.returncode, out.stdout, out.stderr

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        outcomes = list(pool.map(exit_once, range(20)))
    failed = [outcome for outcome in outcomes if outcome[1:] != (0, "main done\n", "")]
    assert not failed, f"{len(failed)} of 20 exits failed, e.g. {failed[:3]}"


# A thread's own state in OpenSSL is freed by a destructor when the thread ends. A daemon thread
# ends while the interpreter finalises, so that destructor can run while OpenSSL's exit handler
# frees what it refers to: a crash at exit. A call must leave no such state behind.
#
# The shim counts those destructors on the calling thread: it wraps each one OpenSSL registers with
# pthread_key_create (glibc calls a key's destructor only for a thread that holds a value under the
# key). Where OpenSSL is built into the network library, so is the C++ runtime, whose std::thread
# registers a destructor of its own there: it runs on the loop's worker thread as that ends.
OPENSSL_THREAD_EXIT_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

typedef void (*Destructor)(void*);
static Destructor originals[4];
static atomic_int used;
static atomic_int runs;
static atomic_long run_threads[64];

static void record_run(void) {
  int run = atomic_fetch_add(&runs, 1);
  if (run < 64) atomic_store(&run_threads[run], syscall(SYS_gettid));
}

#define SLOT(i) \
  static void slot##i(void* value) { record_run(); originals[i](value); }
SLOT(0) SLOT(1) SLOT(2) SLOT(3)
static const Destructor slots[4] = {slot0, slot1, slot2, slot3};

static int from_openssl(Destructor destructor) {
  Dl_info info;
  return dladdr((void*)destructor, &info) && info.dli_fname &&
         (strstr(info.dli_fname, "libcrypto") || strstr(info.dli_fname, "wox_network"));
}

int pthread_key_create(pthread_key_t* key, Destructor destructor) {
  static int (*real)(pthread_key_t*, Destructor);
  if (!real) real = (int (*)(pthread_key_t*, Destructor))dlsym(RTLD_NEXT, "pthread_key_create");
  if (destructor && from_openssl(destructor)) {
    int slot = atomic_fetch_add(&used, 1);
    if (slot < 4) {
      originals[slot] = destructor;
      destructor = slots[slot];
    }
  }
  return real(key, destructor);
}

int openssl_keys(void) { return atomic_load(&used); }
int openssl_thread_exits_on(long thread) {
  int count = 0, recorded = atomic_load(&runs);
  for (int run = 0; run < recorded && run < 64; ++run) {
    count += atomic_load(&run_threads[run]) == thread;
  }
  return count;
}
"""

THREAD_THEN_COUNT = """
    import ctypes, os, threading, time
    IMPORTS

    def run():
        try:
            CALL
        except ValueError:
            pass

    thread = threading.Thread(target=run)
    thread.start()
    task = f"/proc/self/task/{thread.native_id}"
    thread.join()
    # join returns before the thread's key destructors have run: wait for the thread to be gone.
    deadline = time.monotonic() + 10
    while os.path.exists(task) and time.monotonic() < deadline:
        time.sleep(0.005)
    shim = ctypes.CDLL(None)
    shim.openssl_thread_exits_on.argtypes = [ctypes.c_long]
    print(shim.openssl_keys() > 0, shim.openssl_thread_exits_on(thread.native_id))
"""


@pytest.fixture(scope="module")
def openssl_thread_exit_shim(tmp_path_factory):
    return build_shared_object(OPENSSL_THREAD_EXIT_SHIM,
                               tmp_path_factory.mktemp("shim") / "shim.so", "-O1", "-ldl")


@pytest.mark.skipif(sys.platform != "linux", reason="the shim interposes glibc's pthread_key_create")
@pytest.mark.parametrize(("imports", "call", "host", "exits"), [
    ("import shared", 'shared.check_drc({gds!r}, "proj", "key")', "refused", 0),
    ("import shared", 'shared.validate_access("generic", "key")', "tls", 0),
    ("import ssl, shared", 'shared.validate_access("generic", "key")', "tls", 0),
    # The shim's own check: Python's ssl module does leave state on its thread.
    ("import ssl, shared", "ssl.create_default_context(cafile={ca!r})", "tls", 1),
], ids=["check_drc_refused", "validate_access_tls", "validate_access_tls_after_ssl",
        "python_ssl_control"])
def test_a_call_leaves_no_openssl_state_on_its_thread(imports, call, host, exits, exit_servers,
                                                     openssl_thread_exit_shim, tmp_path):
    gds = tmp_path / "chip.gds"
    gds.write_bytes(os.urandom(1 << 16))
    script = (THREAD_THEN_COUNT.replace("IMPORTS", imports)
              .replace("CALL", call.format(gds=str(gds), ca=str(exit_servers["ca_file"]))))
    env = {**environment_without_network_variables(), "WOX_API_HOST": exit_servers[host],
           "SSL_CERT_FILE": str(exit_servers["ca_file"]),
           # after any runtime that must come first, such as a sanitizer's
           "LD_PRELOAD": " ".join(filter(None, [os.environ.get("LD_PRELOAD"),
                                                 str(openssl_thread_exit_shim)])),
           "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True,
                         text=True, env=env, timeout=60)
    assert (out.returncode, out.stderr) == (0, "")
    keys_seen, thread_exits = out.stdout.split()
    assert keys_seen == "True"
    assert (int(thread_exits) > 0) == bool(exits)


# ---------------------------------------------------------------------------------------------
# Ctrl-C

INTERRUPTED = """
    import os, signal, sys, threading, time, shared

    def interrupt():
        time.sleep(0.5)
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt, daemon=True).start()
    started = time.monotonic()
    try:
        CALL
    except KeyboardInterrupt:
        print(f"KeyboardInterrupt after {time.monotonic() - started:.2f}")
    else:
        print("returned")
"""


@pytest.fixture
def fifo_with_silent_writer(tmp_path):
    path = tmp_path / "layout.fifo"
    os.mkfifo(path)
    writer = os.open(path, os.O_RDWR)  # a writer that never writes
    yield path
    os.close(writer)


def sparse_file(tmp_path, size: int):
    path = tmp_path / "large.gds"
    with open(path, "wb") as f:
        f.truncate(size)
    return path


SCENARIOS = {
    # name: (server, call with {path} filled in by the test)
    "validate_access_silent_server": (SilentServer, 'shared.validate_access("generic", "k")'),
    "check_drc_silent_server": (SilentServer, 'shared.check_drc({path!r}, "proj", "k")'),
    "check_drc_server_stops_reading": (SilentServer, 'shared.check_drc({large!r}, "proj", "k")'),
    "check_drc_body_stalls": (
        lambda: ScriptedServer(Reply(201, b"x" * 100, stall_after=1)),
        'shared.check_drc({path!r}, "proj", "k")'),
    "check_drc_endless_file": (SinkServer, 'shared.check_drc("/dev/zero", "proj", "k")'),
    "check_drc_fifo_without_writer": (SilentServer, 'shared.check_drc({fifo!r}, "proj", "k")'),
    "check_drc_fifo_writer_silent": (SinkServer, 'shared.check_drc({silent!r}, "proj", "k")'),
    # Trust roots that take far longer to read than the test waits.
    "validate_access_reading_trust_roots": (
        SilentServer, 'os.environ["SSL_CERT_DIR"] = {trust!r}; shared.validate_access("g", "k")'),
    "check_drc_reading_trust_roots": (
        SilentServer, 'os.environ["SSL_CERT_DIR"] = {trust!r}; shared.check_drc({path!r}, "p", "k")'),
}


def slow_trust_directory(tmp_path):
    """A directory of trust roots that takes tens of seconds to read: many links to one sparse
    file of the largest size read (64 MiB of zeros, no certificate)."""
    directory = tmp_path / "trust"
    directory.mkdir()
    zeros = tmp_path / "zeros.pem"
    with open(zeros, "wb") as f:
        f.truncate(64 * 1024 * 1024)
    for n in range(400):
        (directory / f"{n:03}.pem").symlink_to(zeros)
    return directory


@pytest.mark.parametrize("scenario", list(SCENARIOS))
def test_ctrl_c_ends_a_call_promptly(scenario, tmp_path, fifo_with_silent_writer):
    make_server, call = SCENARIOS[scenario]
    path = tmp_path / "chip.gds"
    path.write_bytes(b"GDS")
    fifo = tmp_path / "nobody.fifo"
    os.mkfifo(fifo)
    call = call.format(path=str(path), large=str(sparse_file(tmp_path, 200 * 1024 * 1024)),
                       fifo=str(fifo), silent=str(fifo_with_silent_writer),
                       trust=str(slow_trust_directory(tmp_path)))
    server = make_server()
    try:
        out = run_child(INTERRUPTED.replace("CALL", call), {"WOX_API_HOST": server.url},
                        timeout=30)
    finally:
        server.close()
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("KeyboardInterrupt after "), out.stdout + out.stderr
    # The signal comes after half a second; the call ends within about half a second of it.
    assert float(out.stdout.split()[-1]) < 1.5, out.stdout


FIFO_INTERRUPTED = """
    import os, signal, sys, threading, time, shared
    sys.path.insert(0, TESTS)
    from drc_fixtures import native_threads

    before = native_threads()
    threading.Timer(0.2, lambda: PATH_CHANGE).start()
    # To the main thread: a worker that took the signal would leave its wait by itself.
    threading.Timer(0.5, signal.pthread_kill, (threading.main_thread().ident, signal.SIGINT)).start()
    try:
        shared.check_drc(FIFO, "proj", "k")
    except KeyboardInterrupt:
        pass
    time.sleep(0.3)
    print(native_threads() - before)
"""


# What happens to the FIFO's path while the call waits for its writer.
PATH_CHANGES = {
    "kept": "None",
    "unlinked": "os.unlink(FIFO)",
    "replaced_by_a_file": "os.replace(FIFO + '.new', FIFO)",
    "replaced_by_another_fifo": "os.replace(FIFO + '.fifo', FIFO)",
}


@pytest.mark.parametrize("change", list(PATH_CHANGES))
def test_ctrl_c_in_a_fifo_wait_leaves_no_thread_behind(tmp_path, change):
    # The worker blocked in the FIFO's open is woken again, so the call's worker ends with it,
    # even once the path names another file or nothing.
    if change != "kept" and not sys.platform.startswith("linux"):
        pytest.skip("the FIFO is held by a descriptor only on Linux")
    fifo = tmp_path / "nobody.fifo"
    os.mkfifo(fifo)
    (tmp_path / "nobody.fifo.new").write_bytes(b"GDS")
    os.mkfifo(tmp_path / "nobody.fifo.fifo")
    script = (FIFO_INTERRUPTED.replace("TESTS", repr(os.path.dirname(__file__)))
              .replace("PATH_CHANGE", PATH_CHANGES[change])
              .replace("FIFO", repr(str(fifo))))
    with SilentServer() as server:
        out = run_child(script, {"WOX_API_HOST": server.url}, timeout=30)
    assert (out.returncode, out.stdout, out.stderr) == (0, "0\n", "")


def test_a_signal_handler_that_does_not_raise_lets_the_call_go_on():
    with ScriptedServer(Reply(200, b'["late"]', delay=1.0)) as server:
        script = INTERRUPTED.replace(
            "started = time.monotonic()",
            "signal.signal(signal.SIGINT, lambda *a: print('handled'))\n"
            "    started = time.monotonic()").replace(
            "CALL", 'print(shared.validate_access("generic", "k"))')
        out = run_child(script, {"WOX_API_HOST": server.url}, timeout=30)
    assert (out.returncode, out.stdout, out.stderr) == (0, "handled\n['late']\nreturned\n", "")


# ---------------------------------------------------------------------------------------------
# A fork while other threads are inside calls

FORKED_WHILE_BUSY = """
    import multiprocessing, os, sys, threading, time, warnings, shared
    warnings.simplefilter("ignore", DeprecationWarning)  # fork() with threads running

    def call():
        try:
            shared.validate_access("generic", "k")
        except ValueError:
            pass

    def busy():
        while True:
            call()

    for _ in range(6):
        threading.Thread(target=busy, daemon=True).start()
    time.sleep(0.2)
    hangs = failures = 0
    slowest_exit = 0.0
    for _ in range(FORKS):
        started = time.monotonic()
        if STYLE == "multiprocessing":  # its children leave through os._exit
            child = multiprocessing.get_context("fork").Process(target=call)
            child.start()
            child.join(LIMIT)
            if child.is_alive():
                child.kill()
                child.join()
                hangs += 1
            failures += child.exitcode not in (0, -9)
        else:
            exiting, exited = os.pipe()
            pid = os.fork()
            if pid == 0:
                call()
                os.write(exited, str(time.monotonic()).encode())
                sys.exit(0)  # the interpreter's and the C library's exit handlers run
            os.close(exited)
            while not (reaped := os.waitpid(pid, os.WNOHANG))[0]:
                if time.monotonic() - started > LIMIT:
                    os.kill(pid, 9)
                    os.waitpid(pid, 0)
                    hangs += 1
                    break
                time.sleep(0.002)
            else:
                failures += reaped[1] != 0
                slowest_exit = max(slowest_exit, time.monotonic() - float(os.read(exiting, 64)))
            os.close(exiting)
    print(hangs, failures, f"{slowest_exit:.2f}")
"""


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork()")
@pytest.mark.parametrize("style", ["os.fork", "multiprocessing"])
def test_a_child_forked_while_calls_run_makes_its_call_and_exits_at_once(style):
    # The child inherits the module's locks as other threads held them, and the count of their
    # calls: it must neither wait for a lock nobody will release nor, at exit, for those calls.
    script = (FORKED_WHILE_BUSY.replace("FORKS", "25").replace("LIMIT", "5")
              .replace("STYLE", repr(style)))
    out = run_child(script, {"WOX_API_HOST": REFUSED}, timeout=200)
    assert out.returncode == 0, out.stderr
    hangs, failures, slowest_exit = out.stdout.split()
    assert (hangs, failures) == ("0", "0")
    # An exit that waited for the parent's calls would take the full drain of 2 s.
    assert float(slowest_exit) < 1.5, out.stdout


# ---------------------------------------------------------------------------------------------
# The network library cannot be loaded at the first call

# Opens descriptors until none is left, holding them in `held`.
HOLD_EVERY_DESCRIPTOR = """
    held = []
    try:
        while True:
            held.append(os.open(os.devnull, os.O_RDONLY))
    except OSError:
        pass
"""

NO_DESCRIPTORS_AT_FIRST_CALL = """
    import errno, os, shared
""" + HOLD_EVERY_DESCRIPTOR + """
    for _ in range(2):
        try:
            shared.validate_access("generic", "k")
        except OSError as error:
            print(type(error).__name__, errno.errorcode.get(error.errno), "libwox_network" in str(error))
    for fd in held:
        os.close(fd)
    try:
        shared.validate_access("generic", "k")
    except ValueError as error:
        print("then", str(error).split(": ", 1)[0])
"""


def test_a_failed_load_is_an_os_error_and_the_next_call_tries_again():
    out = run_child(NO_DESCRIPTORS_AT_FIRST_CALL, {"WOX_API_HOST": REFUSED})
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [
        "OSError EMFILE True",
        "OSError EMFILE True",
        f"then Error authenticating user against '{REFUSED}'",
    ]


# Once loaded, a call with no descriptor left for its connection's socket says so. How many
# descriptors a call needs before its socket is the library's business, so the call is made with
# none, one, two ... free, until it gets as far as the refused connection.
NO_DESCRIPTOR_FOR_THE_SOCKET = """
    import os, shared
    def attempt():
        try:
            shared.validate_access("generic", "k")
        except ValueError as error:
            return str(error).split("': ", 1)[1]
    attempt()  # the network library is loaded
""" + HOLD_EVERY_DESCRIPTOR + """
    seen = []
    while held and (not seen or "Too many open files" in seen[-1]):
        seen.append(attempt())
        os.close(held.pop())
    print(seen[-2])
    print(seen[-1])
"""


def test_a_call_without_a_descriptor_for_its_socket_says_so():
    out = run_child(NO_DESCRIPTOR_FOR_THE_SOCKET, {"WOX_API_HOST": REFUSED})
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [
        "Failed to connect to 127.0.0.1 port 9: no socket could be opened: Too many open files",
        "Failed to connect to 127.0.0.1 port 9: Connection refused",
    ]


# ---------------------------------------------------------------------------------------------
# Lengths that cannot be reserved


class Endless(list):
    """A list that claims more items than memory can hold."""

    def __len__(self):
        return sys.maxsize


@pytest.mark.parametrize(("call", "exception", "message"), [
    (lambda: shared.generate_svg_from_polygons(range(10**12)), TypeError,
     "argument 'polygons': 'int' object cannot be cast as 'Sequence'"),
    (lambda: shared.generate_svg_from_polygons([[range(10**12)]]), TypeError,
     "argument 'polygons': 'int' object cannot be cast as 'Sequence'"),
    (lambda: shared.check_drc("/nonexistent.gds", "p", "k", builtin_rule_names=range(10**12)),
     TypeError, "argument 'builtin_rule_names': 'int' object cannot be cast as 'str'"),
], ids=["polygons", "ring", "rule_names"])
def test_an_absurd_length_is_only_a_hint(call, exception, message):
    with pytest.raises(exception) as info:
        call()
    assert str(info.value) == message


def test_a_list_claiming_an_absurd_length_converts_its_real_items():
    svg = shared.generate_svg_from_polygons(Endless([Endless([Endless([(0, 0), (1, 0), (1, 1)])])]))
    assert svg == shared.generate_svg_from_polygons([[[(0, 0), (1, 0), (1, 1)]]])


# ---------------------------------------------------------------------------------------------
# A tight address space

TIGHT_ADDRESS_SPACE = """
    import os, resource, sys, shared

    def address_space():
        for line in open("/proc/self/status"):
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

    def descriptors():
        return len(os.listdir("/proc/self/fd"))

    try:
        shared.validate_access("generic", "k")  # loads the network library with no limit
    except ValueError:
        pass
    before = descriptors()
    limit = address_space() + int(sys.argv[1]) * 1024 * 1024
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
    outcomes = []
    for _ in range(3):
        try:
            outcomes.append("ok" if shared.validate_access("generic", "k") else "empty")
        except MemoryError:
            outcomes.append("MemoryError")
        except ValueError as error:
            outcomes.append("ValueError: " + str(error).rsplit(": ", 1)[-1])
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print(" | ".join(outcomes))
    print(descriptors() - before)
"""


def under_address_sanitizer() -> bool:
    """Whether AddressSanitizer's runtime is mapped into this process (Linux only)."""
    with open("/proc/self/maps", encoding="utf-8") as maps:
        return any("asan" in line.rsplit("/", 1)[-1] for line in maps if "/" in line)


# Only Linux has /proc, and macOS does not enforce RLIMIT_AS at all.
@pytest.mark.skipif(sys.platform != "linux",
                    reason="reads Linux's /proc/self/status and /proc/self/fd; RLIMIT_AS is Linux's")
def test_running_out_of_memory_is_a_memory_error_and_leaks_nothing():
    if under_address_sanitizer():
        pytest.skip("AddressSanitizer reserves terabytes of shadow memory: no address-space limit "
                    "can leave it room")
    body = b'"' + b"x" * (15 * 1024 * 1024) + b'"'
    seen = set()
    with ScriptedServer(Reply(200, body)) as server:
        for headroom_mib in (8, 12, 24, 40, 96):
            out = subprocess.run(
                [sys.executable, "-c", textwrap.dedent(TIGHT_ADDRESS_SPACE), str(headroom_mib)],
                capture_output=True, text=True, timeout=60,
                env={**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p),
                     "WOX_API_HOST": server.url})
            assert out.returncode == 0, out.stderr
            outcomes, leaked = out.stdout.splitlines()
            assert leaked == "0", f"{headroom_mib} MiB: {leaked} descriptors left open"
            seen.update(outcomes.split(" | "))
    # Success, or the interpreter's MemoryError, or a failed body read: never the internal fault.
    assert seen <= {"ok", "MemoryError", "ValueError: out of memory"}, seen
    assert "ok" in seen


# ---------------------------------------------------------------------------------------------
# A resolver that never answers: the time limit, Ctrl-C and the process's exit still hold, and
# blocked lookups do not pile up. The child gets a resolv.conf of its own naming a silent server,
# in a mount namespace of its own, so the machine's file is never touched.

SILENT_NAME = "silent.wox.example"


@pytest.fixture
def silent_resolver(tmp_path):
    if sys.platform != "linux" or os.geteuid() != 0 or not shutil.which("unshare"):
        pytest.skip("needs Linux, root and unshare for a private resolv.conf")
    # An address of its own, so that runs at the same time do not meet on port 53.
    address = f"127.{random.randint(1, 254)}.{random.randint(1, 254)}.{random.randint(2, 254)}"
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as listener:
        listener.bind((address, 53))  # queries queue up unread: no answer ever comes
        conf = tmp_path / "resolv.conf"
        conf.write_text(f"nameserver {address}\noptions timeout:20 attempts:1\n")
        yield conf


def run_with_resolver(conf, script: str, env: dict[str, str], timeout: float = 60):
    command = ["unshare", "--mount", "sh", "-c", 'mount --bind "$0" /etc/resolv.conf && exec "$@"',
               str(conf), sys.executable, "-c", textwrap.dedent(script)]
    child_env = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p), **env}
    return subprocess.run(command, capture_output=True, text=True, env=child_env, timeout=timeout)


LIMIT_WHILE_RESOLVING = """
    import time, shared
    started = time.monotonic()
    try:
        shared.validate_access("generic", "k")
    except ValueError as error:
        print(f"{time.monotonic() - started:.3f}")
        print(error)
"""


def test_the_time_limit_holds_while_a_name_does_not_resolve(silent_resolver):
    host = f"http://{SILENT_NAME}"
    out = run_with_resolver(silent_resolver, LIMIT_WHILE_RESOLVING, {"WOX_API_HOST": host})
    assert out.returncode == 0, out.stderr
    elapsed, message = out.stdout.splitlines()
    match = re.fullmatch(f"Error authenticating user against '{re.escape(host)}': "
                         r"Operation timed out after (\d+) milliseconds with 0 bytes received",
                         message)
    assert match, message
    assert 9.95 <= float(elapsed) < 11.0
    # The figure is the call's own, up to the loading of the library and the roots before it.
    assert abs(int(match[1]) / 1000 - float(elapsed)) < 0.5


INTERRUPTED_WHILE_RESOLVING = """
    import signal, threading, time, shared
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    threading.Timer(1.0, interrupt).start()
    try:
        CALL
    except KeyboardInterrupt:
        print(f"{time.monotonic() - sent[0]:.3f}")
"""


@pytest.mark.parametrize("call", [
    'shared.validate_access("generic", "k")',
    'shared.check_drc("/dev/null", "proj", "k")',
    # Through a proxy known by name, which the module resolves too.
    'os.environ["HTTPS_PROXY"] = "http://proxy.wox.example:3128"; '
    'shared.validate_access("generic", "k")',
], ids=["validate_access", "check_drc", "proxy_name"])
def test_ctrl_c_ends_a_call_while_a_name_does_not_resolve(silent_resolver, call):
    script = INTERRUPTED_WHILE_RESOLVING.replace("CALL", call).replace(
        "import signal", "import os, signal")
    scheme = "https" if "HTTPS_PROXY" in call else "http"
    out = run_with_resolver(silent_resolver, script, {"WOX_API_HOST": f"{scheme}://{SILENT_NAME}"})
    assert out.returncode == 0, out.stderr
    assert float(out.stdout) < 0.2, out.stdout


REPEATED_WHILE_RESOLVING = """
    import os, signal, sys, threading, time, shared
    sys.path.insert(0, TESTS)
    from drc_fixtures import native_threads

    before = native_threads()
    for n in range(6):
        host = f"http://{'other.' if n % 2 else ''}SILENT"
        timer = threading.Timer(0.3, signal.pthread_kill,
                                (threading.main_thread().ident, signal.SIGINT))
        timer.start()
        try:
            os.environ["WOX_API_HOST"] = host
            shared.validate_access("generic", "k")
        except KeyboardInterrupt:
            pass
        timer.join()
    print(native_threads() - before)
    # A daemon thread still inside a call when the interpreter exits.
    threading.Thread(target=shared.check_drc, args=("/dev/null", "proj", "k"), daemon=True).start()
    time.sleep(0.3)
    print(time.time())  # the interpreter starts to exit
"""


def test_calls_waiting_for_a_name_share_its_lookup_and_exit_promptly(silent_resolver):
    script = (REPEATED_WHILE_RESOLVING.replace("TESTS", repr(os.path.dirname(__file__)))
              .replace("SILENT", SILENT_NAME))
    out = run_with_resolver(silent_resolver, script, {"WOX_API_HOST": f"http://{SILENT_NAME}"})
    ended = time.time()
    assert (out.returncode, out.stderr) == (0, "")
    threads, exiting = out.stdout.split()
    # One lookup per name still under way, however many calls asked for it.
    assert threads == "2"
    # The call in the daemon thread leaves at once, not after the exit's 2 s wait for calls.
    assert ended - float(exiting) < 1.0
