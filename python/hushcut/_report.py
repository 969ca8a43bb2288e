"""The analysis report as frozen dataclasses, read from the library's JSON text."""

from __future__ import annotations

import json
from dataclasses import dataclass, field
from typing import Any, Dict, Optional, Tuple


@dataclass(frozen=True)
class Loudness:
    """Loudness of the recording or of one chapter (None where the value is not finite, as for
    digital silence). channels is given for the whole recording only."""

    integrated_lufs: Optional[float]
    range_lu: Optional[float]
    true_peak_dbtp: Optional[float]
    sample_peak_db: Optional[float]
    rms_db: Optional[float]
    channels: Optional[int] = None

    @classmethod
    def _from(cls, obj: Optional[Dict[str, Any]]) -> Optional["Loudness"]:
        if obj is None:
            return None
        return cls(
            integrated_lufs=obj.get("integrated_lufs"),
            range_lu=obj.get("range_lu"),
            true_peak_dbtp=obj.get("true_peak_dbtp"),
            sample_peak_db=obj.get("sample_peak_db"),
            rms_db=obj.get("rms_db"),
            channels=obj.get("channels"),
        )


@dataclass(frozen=True)
class Levels:
    """The levels the chapters were found with (present when any chapter option is given).

    threshold_db: the threshold used; noise_floor_db and speech_db: the levels below which 10%
    and 90% of the frames lie; longest_pause: seconds; fallback: why the measured threshold was
    not used ("no pauses", "no speech"), else None."""

    threshold_db: float
    noise_floor_db: float
    speech_db: float
    longest_pause: float
    fallback: Optional[str] = None


@dataclass(frozen=True)
class Chapter:
    """One chapter: index counts from 1, times are seconds in the recording, level_db the level
    of its loudest 20 ms. forced: cut inside speech, where no pause fitted the maximum length.
    title: the chapter's title where the report has one (chapters given with titles to split(),
    or the page's saved chapters), else None."""

    index: int
    start: float
    end: float
    duration: float
    level_db: float
    forced: bool = False
    loudness: Optional[Loudness] = None
    title: Optional[str] = None


@dataclass(frozen=True)
class Report:
    """The analysis of one recording. to_json() gives the library's own text."""

    sample_rate: int
    duration: float
    silences_removed: float
    chapters: Tuple[Chapter, ...]
    levels: Optional[Levels] = None
    loudness: Optional[Loudness] = None
    decode_errors: int = 0
    _json: str = field(default="", repr=False, compare=False)

    def to_json(self) -> str:
        """The report exactly as the library wrote it."""
        return self._json

    @classmethod
    def from_json(cls, text: str) -> "Report":
        """Reads a report the library wrote (for example a split's chapters.json)."""
        obj = json.loads(text)
        levels = None
        if "threshold_db" in obj:
            levels = Levels(
                threshold_db=obj["threshold_db"],
                noise_floor_db=obj["noise_floor_db"],
                speech_db=obj["speech_db"],
                longest_pause=obj["longest_pause_s"],
                fallback=obj.get("threshold_fallback"),
            )
        chapters = tuple(
            Chapter(
                index=c["i"],
                start=c["t0"],
                end=c["t1"],
                duration=c["dur"],
                level_db=c["peak_db"],
                forced=bool(c.get("forced", False)),
                loudness=Loudness._from(c.get("loudness")),
                title=c.get("title"),
            )
            for c in obj["chapters"]
        )
        return cls(
            sample_rate=obj["sample_rate"],
            duration=obj["duration_s"],
            silences_removed=obj["silences_removed_s"],
            chapters=chapters,
            levels=levels,
            loudness=Loudness._from(obj.get("loudness")),
            decode_errors=obj.get("decode_errors", 0),
            _json=text,
        )
