#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

WAV seeds are small valid files of every accepted width and layout, and odd or broken ones; a
name starting with ok_ reads successfully, one starting with n_ is refused by the reader. The
option seeds are JSON texts. Run it again after changing it; the files are committed.
"""
import math
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(cid, body):
    out = cid + struct.pack("<I", len(body)) + body
    return out + (b"\0" if len(body) % 2 else b"")


def fmt(tag=1, channels=1, rate=8000, bits=16, extra=b""):
    block = channels * (bits // 8)
    return struct.pack("<HHIIHH", tag, channels, rate, (rate * block) & 0xFFFFFFFF, block, bits) + extra


def riff(*chunks):
    body = b"".join(chunks)
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body


def signal(rate, segments):
    """A 440 Hz tone switched on and off: segments of (seconds, amplitude)."""
    out = []
    for seconds, amp in segments:
        for _ in range(int(seconds * rate)):
            out.append(amp * math.sin(2 * math.pi * 440 * len(out) / rate))
    return out


def samples(values, bits, channels=1, is_float=False):
    out = bytearray()
    for v in values:
        for c in range(channels):
            x = max(-1.0, min(1.0, v / (c + 1)))
            if bits == 8:
                out += struct.pack("<B", int(round(x * 127)) + 128)
            elif bits == 16:
                out += struct.pack("<h", int(round(x * 32767)))
            elif bits == 24:
                out += struct.pack("<i", int(round(x * 8388607)))[:3]
            elif is_float:
                out += struct.pack("<f", x)
            else:
                out += struct.pack("<i", int(round(x * 2147483647)))
    return bytes(out)


def wav_seeds():
    burst = [(0.1, 0.0), (0.35, 0.5), (0.15, 0.0), (0.4, 0.3), (0.1, 0.0)]
    seeds = {}
    sig4k = signal(4000, burst)
    seeds["ok_u8_mono_4k.wav"] = riff(chunk(b"fmt ", fmt(1, 1, 4000, 8)), chunk(b"data", samples(sig4k, 8)))
    short = signal(8000, [(0.02, 0.0), (0.15, 0.6), (0.05, 0.0)])
    seeds["ok_s16_stereo_8k.wav"] = riff(chunk(b"fmt ", fmt(1, 2, 8000, 16)), chunk(b"data", samples(short, 16, 2)))
    seeds["ok_s24_mono_8k.wav"] = riff(chunk(b"fmt ", fmt(1, 1, 8000, 24)), chunk(b"data", samples(short, 24)))
    seeds["ok_s32_mono_8k.wav"] = riff(chunk(b"fmt ", fmt(1, 1, 8000, 32)), chunk(b"data", samples(short, 32)))
    seeds["ok_f32_mono_8k.wav"] = riff(chunk(b"fmt ", fmt(3, 1, 8000, 32)),
                                       chunk(b"data", samples(short, 32, 1, True)))
    ext = struct.pack("<HHI", 22, 32, 3) + b"\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
    seeds["ok_ext_f32_stereo_8k.wav"] = riff(chunk(b"fmt ", fmt(0xFFFE, 2, 8000, 32, ext)),
                                             chunk(b"data", samples(short[:400], 32, 2, True)))
    tiny = samples(signal(11025, [(0.05, 0.4)]), 16)
    seeds["ok_fmt18.wav"] = riff(chunk(b"fmt ", fmt(1, 1, 11025, 16, b"\0\0")), chunk(b"data", tiny))
    seeds["ok_fmt50_skips_10.wav"] = riff(chunk(b"fmt ", fmt(1, 1, 11025, 16, bytes(34))), chunk(b"data", tiny))
    seeds["ok_fmt_after_data.wav"] = riff(chunk(b"data", tiny), chunk(b"fmt ", fmt(1, 1, 11025, 16)))
    seeds["ok_two_data_later_wins.wav"] = riff(chunk(b"fmt ", fmt(1, 1, 11025, 16)), chunk(b"data", b"\1" * 33),
                                               chunk(b"data", tiny))
    seeds["ok_two_fmt_later_wins.wav"] = riff(chunk(b"fmt ", fmt(1, 2, 8000, 8)), chunk(b"fmt ", fmt(1, 1, 11025, 16)),
                                              chunk(b"data", tiny))
    seeds["ok_odd_chunks_padded.wav"] = riff(chunk(b"fmt ", fmt(1, 1, 8000, 8)), chunk(b"LIST", b"abc"),
                                             chunk(b"data", samples(short[:301], 8)), chunk(b"JUNK", b"z"))
    seeds["ok_empty_data.wav"] = riff(chunk(b"fmt ", fmt(1, 1, 8000, 16)), chunk(b"data", b""))
    seeds["ok_partial_frame.wav"] = riff(chunk(b"fmt ", fmt(1, 2, 8000, 16)), chunk(b"data", bytes(range(9))))
    seeds["ok_chunk_past_end.wav"] = riff(chunk(b"fmt ", fmt(1, 1, 8000, 16)), chunk(b"data", tiny[:200]),
                                          b"JUNK" + struct.pack("<I", 0xFFFFFFF0) + b"xx")
    seeds["ok_tag3_16bit_is_integer.wav"] = riff(chunk(b"fmt ", fmt(3, 1, 8000, 16)), chunk(b"data", tiny))
    seeds["ok_low_rate_100hz.wav"] = riff(chunk(b"fmt ", fmt(1, 1, 100, 8)),
                                          chunk(b"data", samples(signal(100, [(1, 0.0), (3, 0.9), (1, 0.0)]), 8)))
    inf = struct.pack("<f", float("inf"))
    seeds["ok_f32_infinite.wav"] = riff(chunk(b"fmt ", fmt(3, 1, 8000, 32)), chunk(b"data", inf * 400))
    seeds["ok_riff_size_wrong.wav"] = b"RIFF\xff\xff\xff\xffWAVE" + chunk(b"fmt ", fmt(1, 1, 8000, 16)) + chunk(b"data", tiny)
    seeds["n_data_past_end.wav"] = riff(chunk(b"fmt ", fmt(1, 1, 8000, 16))) + b"data" + struct.pack("<I", 5000) + tiny[:100]
    seeds["n_truncated_fmt.wav"] = riff(chunk(b"JUNK", bytes(30))) + b"fmt " + struct.pack("<I", 16) + b"\1\0\1\0"
    seeds["n_rifx.wav"] = b"RIFX" + seeds["ok_fmt18.wav"][4:]
    seeds["n_tag2.wav"] = riff(chunk(b"fmt ", fmt(2, 1, 8000, 16)), chunk(b"data", tiny[:64]))
    seeds["n_bits12.wav"] = riff(chunk(b"fmt ", fmt(1, 1, 8000, 12)), chunk(b"data", tiny[:64]))
    seeds["n_zero_channels.wav"] = riff(chunk(b"fmt ", fmt(1, 0, 8000, 16)), chunk(b"data", tiny[:64]))
    seeds["n_rate_2g.wav"] = riff(chunk(b"fmt ", fmt(1, 1, 0x80000000, 16)), chunk(b"data", tiny[:64]))
    seeds["n_fmt14.wav"] = riff(chunk(b"fmt ", fmt(1, 1, 8000, 16)[:14]), chunk(b"data", tiny[:64]))
    seeds["n_no_data.wav"] = riff(chunk(b"fmt ", fmt(1, 1, 8000, 16)), chunk(b"LIST", bytes(40)))
    seeds["n_43_bytes.wav"] = seeds["ok_empty_data.wav"][:43]
    seeds["n_data_too_large.wav"] = riff(chunk(b"fmt ", fmt(1, 1, 8000, 16))) + b"data" + struct.pack("<I", 0x80000001) + bytes(8)
    # The same speech with 0 to 3 trailing bytes: the file targets pick their options from the
    # input's size, and the analysis target its cancellation point from the last byte.
    speech = seeds["ok_u8_mono_4k.wav"]
    for pad in range(1, 4):
        seeds["ok_u8_mono_4k_tail%d.wav" % pad] = speech + bytes([4 * pad + 1] * pad)
    seeds["ok_u8_mono_4k_cancel.wav"] = speech + b"\x08\x08"
    return seeds


OPTION_SEEDS = [
    b"", b"{}", b"{ }", b"{}\n", b"{", b"[]", b"5", b"null", b"true", b"   ", b"{\"a\":1,}",
    b'{"threshold_db": -30}', b'{"threshold_db": "-30"}', b'{"threshold_db": -30, "threshold_db": -20}',
    b'{"threshold_db": null, "threshold_db": -20}', b'{"Threshold_db": -30, "x": {"threshold_db": 1}}',
    b'{"min_silence_s": 0.1, "min_chapter_s": 0.05, "padding_s": 0.01}',
    b'{"max_chapter_s": 0.01, "min_chapter_s": 0, "threshold_db": -130}',
    b'{"max_chapter_s": 600, "unknown": [1, 2, 3]}',
    b'{"sample_rate": 44100.9}', b'{"sample_rate": -8000}', b'{"sample_rate": 1e10}', b'{"sample_rate": 1}',
    b'{"sample_rate": 3999, "padding_s": -1}', b'{"sample_rate": true}',
    b'{"padding_s": 1e38, "min_silence_s": -1e38, "threshold_db": 1e300}',
    b'{"thr\\u0065shold_db": -60, "min_chapter_s": 1e-45}',
    b'{"min_chapter_s": 18446744073709551615, "sample_rate": -9223372036854775808}',
]


def piece_byte(fmt_code, large=False, bad=False):
    """The piece header byte of fuzz_stream for an encoding (1 to 5), a large count or a bad feed."""
    for b in range(256):
        if (b % 16 == 15) == bad and bool(b & 0x80) == large and (bad or 1 + b % 5 == fmt_code):
            return b
    raise ValueError(fmt_code)


def stream_sample(fmt_code, x):
    x = max(-1.0, min(1.0, x))
    if fmt_code == 1:
        return struct.pack("<B", int(round(x * 127)) + 128)
    if fmt_code == 2:
        return struct.pack("<h", int(round(x * 32767)))
    if fmt_code == 3:
        return struct.pack("<i", int(round(x * 8388607)))[:3]
    if fmt_code == 4:
        return struct.pack("<i", int(round(x * 2147483647)))
    return struct.pack("<f", x)


def stream_input(rate_byte, channels, opts, pieces, rate_bytes=b"\0\0"):
    """A fuzz_stream input: pieces are (format, values) or ("bad", count)."""
    out = bytearray([rate_byte]) + rate_bytes + bytes([(channels - 1) + 4 * opts])
    for fmt_code, values in pieces:
        if fmt_code == "bad":
            out += bytes([piece_byte(0, bad=True), values])
            continue
        frames = len(values)
        large = frames > 255
        count = frames // 64 if large else frames
        out += bytes([piece_byte(fmt_code, large), count])
        for v in values[: count * 64 if large else count]:
            for c in range(channels):
                out += stream_sample(fmt_code, v / (c + 1))
    return bytes(out)


def split(values, sizes):
    out, pos, k = [], 0, 0
    while pos < len(values):
        n = sizes[k % len(sizes)]
        out.append(values[pos:pos + n])
        pos += n
        k += 1
    return out


def stream_seeds():
    burst = [(0.05, 0.0), (0.3, 0.5), (0.12, 0.0), (0.2, 0.3), (0.05, 0.0)]
    sig8k = signal(8000, burst)
    seeds = {}
    seeds["s16_stereo_8k_pieces"] = stream_input(0, 2, 1, [(2, p) for p in split(sig8k, [1, 255, 64 * 7, 3])])
    seeds["every_format_8k"] = stream_input(0, 1, 3, [(1 + k % 5, p) for k, p in enumerate(split(sig8k, [200, 17, 320]))])
    sig44 = signal(44100, [(0.02, 0.0), (0.1, 0.6), (0.03, 0.0)])
    seeds["f32_3ch_44k_bad_feeds"] = stream_input(4, 3, 2, [(5, sig44[:100]), ("bad", 9), (5, sig44[100:2000]),
                                                            ("bad", 0), (4, sig44[2000:3500])])
    seeds["u8_mono_16k_max_length"] = stream_input(2, 1, 2, [(1, p) for p in split(signal(16000, burst), [255, 64 * 20])])
    seeds["s24_2ch_96k_short"] = stream_input(6, 2, 0, [(3, sig44[:250])])
    seeds["s16_top_rate"] = stream_input(7, 1, 3, [(2, sig8k[:300])])
    seeds["low_rate_301hz"] = stream_input(0x80, 1, 1, [(2, p) for p in split(signal(301, burst), [7, 100])],
                                           rate_bytes=bytes([67, 0]))
    seeds["no_frames"] = stream_input(0, 1, 0, [(2, []), ("bad", 3)])
    return seeds


def main():
    corpus = os.path.join(HERE, "corpus")
    wavs = wav_seeds()
    for target in ("fuzz_wav_read", "fuzz_analyze", "fuzz_export"):
        d = os.path.join(corpus, target)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        for name, data in sorted(wavs.items()):
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
    d = os.path.join(corpus, "fuzz_options")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for i, text in enumerate(OPTION_SEEDS):
        with open(os.path.join(d, "opts_%02d.json" % i), "wb") as f:
            f.write(text)
    d = os.path.join(corpus, "fuzz_stream")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for name, data in sorted(stream_seeds().items()):
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
