"""The aiohttp application of the stand-in service: routes, key checks and the request log."""

from __future__ import annotations

import logging
import time
from dataclasses import dataclass, field
from pathlib import Path

from aiohttp import ClientPayloadError, web

from sandbox.accounts import DEMO_ACCOUNT, DEMO_KEY_VARIABLE, Accounts
from sandbox.uploads import FormRejected, Submissions, read_form

__all__ = ["DEMO_ACCOUNT", "DEMO_KEY_VARIABLE", "ServiceConfig", "make_app"]

log = logging.getLogger("sandbox")

KEY_HEADER = "x-api-key"
# The largest upload a submission record can describe: its file_size is a signed 32-bit number.
DEFAULT_MAX_UPLOAD_BYTES = 2**31 - 1


@dataclass
class ServiceConfig:
    data_dir: Path
    accounts: Accounts = field(default_factory=Accounts.demo)
    max_upload_bytes: int = DEFAULT_MAX_UPLOAD_BYTES


ACCOUNTS = web.AppKey("accounts", Accounts)
CONFIG = web.AppKey("config", ServiceConfig)
SUBMISSIONS = web.AppKey("submissions", Submissions)


def error_response(status: int, detail: str) -> web.Response:
    return web.json_response({"detail": detail}, status=status)


def authenticate(request: web.Request) -> dict | web.Response:
    """The caller's account, or the 401 answer for a missing or unknown key."""
    key = request.headers.get(KEY_HEADER)
    if key is None or key == "":
        return error_response(401, "Missing API key")
    account = request.app[ACCOUNTS].find(key)
    if account is None:
        return error_response(401, "Invalid API key")
    return account


async def verify_api_key(request: web.Request) -> web.Response:
    account = authenticate(request)
    if isinstance(account, web.Response):
        return account
    return web.json_response(account)


async def upload_gds(request: web.Request) -> web.Response:
    account = authenticate(request)
    if isinstance(account, web.Response):
        return account
    config = request.app[CONFIG]
    try:
        form = await read_form(request, config.data_dir, config.max_upload_bytes)
    except FormRejected as rejected:
        return error_response(rejected.status, rejected.detail)
    assert form.stored is not None
    try:
        submission = request.app[SUBMISSIONS].create(form, account)
        form.stored.keep(config.data_dir)
    except FormRejected as rejected:
        form.stored.discard()
        return error_response(rejected.status, rejected.detail)
    except BaseException:
        form.stored.discard()
        raise
    return web.json_response({"data": {"submission": submission}}, status=201)


@web.middleware
async def request_log(request: web.Request, handler) -> web.StreamResponse:
    """One line per request: method, path (never the query or headers), status, bytes, time."""
    started = time.monotonic()
    status = "aborted"
    try:
        response = await handler(request)
        status = str(response.status)
        return response
    except web.HTTPException as http_error:
        status = str(http_error.status)
        raise
    except (ConnectionError, ClientPayloadError):
        # The client went away or broke the body's framing: nobody is left to answer.
        return web.Response(status=400)
    finally:
        log.info(
            "%s %s %s %.3fs",
            request.method,
            request.path,
            status,
            time.monotonic() - started,
        )


def make_app(config: ServiceConfig) -> web.Application:
    app = web.Application(middlewares=[request_log], client_max_size=1024**2)
    app[CONFIG] = config
    app[ACCOUNTS] = config.accounts
    app[SUBMISSIONS] = Submissions()
    app.router.add_get("/api/verify-api-key", verify_api_key)
    app.router.add_post("/api/drc/sdk/v2/upload", upload_gds)
    return app
