"""The DRC upload endpoint: parses the multipart stream as it arrives and stores the layout file
under the data directory by its SHA-256, never holding it whole in memory."""

from __future__ import annotations

import hashlib
import itertools
import json
import os
import uuid
from dataclasses import dataclass, field
from datetime import datetime, timezone
from pathlib import Path
from typing import Any

from aiohttp import BodyPartReader, web

TEXT_PARTS = ("project_slug", "original_name", "process", "builtin_rule_names", "custom_rules")
FILE_PART = "file"
# Text parts are small form fields; anything bigger is not a form this service understands.
MAX_TEXT_PART_BYTES = 64 * 1024
# The multipart reader looks one window ahead for the boundary, so a window also bounds how much
# of the stream must have arrived before a part is seen.
TEXT_CHUNK_BYTES = 8 * 1024
FILE_CHUNK_BYTES = 256 * 1024


class FormRejected(Exception):
    def __init__(self, status: int, detail: str):
        super().__init__(detail)
        self.status = status
        self.detail = detail


@dataclass
class StoredFile:
    """A received file, kept under a temporary name until the whole form is accepted."""

    partial: Path
    sha256: str
    size: int

    def keep(self, data_dir: Path) -> None:
        os.replace(self.partial, data_dir / self.sha256)

    def discard(self) -> None:
        self.partial.unlink(missing_ok=True)


@dataclass
class UploadForm:
    texts: dict[str, str] = field(default_factory=dict)
    stored: StoredFile | None = None


async def read_text_part(part: BodyPartReader) -> str:
    data = bytearray()
    while chunk := await part.read_chunk(TEXT_CHUNK_BYTES):
        data += chunk
        if len(data) > MAX_TEXT_PART_BYTES:
            raise FormRejected(413, f"Form part '{part.name}' exceeds {MAX_TEXT_PART_BYTES} bytes")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        raise FormRejected(422, f"Form part '{part.name}' is not UTF-8 text") from None


async def store_file_part(part: BodyPartReader, data_dir: Path, limit: int) -> StoredFile:
    """Streams the part to a temporary file in `data_dir`, hashing it on the way."""
    digest = hashlib.sha256()
    size = 0
    partial = data_dir / f".upload-{uuid.uuid4().hex}.partial"
    try:
        with open(partial, "wb") as out:
            while chunk := await part.read_chunk(FILE_CHUNK_BYTES):
                size += len(chunk)
                if size > limit:
                    raise FormRejected(413, f"Upload exceeds the limit of {limit} bytes")
                digest.update(chunk)
                out.write(chunk)
    except BaseException:
        partial.unlink(missing_ok=True)
        raise
    return StoredFile(partial=partial, sha256=digest.hexdigest(), size=size)


async def read_form(request: web.Request, data_dir: Path, limit: int) -> UploadForm:
    if not request.content_type.startswith("multipart/"):
        raise FormRejected(422, "Expected a multipart/form-data body")
    try:
        reader = await request.multipart()
    except (AssertionError, ValueError) as error:
        raise FormRejected(422, f"Malformed multipart body: {error}") from None
    form = UploadForm()
    try:
        await read_parts(reader, form, data_dir, limit)
    except BaseException:
        if form.stored is not None:
            form.stored.discard()
        raise
    return form


async def read_parts(reader, form: UploadForm, data_dir: Path, limit: int) -> None:
    seen: set[str] = set()
    async for part in reader:
        if not isinstance(part, BodyPartReader):
            raise FormRejected(422, "Nested multipart parts are not accepted")
        name = part.name or ""
        if name in seen:
            raise FormRejected(422, f"Form part '{name}' occurs twice")
        seen.add(name)
        if name == FILE_PART:
            form.stored = await store_file_part(part, data_dir, limit)
        elif name in TEXT_PARTS:
            form.texts[name] = await read_text_part(part)
        else:
            await part.release()
    for name in (*TEXT_PARTS, FILE_PART):
        if name not in seen:
            raise FormRejected(422, f"Missing form part: {name}")


def rule_names(form: UploadForm) -> list[str]:
    for name in ("builtin_rule_names", "custom_rules"):
        try:
            value = json.loads(form.texts[name])
        except ValueError:
            raise FormRejected(422, f"Form part '{name}' is not JSON") from None
        if not isinstance(value, list) or not all(isinstance(item, str) for item in value):
            raise FormRejected(422, f"Form part '{name}' must be a JSON array of strings")
    return json.loads(form.texts["builtin_rule_names"])


class Submissions:
    """Builds the submission records of accepted uploads; numbers them from 1 per service run."""

    def __init__(self) -> None:
        self._numbers = itertools.count(1)

    def create(self, form: UploadForm, account: dict[str, Any]) -> dict[str, Any]:
        assert form.stored is not None
        rules = rule_names(form)
        process = form.texts["process"] or None
        return {
            "id": str(uuid.uuid4()),
            "sub_id": next(self._numbers),
            "original_name": form.texts["original_name"],
            "status": "queued",
            "file_size": form.stored.size,
            "created_at": datetime.now(timezone.utc).isoformat(timespec="microseconds"),
            "started_at": None,
            "finished_at": None,
            "error_message": None,
            "builtin_rules": [{"name": rule, "message": "queued"} for rule in rules],
            "process": process,
            "run_manifest": {
                "format": "builtin",
                "format_version": 1,
                "built_in": {"deck": "default", "process": process, "rule_ids": rules},
                "compiled": None,
            },
            "legacy_compiled_deck": False,
            "user": {"id": account.get("user_id"), "name": account.get("user_name")},
            # Not part of the record the client reads; lets a caller find the stored bytes.
            "sha256": form.stored.sha256,
            "project_slug": form.texts["project_slug"],
        }
