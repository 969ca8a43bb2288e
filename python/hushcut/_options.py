"""The analysis options: keyword arguments checked and turned into the library's JSON text."""

from __future__ import annotations

import difflib
import inspect
import json
import math
import numbers
from typing import Any, Callable, Dict, Mapping, Optional, TypedDict, TypeVar

try:
    # For the hints of **options (PEP 692).
    from typing import Unpack  # type: ignore[attr-defined]
except ImportError:  # Python < 3.11
    Unpack = None  # type: ignore[assignment]


class Options(TypedDict, total=False):
    """The analysis options every analysing function takes as keyword arguments.

    Lengths are seconds, levels dB relative to full scale. By default a call does what the
    command-line tool does: the threshold measured from the recording (threshold_auto) on its
    level above 200 Hz (speech_band), short speech joined to its neighbour (keep_short), pauses
    that flicker around the threshold still closed (steady_pauses), the shortest pause that
    splits taken from the recording's own (pause_auto), each chapter padded into two fifths of
    the pause beside it (pause_share=0.4; a padding given replaces it), and every core
    (threads=0). classic=True gives the library's plain
    defaults instead; preset="audiobook", "podcast", "lecture" or "asr" the tool's presets on
    top of its defaults. Keywords override both. As with the tool's flags, threshold_db fixes
    the threshold (threshold_auto=False unless given too) and min_silence is the shortest pause
    that ends a chapter, whatever the padding (the library's min_pause; with classic=True its
    min_silence, the quiet beyond the padding). The library's defaults:

    threshold_db    -40.0  level under which a frame counts as silence
    min_silence      0.8   the shortest silence that ends a chapter (beyond the padding)
    min_chapter      5.0   the shortest chapter kept
    padding          0.25  kept around each chapter
    max_chapter      0.0   longer chapters are cut (0: never)
    threshold_auto   False the threshold measured from the recording's own levels
    steady_pauses    False pauses judged over runs of frames, so that noise flickering around
                           the threshold still makes a pause
    keep_short       False short speech joins its neighbour instead of being dropped
    cut_at_pauses    False with max_chapter, cuts go into the longest quiet stretch
    contiguous       False the chapters tile the whole recording
    chapters         None  book-like chapters: this many, split at the longest pauses
    target_chapter   None  book-like chapters nearest this length
    min_pause        None  the shortest pause that splits, whatever the padding
    head_room        None  room tone before each chapter's speech, in place of the padding
    tail_room        None  room tone after each chapter's speech, at least, in place of it
    longer_pauses_first False with target_chapter, clearly longer pauses are boundaries first
    noise_tracking   False speech found against a noise floor that follows the recording
    pause_auto       False the shortest pause that splits, from the recording's own pauses
                           (the report says which: pause_s)
    pause_share      0.0   each chapter beside a pause padded into at least this share of it
    fill_chapters    False with max_chapter, chapters joined into pieces filled towards it,
                           each cut in the deepest pause that leaves it two thirds of it
    quiet_cuts       False with fill_chapters and contiguous, each cut late in its pause's
                           quiet floor rather than in the pause's middle
    noise_entry      False under a loud bed, speech starts nearer the threshold, as near as
                           the noise's own spread allows
    speech_band      False speech found on the level above 200 Hz
    threads          1     threads one call may use (0: one per core)
    loudness         False measure loudness (where the library supports it)

    A switch set to False and a number equal to the library's default are left out of the
    options text, so a call with classic=True gives the library's default report byte for byte.
    """

    threshold_db: float
    min_silence: float
    min_chapter: float
    padding: float
    max_chapter: float
    threshold_auto: bool
    steady_pauses: bool
    keep_short: bool
    cut_at_pauses: bool
    contiguous: bool
    chapters: Optional[int]
    target_chapter: Optional[float]
    min_pause: Optional[float]
    head_room: Optional[float]
    tail_room: Optional[float]
    longer_pauses_first: bool
    noise_tracking: bool
    pause_auto: bool
    pause_share: float
    fill_chapters: bool
    quiet_cuts: bool
    noise_entry: bool
    speech_band: bool
    threads: int
    loudness: bool


# name: (the library's key, default, kind, lowest allowed value, whether the lowest is allowed).
# tests/python/test_option_table.py holds these against the library's own table
# (hushcut_options_json): the same keys and defaults, and bounds no looser than the library's.
_TABLE: Dict[str, tuple] = {
    "threshold_db": ("threshold_db", -40.0, "number", None, True),
    "min_silence": ("min_silence_s", 0.8, "number", 0.0, True),
    "min_chapter": ("min_chapter_s", 5.0, "number", 0.0, True),
    "padding": ("padding_s", 0.25, "number", 0.0, True),
    "max_chapter": ("max_chapter_s", 0.0, "number", 0.0, True),
    "threshold_auto": ("threshold_auto", False, "switch", None, True),
    "steady_pauses": ("steady_pauses", False, "switch", None, True),
    "keep_short": ("keep_short", False, "switch", None, True),
    "cut_at_pauses": ("cut_at_pauses", False, "switch", None, True),
    "contiguous": ("contiguous", False, "switch", None, True),
    "chapters": ("chapters", None, "count", 1, True),
    "target_chapter": ("target_chapter_s", None, "number", 0.0, False),
    "min_pause": ("min_pause_s", None, "number", 0.0, True),
    "head_room": ("head_room_s", None, "number", 0.0, True),
    "tail_room": ("tail_room_s", None, "number", 0.0, True),
    "longer_pauses_first": ("longer_pauses_first", False, "switch", None, True),
    "noise_tracking": ("noise_tracking", False, "switch", None, True),
    "pause_auto": ("pause_auto", False, "switch", None, True),
    "pause_share": ("pause_share", 0.0, "number", 0.0, True),
    "fill_chapters": ("fill_chapters", False, "switch", None, True),
    "quiet_cuts": ("quiet_cuts", False, "switch", None, True),
    "noise_entry": ("noise_entry", False, "switch", None, True),
    "speech_band": ("speech_band", False, "switch", None, True),
    "threads": ("threads", 1, "count", 0, True),
    "loudness": ("loudness", False, "switch", None, True),
}

# The library's keys of hushcut_split_media and hushcut_mark_media alone: the chapters and titles
# given in place of those found, which split() and mark() take as chapters= and titles= (not as
# options of the analysis).
SPLIT_KEYS = {"chapters_json", "titles"}

DEFAULTS: Dict[str, Any] = {name: row[1] for name, row in _TABLE.items()}


def _is_bool(v: Any) -> bool:
    # NumPy's scalar bool is no subclass of bool.
    return isinstance(v, bool) or (type(v).__module__ == "numpy" and type(v).__name__ == "bool_")


def _checked(func: str, name: str, value: Any) -> Any:
    """The value as JSON takes it, or None when it is the default."""
    key, default, kind, lowest, lowest_ok = _TABLE[name]
    if value is None and default is None:
        return None
    if kind == "switch":
        if not _is_bool(value):
            raise TypeError(f"{func}(): {name} must be True or False, not {value!r}")
        return True if bool(value) != default else None
    if kind == "count":
        if _is_bool(value) or not isinstance(value, numbers.Integral):
            raise TypeError(f"{func}(): {name} must be a whole number, not {value!r}")
        v = int(value)
    else:
        if _is_bool(value) or not isinstance(value, numbers.Real):
            raise TypeError(f"{func}(): {name} must be a number of seconds or dB, not {value!r}")
        v = float(value)
        if not math.isfinite(v):
            raise ValueError(f"{func}(): {name} must be finite, not {value!r}")
    if lowest is not None and (v < lowest or (v == lowest and not lowest_ok)):
        bound = f"at least {lowest}" if lowest_ok else f"above {lowest}"
        raise ValueError(f"{func}(): {name} must be {bound}, not {value!r}")
    return None if v == default else v


def check_names(func: str, given: Mapping[str, Any], allowed=_TABLE) -> None:
    """A TypeError for a keyword that is no option, as Python gives for any function."""
    for name in given:
        if name not in allowed:
            near = difflib.get_close_matches(name, list(allowed), n=1)
            hint = f" (did you mean {near[0]!r}?)" if near else ""
            raise TypeError(f"{func}() got an unexpected keyword argument {name!r}{hint}")


def options_json(func: str, given: Mapping[str, Any], base: Optional[Mapping] = None) -> bytes:
    """The options text for the library: only what differs from the library's defaults.

    base holds the caller's own defaults (chunks() has those of speech recognition); given
    overrides them."""
    check_names(func, given)
    merged = dict(base or {})
    merged.update(given)
    out = {}
    for name, value in merged.items():
        v = _checked(func, name, value)
        if v is not None:
            out[_TABLE[name][0]] = v
    return json.dumps(out, separators=(",", ":")).encode() if out else b""


# The tool's own defaults and presets (tools/hushcut/options/presets.cpp), by keyword; a test
# runs the tool and the package on the same files and compares the reports.
TOOL_DEFAULTS: Dict[str, Any] = {"threshold_auto": True, "keep_short": True, "steady_pauses": True,
                                  "noise_entry": True, "speech_band": True, "pause_auto": True,
                                  "pause_share": 0.4}
PRESETS: Dict[str, Dict[str, Any]] = {
    "audiobook": {"target_chapter": 900.0, "longer_pauses_first": True, "min_pause": 2.0,
                  "min_chapter": 60.0, "head_room": 0.75, "tail_room": 1.0, "contiguous": True},
    "podcast": {"min_pause": 1.5, "min_chapter": 60.0, "contiguous": True},
    "lecture": {"target_chapter": 600.0, "min_pause": 3.0, "min_chapter": 120.0,
                "contiguous": True},
    "asr": {"max_chapter": 30.0, "cut_at_pauses": True, "contiguous": True, "padding": 0.1,
            "min_pause": 0.5, "min_chapter": 1.0, "fill_chapters": True, "pause_share": 0.0,
            "quiet_cuts": True},
}
# What the signatures show: the tool's defaults over the library's.
SHOWN: Dict[str, Any] = {**TOOL_DEFAULTS, "threads": 0}


def resolve(
    func: str,
    given: Mapping[str, Any],
    classic: Any = False,
    preset: Optional[str] = None,
    threads: int = 0,
) -> Dict[str, Any]:
    """The options as the tool would set them for these keywords: its defaults (none with
    classic), the preset's values over them, the keywords over both."""
    if not _is_bool(classic):
        raise TypeError(f"{func}(): classic must be True or False, not {classic!r}")
    if preset is not None:
        if not isinstance(preset, str):
            raise TypeError(f"{func}(): preset must be a str, not {preset!r}")
        if preset not in PRESETS:
            raise ValueError(
                f"{func}(): preset must be one of {', '.join(PRESETS)}, not {preset!r}"
            )
        if classic:
            raise ValueError(f"{func}(): classic=True and preset= exclude each other")
    check_names(func, given)
    out: Dict[str, Any] = {} if classic else dict(TOOL_DEFAULTS)
    out["threads"] = threads
    out.update(PRESETS[preset] if preset else {})
    own = dict(given)
    if not classic:
        if "min_silence" in own:
            if "min_pause" in own:
                raise TypeError(
                    f"{func}(): min_silence and min_pause name the same pause; give one"
                    " (min_silence is the quiet beyond the padding only with classic=True)"
                )
            # Checked under the name given, so that a refusal names it.
            _checked(func, "min_silence", own["min_silence"])
            own["min_pause"] = own.pop("min_silence")
        if "threshold_db" in own and "threshold_auto" not in own:
            own["threshold_auto"] = False
    # A padding given is the room tone to keep, over a preset's rooms and the defaults' share of
    # each pause (as the tool does).
    if "padding" in own:
        for room in ("head_room", "tail_room", "pause_share"):
            if room not in own:
                out.pop(room, None)
    out.update(own)
    return out


F = TypeVar("F", bound=Callable[..., Any])


def with_options(
    defaults: Optional[Mapping[str, Any]] = None, hidden: tuple = ()
) -> Callable[[F], F]:
    """Shows the options, with their defaults, in the function's signature (help(), IDEs), in
    place of the **options the function takes them by."""

    def deco(fn: F) -> F:
        sig = inspect.signature(fn)
        params = [p for p in sig.parameters.values() if p.kind is not p.VAR_KEYWORD]
        shown = dict(DEFAULTS)
        shown.update(defaults or {})
        own = {p.name for p in params}
        params += [
            inspect.Parameter(n, inspect.Parameter.KEYWORD_ONLY, default=v)
            for n, v in shown.items()
            if n not in own and n not in hidden
        ]
        fn.__signature__ = sig.replace(parameters=params)  # type: ignore[attr-defined]
        return fn

    return deco
