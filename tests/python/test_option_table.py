"""The library's option table (hushcut_options_json) against the places that name the options on
their own: the package's keywords, the fuzz dictionary and the README."""

from __future__ import annotations

import ctypes
import json
import re

import pytest

from conftest import ROOT

from hushcut import _options

# Keys the package sets itself instead of taking them as keywords: the rate is that of the
# samples or the file; the split's own keys are no analysis options, nor is mark's drop_streams,
# nor envelope_band, which only the envelope of a picture reads.
NOT_KEYWORDS = {"sample_rate", "drop_streams", "envelope_band"} | _options.SPLIT_KEYS

# The package's kinds for the table's types.
KINDS = {"number": "number", "count": "count", "boolean": "switch"}


@pytest.fixture(scope="module")
def table(lib_path):
    lib = ctypes.CDLL(lib_path)
    lib.hushcut_options_json.restype = ctypes.c_void_p
    lib.hushcut_free_string.argtypes = [ctypes.c_void_p]
    ptr = lib.hushcut_options_json()
    assert ptr, "hushcut_options_json failed"
    try:
        text = ctypes.string_at(ptr).decode()
    finally:
        lib.hushcut_free_string(ptr)
    rows = json.loads(text)["options"]
    assert rows, "no options"
    return {row["key"]: row for row in rows}


def test_fuzz_dictionary_names_every_key(table):
    text = (ROOT / "fuzz" / "fuzz_options.dict").read_text()
    # Entries are quoted JSON keys: "\"threshold_db\"".
    names = set(re.findall(r'^"\\"([a-z0-9_]+)\\""$', text, re.M))
    assert sorted(set(table) - names) == []


def test_readme_lists_every_key(table):
    text = (ROOT / "README.md").read_text()
    rows = set(re.findall(r"^\| `([a-z0-9_]+)` \|", text, re.M))
    assert sorted(set(table) - rows) == []


def test_keywords_are_the_library_keys(table):
    by_key = {row[0]: name for name, row in _options._TABLE.items()}
    assert len(by_key) == len(_options._TABLE), "two keywords for one key"
    assert sorted(set(by_key) - set(table)) == [], "keywords the library does not read"
    assert sorted(set(table) - set(by_key) - NOT_KEYWORDS) == [], "keys without a keyword"


def test_keywords_agree_with_their_rows(table):
    for name, (key, default, kind, lowest, lowest_ok) in _options._TABLE.items():
        row = table[key]
        assert KINDS[row["type"]] == kind, name
        want = row["default"]
        assert default == want and type(default) is type(want), (name, default, want)
        # The package refuses every value the library would ignore for being too low: its lowest
        # bound is at least as strict as the library's.
        if row["min"] is not None and row["below_min"] == "ignored":
            assert lowest is not None, name
            assert lowest > row["min"] or (
                lowest == row["min"] and (row["min_inclusive"] or not lowest_ok)
            ), name


def test_keyword_checks_follow_the_limits(table):
    # A value on each side of the library's lowest bound, through the package's own check.
    for name, (key, _default, _kind, _lowest, _ok) in _options._TABLE.items():
        row = table[key]
        if row["min"] is None or row["type"] == "boolean":
            continue
        low = row["min"]
        inside = low if row["min_inclusive"] else low + (1 if row["type"] == "count" else 0.5)
        below = low - 1
        assert json.loads(_options.options_json("f", {name: inside}) or b"{}").get(key, inside) == inside
        with pytest.raises(ValueError):
            _options.options_json("f", {name: below})
