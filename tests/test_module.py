"""The module object: initialisation, function table, results and the fault paths."""

from __future__ import annotations

import importlib
import json
import os
import re
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest

import shared

ALL = ["validate_access", "check_drc", "get_settings", "generate_svg_from_polygons"]
# beside the module
NETWORK_LIBRARY = ("shared.libs/libwox_network.dylib" if sys.platform == "darwin"
                   else "shared.libs/libwox_network.so")
STUB = Path(__file__).resolve().parent.parent / "sdk" / "shared-stubs" / "__init__.pyi"


def test_module_lists_its_functions_in_table_order():
    assert shared.__all__ == ALL
    assert shared.__doc__ == ""
    for name in ALL:
        function = getattr(shared, name)
        assert function.__name__ == name
        assert function.__self__ is shared
        assert function.__module__ == "shared"


def test_importing_again_returns_the_same_module():
    first = sys.modules.pop("shared")
    try:
        again = importlib.import_module("shared")
        assert again is first
        assert again.__all__ == ALL
    finally:
        sys.modules["shared"] = first


def test_a_subinterpreter_cannot_import_the_module(tmp_path):
    import _testcapi as testcapi
    report = tmp_path / "report.txt"
    code = textwrap.dedent(f"""
        try:
            import shared
        except ImportError as e:
            result = "ImportError: " + str(e)
        else:
            result = "imported"
        with open({str(report)!r}, "w") as f:
            f.write(result)
    """)
    assert testcapi.run_in_subinterp(code) == 0
    assert report.read_text() == "ImportError: shared does not support subinterpreters"
    assert shared.get_settings()["pdk"] == {"name": "generic"}


def test_first_import_from_many_threads_builds_one_module():
    # A fresh interpreter, so the first initialisation itself races.
    code = textwrap.dedent("""
        import sys, threading
        barrier = threading.Barrier(8)
        modules = []
        def load():
            barrier.wait()
            import shared
            modules.append(shared)
        threads = [threading.Thread(target=load) for _ in range(8)]
        for t in threads: t.start()
        for t in threads: t.join()
        assert len(modules) == 8 and all(m is modules[0] for m in modules), modules
        print(len(modules[0].__all__))
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == str(len(ALL))


def test_native_failure_is_a_value_error_with_the_exact_text(argtest):
    with pytest.raises(ValueError) as info:
        argtest.native_failure("DRC submission failed: network: open gds: No such file")
    assert type(info.value) is ValueError
    assert info.value.args == ("DRC submission failed: network: open gds: No such file",)
    assert info.value.__cause__ is None


@pytest.mark.parametrize("release_gil", [False, True], ids=["gil-held", "gil-released"])
def test_internal_fault_passes_exception_handlers(argtest, release_gil):
    with pytest.raises(BaseException) as info:
        try:
            argtest.fault("broken invariant: ring index", release_gil)
        except Exception:  # must not catch it
            pytest.fail("an internal fault was caught by `except Exception`")
    fault_type = type(info.value)
    assert fault_type.__bases__ == (BaseException,)
    assert not issubclass(fault_type, Exception)
    assert str(info.value) == "broken invariant: ring index"
    assert "BaseException" in fault_type.__doc__
    assert "shared" not in dir(fault_type) and fault_type.__name__ not in dir(shared)
    # The GIL is held again: other threads and this one go on.
    worker = threading.Thread(target=lambda: None)
    worker.start()
    worker.join()


def test_internal_fault_type_is_made_once(argtest):
    types = set()
    for _ in range(3):
        try:
            argtest.fault()
        except BaseException as e:  # noqa: BLE001 - the fault type derives from BaseException
            types.add(type(e))
    assert len(types) == 1


def test_json_results_sort_keys_by_utf8_bytes_at_every_level(argtest):
    text = '{"b": 1, "a": {"é": 1, "z": 2, "Z": 3, "\U0001f600": 4, "\uffff": 5}, "A": [1.0, -0, 2]}'
    result = argtest.json_result(text)
    assert list(result) == ["A", "a", "b"]
    assert list(result["a"]) == ["Z", "z", "é", "\uffff", "\U0001f600"]
    assert result["A"] == [1.0, 0, 2] and type(result["A"][0]) is float and type(result["A"][2]) is int


def test_json_results_keep_the_last_duplicate_and_exact_numbers(argtest):
    result = argtest.json_result('{"k": 1, "k": [18446744073709551615, -9223372036854775808, 1e300, 0.1]}')
    assert result == {"k": [18446744073709551615, -9223372036854775808, 1e300, 0.1]}
    assert json.dumps(result) == '{"k": [18446744073709551615, -9223372036854775808, 1e+300, 0.1]}'


def test_json_result_strings_survive_escapes(argtest):
    value = "quote \" backslash \\ nl \n tab \t nul \u0000 del \u007f é \U0001f600"
    assert argtest.json_result(json.dumps({"s": value})) == {"s": value}


@pytest.mark.skipif(sys.platform != "linux", reason="reads Linux's /proc/self/maps")
def test_importing_does_not_load_the_network_libraries():
    code = textwrap.dedent("""
        import shared
        def mapped():
            with open("/proc/self/maps") as f:
                return {line.split()[-1].rsplit("/", 1)[-1] for line in f if "/" in line}
        def network(names):
            return sorted(n for n in names if "curl" in n or "wox_network" in n or "libssl" in n)
        print(network(mapped()))
        try:
            shared.validate_access("pdk", "key-for-nowhere")
        except ValueError:
            pass
        print(network(mapped()))
    """)
    env = {k: v for k, v in os.environ.items() if "PROXY" not in k.upper()}
    env["WOX_API_HOST"] = "http://127.0.0.1:9"  # the discard port: refused at once
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=60, env=env)
    assert out.returncode == 0, out.stderr
    before, after = out.stdout.splitlines()
    assert before == "[]"
    assert "libwox_network.so" in after and "libssl" in after


@pytest.mark.parametrize("relative_path, entry", [
    ("", "PyInit_shared"),
    (NETWORK_LIBRARY, "wox_network_operations"),
])
def test_binaries_export_only_their_entry_point(relative_path, entry):
    # Both binaries carry libstdc++ and our static libraries; any of those symbols left visible
    # could bind another extension's calls to our copy, or ours to theirs.
    module = Path(shared.__file__)
    binary = module.parent / relative_path if relative_path else module
    if sys.platform == "darwin":  # Mach-O: the external symbols defined here, with a leading "_"
        command, entry = ["nm", "-g", "-U", str(binary)], "_" + entry
    else:
        command = ["nm", "-D", "--defined-only", str(binary)]
    out = subprocess.run(command, capture_output=True, text=True, check=True)
    assert [line.split()[-1] for line in out.stdout.splitlines() if line.strip()] == [entry]


@pytest.mark.skipif(sys.platform != "linux", reason="reads ELF dynamic sections")
def test_network_library_needs_only_openssl_and_the_c_library():
    # A bundled libcurl is built in with HTTP and HTTPS only: none of the protocol, compression or
    # authentication libraries of the distribution's libcurl is loaded into the process.
    binary = Path(shared.__file__).parent / NETWORK_LIBRARY
    out = subprocess.run(["readelf", "-d", str(binary)], capture_output=True, text=True,
                         check=True)
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out.stdout))
    if "libcurl.so.4" in needed:
        pytest.skip("linked with the system's libcurl (build with WOX_BUNDLED_CURL=ON to test this)")
    # A repaired wheel carries its own copies of the OpenSSL libraries, named with a hash.
    needed = {re.sub(r"-[0-9a-f]{8}(?=\.so)", "", name) for name in needed}
    sanitizers = {n for n in needed if n.startswith(("libasan", "libubsan", "libclang_rt."))}
    # A build for an older glibc names the parts of the C library that glibc 2.34 merged into
    # libc.so.6, and the C runtime's unwinder libgcc_s.so.1, which the C library itself loads to
    # end a thread.
    c_library = {"libm.so.6", "libc.so.6", "ld-linux-x86-64.so.2", "libpthread.so.0",
                 "libdl.so.2", "librt.so.1", "libgcc_s.so.1"}
    assert needed - sanitizers <= {"libssl.so.3", "libcrypto.so.3"} | c_library
    assert {"libssl.so.3", "libcrypto.so.3"} <= needed


def test_stub_matches_the_functions():
    import ast
    import inspect
    from pathlib import Path

    stub = ast.parse(STUB.read_text())
    stubbed = {node.name: node for node in stub.body if isinstance(node, ast.FunctionDef)}
    assert sorted(stubbed) == sorted(ALL)
    for name, node in stubbed.items():
        signature = inspect.signature(getattr(shared, name))
        args = node.args
        stub_params = [(a.arg, "positional") for a in args.args] + [
            (a.arg, "keyword") for a in args.kwonlyargs]
        runtime = [(p.name, "keyword" if p.kind is p.KEYWORD_ONLY else "positional")
                   for p in signature.parameters.values()]
        assert stub_params == runtime, name
        stub_defaults = [ast.literal_eval(d) for d in args.defaults] + [
            ast.literal_eval(d) for d in args.kw_defaults]
        runtime_defaults = [p.default for p in signature.parameters.values()
                            if p.default is not p.empty]
        assert stub_defaults == runtime_defaults, name
