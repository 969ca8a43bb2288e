"""split and mark keep everything of the source besides its audio: streams, tags and pictures, read
back by readers other than FFmpeg's (mutagen, metaflac, mediainfo), and the audio packets
unchanged (ffprobe's packet hashes). Run with Debian's interpreter, which has python3-mutagen:
  HUSHCUT_TOOL=build/bin/hushcut /usr/bin/python3 tests/media/test_keep_all.py"""
import base64
import ctypes
import glob
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

try:
    import mutagen
    from mutagen.flac import Picture
    from mutagen.id3 import ID3
except ImportError:  # not Debian's interpreter
    mutagen = None

TOOL = os.environ.get("HUSHCUT_TOOL", "hushcut")
LIBRARY = os.environ.get("HUSHCUT_LIBRARY", "")
# Chapters of a few seconds: the test sources are short.
SHORT = ["--min-chapter", "1"]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def run(*args, check=True):
    p = subprocess.run(list(args), capture_output=True, text=True)
    if check and p.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (" ".join(args), p.returncode, p.stderr))
    return p


def ffmpeg(*args):
    run("ffmpeg", "-nostdin", "-loglevel", "error", "-y", *args)


def packet_hashes(path, select):
    """The SHA-256 of each packet's data of the streams select names (ffprobe's -select_streams)."""
    out = run("ffprobe", "-v", "error", "-select_streams", select, "-show_packets",
              "-show_data_hash", "sha256", "-of", "json", path).stdout
    return [p["data_hash"] for p in json.loads(out).get("packets", [])]


def tracks(path):
    """mediainfo's tracks other than the chapters (Menu), as (type, format); a cover, which it
    gives as an Image track in some containers and only as a mark of the file in others, as
    ("Cover", None)."""
    out = json.loads(run("mediainfo", "--Output=JSON", path).stdout)
    found = [(t["@type"], t.get("Format")) for t in out["media"]["track"]
             if t["@type"] not in ("General", "Menu", "Image")]
    general = [t for t in out["media"]["track"] if t["@type"] == "General"][0]
    return found + ([("Cover", None)] if general.get("Cover") == "Yes" else [])


def flac_block(data, mime, kind=3, description=b"front"):
    head = struct.pack(">II", kind, len(mime)) + mime
    return head + struct.pack(">I", len(description)) + description + struct.pack(
        ">IIIII", 64, 48, 24, 0, len(data)) + data


# Tags that are the writer's own, not the recording's, or the marks that a copy replaces.
def is_bookkeeping(key):
    k = key.lower()
    return (k in ("encoder", "tsse", "\xa9too", "chpl") or k.startswith("chapter") or
            k.startswith("chap:") or k.startswith("ctoc:"))


def read_tags(path):
    """What mutagen reads: ({key: [values]}, [picture bytes]), each container's own way."""
    f = mutagen.File(path)
    tags, pictures = {}, []
    kind = type(f).__name__
    if kind == "MP3":
        for frame in (f.tags or {}).values():
            if frame.FrameID == "APIC":
                pictures.append(frame.data)
            else:
                tags[frame.HashKey] = [str(frame)]
    elif kind == "MP4":
        for key, values in (f.tags or {}).items():
            if key == "covr":
                pictures.extend(bytes(v) for v in values)
            else:
                # Freeform atoms hold bytes, UTF-8 text here.
                tags[key] = [v.decode() if isinstance(v, bytes) else str(v) for v in values]
    else:
        for key, values in (f.tags or {}).items():
            if key.lower() == "metadata_block_picture":
                pictures.extend(Picture(base64.b64decode(v)).data for v in values)
            else:
                tags[key.lower()] = list(values)
        pictures.extend(p.data for p in getattr(f, "pictures", []))
    return {k: v for k, v in tags.items() if not is_bookkeeping(k)}, pictures


# The title and track number tags of each container, which a chapter file has of its own.
TITLE_TRACK = {"TIT2", "TRCK", "\xa9nam", "trkn", "title", "tracknumber"}


class Sources:
    """The test recordings, made once: four bursts of tone with pauses between them, so that the
    analysis finds four chapters, in each container with tags and a cover."""

    def __init__(self, folder):
        self.dir = folder
        p = self.path
        ffmpeg("-f", "lavfi", "-i", "sine=f=300:d=20", "-af",
               "volume='if(lt(mod(t,5),3.5),1,0)':eval=frame", "-ar", "44100", p("speech.wav"))
        ffmpeg("-f", "lavfi", "-i", "testsrc=s=64x48:d=1", "-frames:v", "1", p("cover.jpg"))
        ffmpeg("-f", "lavfi", "-i", "testsrc=s=64x48:d=1", "-frames:v", "1", p("cover.png"))
        self.jpg = read_bytes(p("cover.jpg"))
        self.png = read_bytes(p("cover.png"))
        tags = ["-metadata", "artist=Ann Speaker", "-metadata", "album=Talks",
                "-metadata", "comment=said once", "-metadata", "mykey=my value"]
        cover = ["-map", "0", "-map", "1", "-c:v", "copy", "-disposition:v", "attached_pic"]
        ffmpeg("-i", p("speech.wav"), "-i", p("cover.jpg"), *cover, "-c:a", "libmp3lame",
               "-id3v2_version", "3", "-metadata", "title=The Talk", *tags, p("in.mp3"))
        with open(p("chapters.txt"), "w") as f:
            f.write(";FFMETADATA1\ntitle=The Book\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\n"
                    "END=10000\ntitle=Old one\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=10000\n"
                    "END=20000\ntitle=Old two\n")
        ffmpeg("-i", p("speech.wav"), "-i", p("cover.png"), "-i", p("chapters.txt"),
               "-map", "0", "-map", "1", "-map_metadata", "2", "-c:v", "copy",
               "-disposition:v", "attached_pic", "-c:a", "aac", *tags, p("in.m4b"))
        # Tags FFmpeg's MP4 muxer has no atom for, as other taggers write them: freeform atoms
        # and a sort name.
        from mutagen.mp4 import MP4, MP4FreeForm
        book = MP4(p("in.m4b"))
        book["----:com.apple.iTunes:ASIN"] = [MP4FreeForm(b"B00TEST")]
        book["----:com.apple.iTunes:narrator"] = [MP4FreeForm("N\u00e4ra Tor".encode())]
        book["soar"] = ["Speaker, Ann"]
        book.save()
        shutil.copy(p("in.m4b"), p("in.m4a"))
        ffmpeg("-i", p("speech.wav"), "-i", p("cover.png"), *cover, "-metadata",
               "title=The Talk", *tags, p("in.flac"))
        # A name with two values, which FFmpeg's own tags would join into one.
        run("metaflac", "--set-tag=ARTIST=Second Speaker", p("in.flac"))
        picture = base64.b64encode(flac_block(self.png, b"image/png")).decode()
        stream_tags = ["-metadata:s:a", "title=The Talk", "-metadata:s:a", "artist=Ann Speaker",
                       "-metadata:s:a", "mykey=my value",
                       "-metadata:s:a", "METADATA_BLOCK_PICTURE=" + picture]
        ffmpeg("-i", p("speech.wav"), "-c:a", "libopus", *stream_tags, p("in.opus"))
        ffmpeg("-i", p("speech.wav"), "-c:a", "libvorbis", *stream_tags, p("in.ogg"))
        with open(p("subs.srt"), "w") as f:
            f.write("1\n00:00:01,000 --> 00:00:03,000\nHello\n\n"
                    "2\n00:00:06,000 --> 00:00:08,000\nAgain\n")
        ffmpeg("-f", "lavfi", "-i", "testsrc=s=160x120:d=20:r=10", "-i", p("speech.wav"),
               "-i", p("subs.srt"), "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264",
               "-c:a", "aac", "-c:s", "mov_text", "-metadata", "title=Screen", *tags,
               "-metadata:s:v", "handler_name=Screen video", "-shortest", p("in.mp4"))
        ffmpeg("-i", p("speech.wav"), "-i", p("cover.jpg"), *cover, "-c:a", "libmp3lame",
               "-metadata", "title=Screen", p("in.mkv"))
        ffmpeg("-i", p("speech.wav"), "-metadata", "title=The Talk", "-metadata",
               "artist=Ann Speaker", p("in.wav"))
        # An ID3v2.4 tag of frames FFmpeg's own tags have no place for, as other taggers write
        # them: comments, lyrics, links, a rating, private data, UTF-8 text.
        from mutagen import id3
        ffmpeg("-i", p("speech.wav"), "-c:a", "libmp3lame", p("rich.mp3"))
        tag = id3.ID3()
        for frame in (id3.TIT2(encoding=3, text="R\u00efch"), id3.TPE1(encoding=3, text="Ann"),
                      id3.COMM(encoding=3, lang="eng", desc="", text="a c\u00f6mment"),
                      id3.COMM(encoding=0, lang="deu", desc="note", text="described"),
                      id3.USLT(encoding=3, lang="eng", desc="", text="the words"),
                      id3.TXXX(encoding=3, desc="mykey", text="my v\u00e4lue"),
                      id3.WXXX(encoding=0, desc="site", url="http://example.invalid/"),
                      id3.POPM(email="x@example.invalid", rating=200, count=3),
                      id3.PRIV(owner="owner", data=b"\x01\x02"),
                      id3.TDRC(encoding=3, text="2020"),
                      id3.APIC(encoding=3, mime="image/jpeg", type=3, desc="fr\u00f6nt",
                               data=self.jpg)):
            tag.add(frame)
        tag.save(p("rich.mp3"), v2_version=4)

    def path(self, name):
        return os.path.join(self.dir, name)


class KeepAll(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [t for t in ("ffmpeg", "ffprobe", "mediainfo", "metaflac") if not shutil.which(t)]
        if mutagen is None:
            missing.append("mutagen")
        if missing:
            raise unittest.SkipTest("not installed: " + ", ".join(missing))
        cls.tmp = tempfile.TemporaryDirectory()
        cls.src = Sources(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def out(self, name):
        return os.path.join(self.tmp.name, name)

    def mark(self, source, name, *flags):
        out = self.out(name)
        run(TOOL, "mark", "-q", "--force", *SHORT, *flags, self.src.path(source), out)
        return out

    # source, marked copy, mediainfo's tracks of the copy, the cover
    COVER = ("Cover", None)
    MARKS = [
        ("in.mp3", "m.mp3", [("Audio", "MPEG Audio"), COVER], "jpg"),
        ("in.m4b", "m.m4b", [("Audio", "AAC"), COVER], "png"),
        ("in.m4a", "m.m4a", [("Audio", "AAC"), COVER], "png"),
        ("in.flac", "m.flac", [("Audio", "FLAC"), COVER], "png"),
        ("in.opus", "m.opus", [("Audio", "Opus"), COVER], "png"),
        ("in.ogg", "m.ogg", [("Audio", "Vorbis"), COVER], "png"),
        ("in.mp4", "m.mp4", [("Video", "AVC"), ("Audio", "AAC"), ("Text", "Timed Text")], None),
        ("in.mp3", "m3.mp4", [("Audio", "MPEG Audio"), COVER], "jpg"),
        # mediainfo reads no picture comment in Ogg FLAC; mutagen does.
        ("in.flac", "mf.ogg", [("Audio", "FLAC")], "png"),
        ("in.opus", "mo.mka", [("Audio", "Opus"), COVER], "png"),
    ]

    def test_mark_keeps_streams_tags_and_pictures(self):
        for source, name, want_tracks, cover in self.MARKS:
            with self.subTest(source=source, out=name):
                out = self.mark(source, name)
                # The audio packets unchanged, and every other stream's too.
                self.assertEqual(packet_hashes(out, "a"), packet_hashes(self.src.path(source), "a"))
                if name.endswith(".mp4"):
                    for s in ("v", "s"):
                        self.assertEqual(packet_hashes(out, s),
                                         packet_hashes(self.src.path(source), s))
                self.assertEqual([t for t in tracks(out) if t[0] != "Text" or "mp4" in name],
                                 want_tracks)
                if name.endswith(".mka"):
                    # Matroska keeps the cover as an attachment, which mutagen does not read.
                    probe = json.loads(run("ffprobe", "-v", "error", "-show_streams", "-of",
                                           "json", out).stdout)["streams"]
                    self.assertEqual([s["tags"].get("mimetype") for s in probe
                                      if s.get("disposition", {}).get("attached_pic")],
                                     ["image/png"])
                    continue
                got, pictures = read_tags(out)
                want, want_pictures = read_tags(self.src.path(source))
                if source.rsplit(".", 1)[1] == name.rsplit(".", 1)[1]:
                    self.assertEqual(got, want)
                else:
                    # Across containers the names differ; the values stay. An Ogg copy holds one
                    # comment a name, two values joined with ";", as FFmpeg's Ogg muxer writes.
                    values = {x for v in want.values() for x in v}
                    self.assertLessEqual(values, {x for v in got.values() for s in v
                                                  for x in [s] + s.split(";")})
                self.assertEqual(pictures, want_pictures)
                if cover:
                    self.assertEqual(pictures, [self.src.jpg if cover == "jpg" else self.src.png])

    def test_id3_frames_kept(self):
        # Every frame as mutagen reads it: text frames by their text (their encoding is 2.3's
        # now, and mutagen reads 2.3's year as 2.4's date), pictures by type, description and
        # bytes; the marks, and a chapter file's own title and number, apart.
        def frames(path):
            return {k: (f.type, f.desc, f.data) if f.FrameID == "APIC" else str(f)
                    for k, f in ID3(path).items() if f.FrameID not in ("CHAP", "CTOC")}
        want = frames(self.src.path("rich.mp3"))
        marked = self.mark("rich.mp3", "rich_marked.mp3")
        self.assertEqual(ID3(marked).version, (2, 3, 0))
        self.assertEqual(frames(marked), want)
        self.assertEqual(len(ID3(marked).getall("CHAP")), 4)
        outdir = self.out("split_rich")
        run(TOOL, "split", "-q", "--force", *SHORT, self.src.path("rich.mp3"), outdir)
        files = sorted(glob.glob(os.path.join(outdir, "ch_*.mp3")))
        self.assertEqual(len(files), 4)
        for n, path in enumerate(files, 1):
            got = frames(path)
            self.assertEqual((got.pop("TIT2"), got.pop("TRCK")), ("Chapter %d" % n, "%d/4" % n))
            self.assertEqual(got, {k: v for k, v in want.items() if k != "TIT2"}, path)

    def test_flac_picture_by_metaflac(self):
        for out in (self.mark("in.flac", "p.flac"), self.out("split_flac/ch_002.flac")):
            if "split" in out:
                run(TOOL, "split", "-q", "--force", *SHORT, self.src.path("in.flac"),
                    os.path.dirname(out))
            with self.subTest(out=out):
                listing = run("metaflac", "--list", "--block-type=PICTURE", out).stdout
                self.assertIn("MIME type: image/png", listing)
                picture = out + ".png"
                run("metaflac", "--export-picture-to=" + picture, out)
                self.assertEqual(read_bytes(picture), self.src.png)
                tags = run("metaflac", "--export-tags-to=-", out).stdout.splitlines()
                lowered = [t.split("=", 1)[0].lower() + "=" + t.split("=", 1)[1] for t in tags]
                self.assertIn("artist=Ann Speaker", lowered)
                self.assertIn("artist=Second Speaker", lowered)
                self.assertIn("mykey=my value", lowered)

    def test_m4b_brand(self):
        for out in (self.mark("in.m4b", "b.m4b"), self.mark("in.m4a", "b2.m4b")):
            with open(out, "rb") as f:
                head = f.read(12)
            self.assertEqual(head[4:12], b"ftypM4B ")
        # An .m4a name keeps its own brand.
        with open(self.mark("in.m4b", "b.m4a"), "rb") as f:
            self.assertEqual(f.read(12)[4:12], b"ftypM4A ")
        outdir = self.out("split_m4b")
        run(TOOL, "split", "-q", "--force", *SHORT, self.src.path("in.m4b"), outdir)
        for path in glob.glob(os.path.join(outdir, "ch_*.m4b")):
            with open(path, "rb") as f:
                self.assertEqual(f.read(12)[4:12], b"ftypM4B ", path)

    def test_stream_the_container_cannot_hold(self):
        # An MP3 file holds a picture, but no video stream.
        ffmpeg("-i", self.src.path("in.mp4"), "-map", "0:v", "-map", "0:a", "-c:v", "copy",
               "-c:a", "libmp3lame", self.out("video_mp3.mkv"))
        out = self.out("v.mp3")
        p = run(TOOL, "mark", *SHORT, self.out("video_mp3.mkv"), out, check=False)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn("output container cannot hold a stream of the recording: "
                      "stream 0 (video: h264)", p.stderr)
        self.assertFalse(os.path.exists(out))
        run(TOOL, "mark", "-q", *SHORT, "--drop-unsupported", self.out("video_mp3.mkv"), out)
        self.assertEqual(tracks(out), [("Audio", "MPEG Audio")])
        self.assertEqual(packet_hashes(out, "a"), packet_hashes(self.out("video_mp3.mkv"), "a"))
        # The library's key does the same.
        out2 = self.out("v2.mp3")
        run(TOOL, "mark", "-q", *SHORT, "--options", '{"drop_streams": true}',
            self.out("video_mp3.mkv"), out2)
        self.assertEqual(read_bytes(out), read_bytes(out2))

    def test_wav_cue_points(self):
        titles = self.out("titles.txt")
        with open(titles, "w") as f:
            f.write("Opening\nMiddle\n\nClose\n")
        out = self.mark("in.wav", "cue.wav", "--titles", titles)
        data = read_bytes(out)
        self.assertEqual(data[:4], b"RIFF")
        self.assertEqual(struct.unpack("<I", data[4:8])[0] + 8, len(data))
        chunks, at = {}, 12
        while at < len(data):
            cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
            chunks.setdefault(cid, []).append(data[at + 8:at + 8 + size])
            at += 8 + size + (size & 1)
        src = read_bytes(self.src.path("in.wav"))
        self.assertIn(chunks[b"data"][0], src)
        cue = chunks[b"cue "][0]
        n = struct.unpack("<I", cue[:4])[0]
        points = [struct.unpack("<II4sIII", cue[4 + 24 * i:28 + 24 * i]) for i in range(n)]
        report = json.loads(run(TOOL, "analyze", "-f", "json", *SHORT,
                                self.src.path("in.wav")).stdout)
        starts = [0] + [int(c["t0"] * 44100) for c in report["chapters"][1:]]
        self.assertEqual(n, len(report["chapters"]))
        for (ident, position, chunk, _, _, offset), start in zip(points, starts):
            self.assertEqual(chunk, b"data")
            self.assertEqual(position, offset)
            self.assertLessEqual(abs(offset - start), 1)
        adtl = [c for c in chunks[b"LIST"] if c[:4] == b"adtl"][0]
        labels, at = {}, 4
        while at < len(adtl):
            size = struct.unpack("<I", adtl[at + 4:at + 8])[0]
            body = adtl[at + 8:at + 8 + size]
            labels[struct.unpack("<I", body[:4])[0]] = body[4:].rstrip(b"\0").decode()
            at += 8 + size + (size & 1)
        self.assertEqual(labels, {1: "Opening", 2: "Middle", 3: "Chapter 3", 4: "Close"})
        # The recording's own INFO tags stay.
        info = [c for c in chunks[b"LIST"] if c[:4] == b"INFO"][0]
        self.assertIn(b"INAM", info)
        self.assertIn(b"Ann Speaker", info)
        # sox, another RIFF reader, takes the file as the source's audio.
        self.assertEqual(run("ffprobe", "-v", "error", "-show_entries", "stream=duration_ts",
                             "-of", "csv=p=0", out).stdout,
                         run("ffprobe", "-v", "error", "-show_entries", "stream=duration_ts",
                             "-of", "csv=p=0", self.src.path("in.wav")).stdout)

    SPLITS = ["in.mp3", "in.m4b", "in.flac", "in.opus", "in.ogg", "in.wav"]

    def test_split_files_carry_tags_cover_title_and_number(self):
        for source in self.SPLITS:
            with self.subTest(source=source):
                outdir = self.out("split_" + source.replace(".", "_"))
                run(TOOL, "split", "-q", "--force", *SHORT, self.src.path(source), outdir)
                files = sorted(f for f in glob.glob(os.path.join(outdir, "ch_*")))
                self.assertEqual(len(files), 4)
                report = json.loads(run(TOOL, "analyze", "-f", "json", *SHORT,
                                        self.src.path(source)).stdout)
                self.assertEqual(len(report["chapters"]), 4)
                want, want_pictures = read_tags(self.src.path(source))
                want = {k: v for k, v in want.items() if k not in TITLE_TRACK}
                source_packets = packet_hashes(self.src.path(source), "a")
                for n, path in enumerate(files, 1):
                    if source.endswith(".wav"):
                        info = json.loads(run("ffprobe", "-v", "error", "-show_format", "-of",
                                              "json", path).stdout)["format"]["tags"]
                        self.assertEqual(info["title"], "Chapter %d" % n)
                        self.assertEqual(info["track"], "%d/4" % n)
                        self.assertEqual(info["artist"], "Ann Speaker")
                        continue
                    got, pictures = read_tags(path)
                    title = {k: v for k, v in got.items() if k in TITLE_TRACK}
                    rest = {k: v for k, v in got.items() if k not in TITLE_TRACK}
                    self.assertEqual(rest, want, path)
                    self.assertEqual(sorted(title.values()),
                                     sorted([["Chapter %d" % n], [str((n, 4)) if "m4b" in path
                                                                   else "%d/4" % n]]), path)
                    self.assertEqual(pictures, want_pictures, path)
                    self.assertTrue(pictures)
                    if not source.endswith(".flac"):
                        # Copied packets: each one is the source's (an MP3 file's first frame
                        # is its Xing frame, which FFmpeg does not give as a packet).
                        got_packets = packet_hashes(path, "a")
                        self.assertTrue(set(got_packets) <= set(source_packets), path)
                self.assertEqual(tracks(files[0])[-1] == ("Cover", None),
                                 not source.endswith(".wav"))


def reader_samples(path):
    """Every sample of the library's 16 kHz reader, as the analysis measures them."""
    import numpy as np
    lib = ctypes.CDLL(LIBRARY)
    lib.hushcut_reader_open.restype = ctypes.c_void_p
    lib.hushcut_reader_open.argtypes = [ctypes.c_char_p]
    lib.hushcut_reader_read.restype = ctypes.c_int64
    lib.hushcut_reader_read.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
    lib.hushcut_reader_close.argtypes = [ctypes.c_void_p]
    r = lib.hushcut_reader_open(path.encode())
    assert r, "the reader refused " + path
    parts = []
    block = np.zeros(65536, dtype=np.float32)
    while True:
        n = lib.hushcut_reader_read(r, block.ctypes.data, len(block))
        assert n >= 0
        if n == 0:
            break
        parts.append(block[:n].copy())
    lib.hushcut_reader_close(r)
    return np.concatenate(parts)


class SpeechFiles(unittest.TestCase):
    """split --format wav16: 16 kHz mono 16-bit WAV of the reader's samples, from any recording;
    --manifest: a JSON line per chapter file."""

    @classmethod
    def setUpClass(cls):
        if not LIBRARY or not shutil.which("ffmpeg"):
            raise unittest.SkipTest("needs HUSHCUT_LIBRARY and ffmpeg")
        try:
            import numpy  # noqa: F401
        except ImportError:
            raise unittest.SkipTest("needs numpy")
        cls.tmp = tempfile.TemporaryDirectory()
        cls.src = Sources(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_wav16_holds_the_analysis_samples(self):
        import numpy as np
        for source in ("in.mp3", "in.wav", "in.m4b", "in.opus"):
            with self.subTest(source=source):
                path = self.src.path(source)
                outdir = os.path.join(self.tmp.name, "w16_" + source.replace(".", "_"))
                manifest = os.path.join(self.tmp.name, source + ".jsonl")
                run(TOOL, "split", "-q", "--format", "wav16", "--manifest", manifest, *SHORT,
                    path, outdir)
                copy = os.path.join(self.tmp.name, "copy_" + source.replace(".", "_"))
                run(TOOL, "split", "-q", "--manifest", manifest + ".copy", *SHORT, path, copy)
                # The report is the analysis's, whatever the files' format.
                self.assertEqual(read_bytes(os.path.join(outdir, "chapters.json")),
                                 read_bytes(os.path.join(copy, "chapters.json")))
                report = json.loads(read_bytes(os.path.join(outdir, "chapters.json")))
                samples = reader_samples(path)
                codes = np.rint(np.clip(samples, -1, 1) * np.float32(32767)).astype(np.int16)
                lines = [json.loads(x) for x in read_bytes(manifest).decode().splitlines()]
                self.assertEqual(len(lines), len(report["chapters"]))
                rate = np.float32(16000)
                for k, (c, line) in enumerate(zip(report["chapters"], lines), 1):
                    name = os.path.join(outdir, "ch_%03d.wav" % k)
                    data = read_bytes(name)
                    self.assertEqual(struct.unpack("<HHIIHH", data[20:36]),
                                     (1, 1, 16000, 32000, 2, 16))
                    self.assertEqual(data[36:40], b"data")
                    got = np.frombuffer(data[44:], dtype="<i2")
                    first = int(np.floor(np.float32(c["t0"]) * rate))
                    last = min(int(np.ceil(rate * np.float32(c["t1"]))), len(codes))
                    np.testing.assert_array_equal(got, codes[first:last], err_msg=name)
                    self.assertEqual(line, {"path": os.path.realpath(name), "start": c["t0"],
                                            "end": c["t1"], "duration": c["dur"],
                                            "forced": False})
                # The manifest names each format's own files.
                copied = [json.loads(x)["path"] for x in read_bytes(manifest + ".copy").splitlines()]
                self.assertEqual(copied, sorted(glob.glob(os.path.join(os.path.realpath(copy),
                                                                       "ch_*"))))

    def test_forced_cuts_are_marked(self):
        outdir = os.path.join(self.tmp.name, "forced")
        manifest = os.path.join(self.tmp.name, "forced.jsonl")
        # Pieces of 2 s cut inside the bursts of tone, where no pause is.
        run(TOOL, "split", "-q", "--format", "wav16", "--manifest", manifest, "--max-chapter",
            "2", "--options", '{"cut_at_pauses": true}', *SHORT, self.src.path("in.wav"), outdir)
        report = json.loads(read_bytes(os.path.join(outdir, "chapters.json")))
        lines = [json.loads(x) for x in read_bytes(manifest).decode().splitlines()]
        self.assertEqual([x["forced"] for x in lines],
                         [c.get("forced", False) for c in report["chapters"]])
        self.assertIn(True, [x["forced"] for x in lines])


if __name__ == "__main__":
    unittest.main()
