"""Prints what mutagen reads from a media file as JSON: its length in seconds and its chapters as
[start in seconds, title] pairs. Run with Debian's interpreter, which has python3-mutagen."""
import json
import sys

import mutagen
from mutagen.id3 import ID3


def comment_chapters(tags):
    # CHAPTER001=00:00:01.250 and CHAPTER001NAME=title, numbered from 001.
    out = []
    n = 1
    while tags is not None and ("CHAPTER%03d" % n) in tags:
        stamp = tags["CHAPTER%03d" % n][0]
        h, m, s = stamp.split(":")
        name = tags.get("CHAPTER%03dNAME" % n, [""])[0]
        out.append([int(h) * 3600 + int(m) * 60 + float(s), name])
        n += 1
    return out


def main(path):
    f = mutagen.File(path)
    if f is None:
        print(json.dumps({"error": "not recognised"}))
        return
    result = {"length": f.info.length, "chapters": [], "kind": type(f).__name__}
    if type(f).__name__ == "MP3":
        tags = ID3(path)
        result["id3_version"] = tags.version[1]
        result["toc"] = [list(t.child_element_ids) for t in tags.getall("CTOC")]
        for chap in sorted(tags.getall("CHAP"), key=lambda c: c.start_time):
            title = chap.sub_frames.get("TIT2")
            result["chapters"].append([chap.start_time / 1000.0, str(title) if title else ""])
    elif type(f).__name__ == "MP4":
        if f.chapters is not None:
            result["chapters"] = [[c.start, c.title] for c in f.chapters]
    else:
        result["chapters"] = comment_chapters(f.tags)
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv[1])
