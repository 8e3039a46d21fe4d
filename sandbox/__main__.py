"""python -m sandbox: run the stand-in service until interrupted."""

from __future__ import annotations

import argparse
import asyncio
import logging
import os
import shutil
import signal
import ssl
import sys
import tempfile
from pathlib import Path

from aiohttp import web

from sandbox.accounts import Accounts, KeyFileError
from sandbox.service import DEFAULT_MAX_UPLOAD_BYTES, ServiceConfig, make_app


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python -m sandbox",
        description="Local stand-in for the toolkit's web service (API-key check and DRC upload).",
    )
    parser.add_argument("--host", default="127.0.0.1", help="address to bind (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=0, help="port to bind; 0 picks a free one")
    parser.add_argument("--port-file", type=Path, help="write the bound port to this file")
    parser.add_argument("--tls-cert", type=Path, help="PEM certificate chain; serve https")
    parser.add_argument("--tls-key", type=Path, help="PEM private key of --tls-cert")
    parser.add_argument(
        "--keys",
        type=Path,
        help="JSON file mapping each API key to its account document; without it the demo key "
        "from $SANDBOX_API_KEY (default 'demo-key') is accepted",
    )
    parser.add_argument(
        "--data-dir",
        type=Path,
        help="where uploads are stored by SHA-256 (default: a temporary directory removed at exit)",
    )
    parser.add_argument(
        "--max-upload-bytes",
        type=int,
        default=DEFAULT_MAX_UPLOAD_BYTES,
        help="largest accepted GDS file; larger uploads get 413",
    )
    args = parser.parse_args(argv)
    if (args.tls_cert is None) != (args.tls_key is None):
        parser.error("--tls-cert and --tls-key go together")
    if args.max_upload_bytes < 0:
        parser.error("--max-upload-bytes must not be negative")
    return args


def write_port_file(path: Path, port: int) -> None:
    # Written whole then renamed, so a reader polling for the file never sees half of it.
    partial = path.with_name(path.name + ".partial")
    partial.write_text(f"{port}\n", encoding="ascii")
    os.replace(partial, path)


async def serve(args: argparse.Namespace, config: ServiceConfig) -> None:
    tls = None
    if args.tls_cert is not None:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.tls_cert, args.tls_key)
    runner = web.AppRunner(make_app(config), access_log=None, handle_signals=False)
    await runner.setup()
    try:
        site = web.TCPSite(runner, args.host, args.port, ssl_context=tls)
        await site.start()
        host, port = runner.addresses[0][:2]
        scheme = "https" if tls else "http"
        shown = f"[{host}]" if ":" in host else host
        print(f"listening on {scheme}://{shown}:{port}", flush=True)
        if args.port_file is not None:
            write_port_file(args.port_file, port)
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for signum in (signal.SIGINT, signal.SIGTERM):
            loop.add_signal_handler(signum, stop.set)
        await stop.wait()
    finally:
        await runner.cleanup()


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    logging.basicConfig(
        level=logging.INFO, stream=sys.stderr, format="%(asctime)s sandbox %(message)s"
    )
    try:
        accounts = Accounts.from_file(args.keys) if args.keys else Accounts.demo()
    except KeyFileError as error:
        print(error, file=sys.stderr)
        return 2
    own_data_dir = args.data_dir is None
    data_dir = Path(tempfile.mkdtemp(prefix="sandbox-data-")) if own_data_dir else args.data_dir
    data_dir.mkdir(parents=True, exist_ok=True)
    config = ServiceConfig(
        accounts=accounts, data_dir=data_dir, max_upload_bytes=args.max_upload_bytes
    )
    try:
        asyncio.run(serve(args, config))
    finally:
        if own_data_dir:
            shutil.rmtree(data_dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
