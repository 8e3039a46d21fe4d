"""Typed client code as a user writes it, reading every field of the results: `mypy --strict`,
pyright (strict) and basedpyright (recommended) pass on it with the installed stub, and no `Any`
reaches it (tests/test_typing.py)."""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING, cast

import shared

if TYPE_CHECKING:
    from shared import ApiKeyInfo, Settings, SubmissionDto


def account(api_key: str) -> ApiKeyInfo:
    """The account document, trusted to have the usual members."""
    return cast("ApiKeyInfo", shared.validate_access("generic", api_key, check_pdk_access=True))


def account_name(api_key: str) -> str:
    """The same, the type named through the module, without an import."""
    return cast("shared.ApiKeyInfo", shared.validate_access("generic", api_key))["user_name"]


def account_lines(info: ApiKeyInfo) -> list[str]:
    superuser: bool = info["is_superuser"]
    lines = [f"{info['user_name']} <{info['email']}> ({info['user_id']})"
             + (", superuser" if superuser else "")]
    pdks: list[str] = info["pdks"]
    lines.append("PDKs: " + ", ".join(pdks))
    for pdk in info["pdk_infos"]:
        name: str | None = pdk.get("name")
        lines.append(f"PDK {name}: import {pdk.get('import_name')} from {pdk.get('package_name')}")
    organization_id: str | None = info.get("organization_id")
    if organization_id is not None:
        lines.append(f"organization {info.get('organization_name')} ({organization_id})")
    role = info.get("org_role")
    if role == "admin":
        lines.append("organization administrator")
    features: dict[str, bool] = info.get("features") or {}
    lines.extend(f"feature {name}" for name, enabled in sorted(features.items()) if enabled)
    return lines


def submit(layout: Path, rules: list[str]) -> SubmissionDto:
    return shared.check_drc(str(layout), "my-project", process="demo-130",
                            builtin_rule_names=rules)


def submission_lines(submission: SubmissionDto) -> list[str]:
    size: int = submission["file_size"]
    number: int = submission["sub_id"]
    name = submission["original_name"]
    lines = [f"#{number} {submission['id']}: {name}, {size} bytes, {submission['status']}"]
    if submission["status"] in ("failed", "timed_out"):
        lines.append(f"failed: {submission['error_message'] or 'no message'}")
    created: str = submission["created_at"]
    started: str | None = submission["started_at"]
    finished: str | None = submission["finished_at"]
    lines.append(f"created {created}, started {started or '-'}, finished {finished or '-'}")
    user = submission["user"]
    lines.append(f"by {user['name']} ({user['id']})")
    process: str | None = submission["process"]
    legacy: bool | None = submission["legacy_compiled_deck"]
    lines.append(f"process {process or '-'}, legacy deck: {legacy}")
    for rule in submission["builtin_rules"] or []:
        lines.append(f"rule {rule['name']}: {rule['message']}")
    manifest = submission["run_manifest"]
    if manifest is not None:
        version: int = manifest["format_version"]
        lines.append(f"manifest {manifest['format']} v{version}")
        built_in = manifest["built_in"]
        if built_in is not None:
            lines.append(f"deck {built_in['deck']} ({built_in['process'] or '-'}): "
                         + ", ".join(built_in["rule_ids"]))
        compiled = manifest["compiled"]
        if compiled is not None:
            lines.append(f"compiled {compiled['sha256']}: " + ", ".join(compiled["rule_ids"]))
    return lines


def icon(rings: list[list[tuple[float, float]]]) -> str:
    return shared.generate_svg_from_polygons([rings], 64, 64, theme="inherit", simplify_eps=0.1)


def light_icon(rings: tuple[tuple[tuple[int, int], ...], ...]) -> str:
    return shared.generate_svg_from_polygons((rings,), theme="light")


def settings_lines(settings: Settings) -> list[str]:
    api = settings["api"]
    key = "set" if api["key"] else "not set"
    lines = [f"service {api['host']}, key {key}, portal {api['portal_url'] or '-'}"]
    ignore: list[str] = settings["ignore"]
    workspace: bool = settings["workspace"]
    lines.append(f"{settings['name'] or '-'}: ignore {ignore}, workspace {workspace}")
    lines.append(f"PDK {settings['pdk']['name']}, project {settings['project']['identifier']}")
    drc = settings["drc"]
    timeout: int = drc["timeout"]
    lines.append(f"DRC {drc['host']} in {timeout} s, process {drc['process']}, PDK {drc['pdk']}")
    lines.append(f"LVS {settings['lvs']['engine']}")
    x = settings["sim"]["x"]
    low: float = x["min"]
    high: float = x["max"]
    count: int = x["num"]
    unit: str = x["unit"] or "-"
    lines.append(f"sweep {x['name']} {low}..{high} in {count} steps, unit {unit}")
    spice = settings["sim"]["spice"]
    parameters: dict[str, object] = spice["params"]
    lines.append(f"SPICE {spice['analysis'] or '-'} with {len(parameters)} parameters")
    lines.append(f"server {settings['server']['host']}")
    log = settings["log"]
    lines.append(f"log {log['level']}, debug {log['debug_level']}")
    external_key: str = settings["external"]["vorediriz"]["api"]["key"]
    lines.append(f"external key {'set' if external_key else 'not set'}")
    livewire = settings["livewire"]
    scale: float = livewire["schematic_scale"]
    vias: bool = livewire["has_vias"]
    cross_section: str | None = livewire["default_cross_section"]
    bend: str | None = livewire["default_bend"]
    orientation: str | None = livewire["auto_orientation"]
    lines.append(f"schematic x{scale}, vias {vias}, cross-section {cross_section}, bend {bend}, "
                 + f"orientation {orientation}")
    return lines


def api_host() -> str:
    return shared.get_settings()["api"]["host"]


EXPORTED: list[str] = shared.__all__
