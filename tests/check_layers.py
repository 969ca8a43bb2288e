"""Fails when a file in src/ includes a header of a module above its own.

Each module may include its own headers and those of the modules listed for it; a header named
without a module folder is the public one (or, for the entry module, the generated version).
A folder of src/ missing from the table fails too, so that a new module is given its place."""
import pathlib
import re
import sys

ALLOWED = {
    "base": [],
    "wav_io": ["base"],
    "energy_vad": ["base", "wav_io"],
    "loudness": ["base", "wav_io", "energy_vad"],
    "split_write": ["base", "wav_io", "energy_vad", "loudness"],
    "media_io": ["base", "wav_io", "energy_vad", "loudness", "split_write"],
    "brelvox_silence": ["base", "wav_io", "energy_vad", "loudness", "split_write", "media_io"],
}
TOP_LEVEL = {"hushcut.h": list(ALLOWED), "hush_version.h": ["brelvox_silence"]}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def faults(src):
    found = []
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        module = folder.name
        if module not in ALLOWED:
            found.append(f"src/{module}/: a module without a place in the table")
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".c", ".cpp", ".h", ".in"):
                continue
            for header in INCLUDE.findall(path.read_text()):
                parts = header.split("/")
                if len(parts) == 1:
                    ok = module in TOP_LEVEL.get(header, [])
                else:
                    ok = parts[0] == module or parts[0] in ALLOWED[module]
                if not ok:
                    found.append(f"{path.relative_to(src.parent)}: includes \"{header}\"")
    for path in sorted(src.glob("*.h")):
        found.append(f"{path.relative_to(src.parent)}: a header outside every module")
    return found


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    found = faults(src)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the module order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
