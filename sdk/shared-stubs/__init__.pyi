"""Native core of the chip-layout toolkit's Python client.

The dictionaries that `get_settings` and `check_drc` return are typed by the `TypedDict`s below
(`Settings`, `SubmissionDto`). They exist for type checkers only: import them for annotations
under `if TYPE_CHECKING:` (or name them in quotes), never at run time. The account document of
`validate_access` may be any JSON and is typed `Any`; `ApiKeyInfo` describes the members the
account service sends, for code that `cast`s to it.
"""

from collections.abc import Iterator, Sequence
from typing import (Any, Literal, NotRequired, Protocol, SupportsFloat, SupportsIndex, TypeAlias,
                    TypedDict, TypeVar, overload, type_check_only)

__all__ = ["validate_access", "check_drc", "get_settings", "generate_svg_from_polygons"]

_T_co = TypeVar("_T_co", covariant=True)

# What the module reads from every level of `polygons` and from a point: a length and items by
# index. Lists and tuples have them, and so have numpy arrays and gdstk's `points`.
@type_check_only
class _Indexable(Protocol[_T_co]):
    def __len__(self) -> int: ...
    def __getitem__(self, index: int, /) -> _T_co: ...

# A sequence that is not a str: the module refuses a str where it expects a list of texts.
# (str fails the match because its `__contains__` and `index` take only a str.)
@type_check_only
class _SequenceNotStr(Protocol[_T_co]):
    @overload
    def __getitem__(self, index: SupportsIndex, /) -> _T_co: ...
    @overload
    def __getitem__(self, index: slice, /) -> Sequence[_T_co]: ...
    def __contains__(self, value: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[_T_co]: ...
    def index(self, value: Any, start: int = 0, stop: int = ..., /) -> int: ...
    def count(self, value: Any, /) -> int: ...
    def __reversed__(self) -> Iterator[_T_co]: ...

_Point: TypeAlias = _Indexable[SupportsFloat]
_Ring: TypeAlias = _Indexable[_Point]
_Polygon: TypeAlias = _Indexable[_Ring]

# ---- get_settings ----

@type_check_only
class PdkSettings(TypedDict):
    name: str

@type_check_only
class ApiSettings(TypedDict):
    host: str
    """The account service's base URL, serialized (an empty path as "/")."""
    key: str
    """The API key; "" when none is configured."""
    portal_url: str

@type_check_only
class DrcSettings(TypedDict):
    timeout: int
    host: str
    process: str
    pdk: str

@type_check_only
class LvsSettings(TypedDict):
    engine: str

@type_check_only
class XSpec(TypedDict):
    name: str
    min: float
    max: float
    num: int
    unit: Literal["THz", "GHz"] | None

@type_check_only
class SpiceSimSettings(TypedDict):
    analysis: str | None
    params: dict[str, object]
    """Any JSON values; empty by default."""

@type_check_only
class SimSettings(TypedDict):
    x: XSpec
    spice: SpiceSimSettings

@type_check_only
class ServerSettings(TypedDict):
    host: str

@type_check_only
class LogSettings(TypedDict):
    level: Literal["trace", "debug", "info", "warning", "error", "critical"]
    debug_level: Literal["trace", "debug", "info", "warning", "error", "critical"]

@type_check_only
class ExternalVoredirizApiSettings(TypedDict):
    key: str

@type_check_only
class ExternalVoredirizSettings(TypedDict):
    api: ExternalVoredirizApiSettings

@type_check_only
class ExternalSettings(TypedDict):
    vorediriz: ExternalVoredirizSettings

@type_check_only
class ProjectSettings(TypedDict):
    identifier: str
    """The project used when a call names none; "" when none is configured."""

@type_check_only
class LivewireSettings(TypedDict):
    schematic_scale: float
    has_vias: bool
    default_cross_section: str | None
    default_bend: str | None
    auto_orientation: str | None

@type_check_only
class Settings(TypedDict):
    """What `get_settings()` returns: every section and field, always present."""

    name: str
    ignore: list[str]
    workspace: bool
    pdk: PdkSettings
    api: ApiSettings
    drc: DrcSettings
    lvs: LvsSettings
    sim: SimSettings
    server: ServerSettings
    log: LogSettings
    external: ExternalSettings
    project: ProjectSettings
    livewire: LivewireSettings

# ---- check_drc ----

@type_check_only
class UserInfo(TypedDict):
    id: str
    """A UUID, 36 characters, lower-case hyphenated."""
    name: str

@type_check_only
class RuleMeta(TypedDict):
    message: str
    name: str

@type_check_only
class BuiltinDeckSelection(TypedDict):
    deck: str
    process: str | None
    rule_ids: list[str]

@type_check_only
class CompiledDeckSelection(TypedDict):
    rule_ids: list[str]
    sha256: str

@type_check_only
class DrcRunManifest(TypedDict):
    built_in: BuiltinDeckSelection | None
    compiled: CompiledDeckSelection | None
    format: str
    format_version: int

@type_check_only
class SubmissionDto(TypedDict):
    """The submission `check_drc` returns: all 14 members always present, None where the service
    sent nothing. Timestamps are the service's own text; a status the module does not know comes
    back as "unknown"."""

    builtin_rules: list[RuleMeta] | None
    created_at: str
    error_message: str | None
    file_size: int
    finished_at: str | None
    id: str
    """A UUID, 36 characters, lower-case hyphenated."""
    legacy_compiled_deck: bool | None
    original_name: str
    process: str | None
    run_manifest: DrcRunManifest | None
    started_at: str | None
    status: Literal[
        "queued", "processing", "completed", "failed", "cancelled", "timed_out", "unknown"
    ]
    sub_id: int
    user: UserInfo

# ---- validate_access ----

@type_check_only
class PdkInfo(TypedDict):
    name: NotRequired[str | None]
    import_name: NotRequired[str | None]
    package_name: NotRequired[str | None]

@type_check_only
class ApiKeyInfo(TypedDict):
    """The account document as the account service sends it, for code that trusts it to:

        from typing import TYPE_CHECKING, cast
        if TYPE_CHECKING:
            from shared import ApiKeyInfo

        account = cast("ApiKeyInfo", shared.validate_access("generic"))
        print(account["user_name"], account.get("organization_name"))

    The module does not check the document against it: `validate_access` returns whatever JSON
    the service answered.
    """

    user_id: str
    user_name: str
    email: str
    is_superuser: bool
    pdks: list[str]
    pdk_infos: list[PdkInfo]
    organization_id: NotRequired[str | None]
    organization_name: NotRequired[str | None]
    org_role: NotRequired[Literal["user", "admin"] | None]
    features: NotRequired[dict[str, bool] | None]

def validate_access(
    pdk_name: str, api_key: str = "", pdk_key: str = "", *, check_pdk_access: bool = False
) -> Any:
    """Verifies an API key against the toolkit's account service; returns the account document.

    Sends GET {api.host}/api/verify-api-key with the header x-api-key. An empty `api_key` means
    the key of WOX_API_KEY. `pdk_name`, `pdk_key` and `check_pdk_access` are accepted and change
    nothing. The interpreter lock is released while the request runs (10 s limit in all).

    The document is the service's JSON, whatever its shape; `ApiKeyInfo` types the usual one for
    a `cast`.

    Raises ValueError with one message naming the host and what went wrong.

    The first network call loads the module's network library: if that fails for want of a
    file descriptor or memory, it raises OSError (errno EMFILE or ENFILE) or MemoryError, and the
    next call tries again.
    """

def check_drc(
    gds_path: str,
    project_slug: str = "",
    api_key: str = "",
    *,
    process: str | None = None,
    builtin_rule_names: _SequenceNotStr[str] | None = None,
) -> SubmissionDto:
    """Uploads a GDS layout to the cloud DRC service; returns the submission it created.

    The file is streamed, never held whole. An empty `project_slug` or `api_key` means the one
    configured in the settings (WOX_API_KEY for the key). `builtin_rule_names` is a list or
    tuple of names, never a str. The interpreter lock is released for the whole upload; there
    is no time limit.

    Raises ValueError with one message saying what failed ("DRC submission failed: ...").

    The first network call loads the module's network library: if that fails for want of a
    file descriptor or memory, it raises OSError (errno EMFILE or ENFILE) or MemoryError, and the
    next call tries again.
    """

def get_settings() -> Settings:
    """The effective settings: built-in defaults with WOX_API_HOST and WOX_API_KEY applied.

    Keys keep the records' declaration order. Nothing is cached: the environment is read on
    every call.
    """

def generate_svg_from_polygons(
    polygons: _Indexable[_Polygon],
    width: SupportsIndex = 80,
    height: SupportsIndex = 80,
    theme: Literal["dark", "light", "inherit"] = "dark",
    simplify_eps: SupportsFloat = 0.05,
    bbox_padding: SupportsFloat = 1.0,
) -> str:
    """A complete SVG document drawing each polygon as a stroked outline.

    `polygons` is a sequence of polygons, each a sequence of rings, each a sequence of [x, y]
    points (any of them may be empty); lists, tuples, numpy arrays of floats and gdstk's
    `Polygon.points` all serve. The geometry, padded by `bbox_padding` on every side, is
    scaled uniformly to fit a canvas of at most `width` x `height` pixels (each 0 to
    4294967295); the emitted size and viewBox follow its aspect ratio. Each ring is first
    thinned with the Ramer-Douglas-Peucker method, tolerance `simplify_eps` in input units: a
    point is dropped unless it lies strictly farther than that from the chord. A negative
    `simplify_eps` counts as 0; NaN or infinity keeps only each ring's first and last points.
    `theme` "dark" (the default) strokes white on a transparent canvas, for dark backgrounds;
    "light" strokes black, for white pages and light themes; "inherit" uses the current colour
    of the page that embeds the SVG. Coordinates are written with three decimals; NaN and
    infinite values are accepted and give a documented output (no geometry at all, or a
    non-finite box, gives an empty canvas of exactly `width` x `height`).

    Raises TypeError, ValueError or OverflowError for malformed arguments.
    """
