#!/usr/bin/env python3
"""Writes the example .wav files of examples/: small files of our own making
that show what the loader does with a "smpl" loop, a stereo 24-bit file, a
float file with a "TQlp" play region and loop, a "smpl" loop one frame too
long, and a file that standard writers produce but the loader refuses (a pad
byte after an odd-sized chunk).

Deterministic: the same bytes on every run.  Usage: make_examples.py [DIR]
"""
import math
import os
import struct
import sys

PCM = 1
IEEE_FLOAT = 3


def chunk(chunk_id, body, pad=True):
    out = chunk_id + struct.pack("<I", len(body)) + body
    if pad and len(body) % 2:
        out += b"\0"
    return out


def fmt_chunk(tag, channels, rate, bits):
    align = channels * bits // 8
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits))


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def sine(frames, rate, hz, amplitude, decay=0.0):
    return [amplitude * math.exp(-decay * i / rate) * math.sin(2 * math.pi * hz * i / rate) for i in range(frames)]


def pcm16(values):
    return b"".join(struct.pack("<h", round(v * 32767)) for v in values)


def pcm24(values):
    return b"".join(struct.pack("<i", round(v * 8388607))[:3] for v in values)


def float32(values):
    return b"".join(struct.pack("<f", v) for v in values)


def smpl_chunk(loop_start, loop_last, alternating=False):
    # manufacturer, product, sample period, MIDI note, pitch fraction, SMPTE
    # format and offset, loop count, sampler data; then one loop record.
    head = struct.pack("<9I", 0, 0, 22676, 60, 0, 0, 0, 1, 0)
    loop = struct.pack("<6I", 0, 1 if alternating else 0, loop_start, loop_last, 0, 0)
    return chunk(b"smpl", head + loop)


def tqlp_chunk(play_start, play_end, loop_start, loop_end, fraction, mode):
    return chunk(b"TQlp", struct.pack("<6i", play_start, play_end, loop_start, loop_end, fraction, mode))


def examples():
    # A mono 16-bit sine, 100 samples per period, with a forward "smpl" loop
    # over whole periods (frames 1000..10999).
    rate = 44100
    yield "sine_loop.wav", riff(
        fmt_chunk(PCM, 1, rate, 16),
        chunk(b"data", pcm16(sine(11025, rate, 441, 0.5))),
        smpl_chunk(1000, 10999),
    )

    # Stereo 24-bit at 48 kHz, no loop chunk: plays and loops the whole sample.
    rate = 48000
    left = sine(4800, rate, 480, 0.5)
    right = sine(4800, rate, 720, 0.25)
    yield "stereo_24bit.wav", riff(
        fmt_chunk(PCM, 2, rate, 24),
        chunk(b"data", pcm24([v for pair in zip(left, right) for v in pair])),
    )

    # 32-bit float with the loader's own "TQlp" chunk after "data": play
    # region 500..10500, alternating loop 2000..8000 (mode word 0x80000000).
    rate = 44100
    yield "float_region.wav", riff(
        fmt_chunk(IEEE_FLOAT, 1, rate, 32),
        chunk(b"data", float32(sine(11025, rate, 441, 0.8, decay=2.0))),
        tqlp_chunk(500, 10500, 2000, 8000, 0, -0x80000000),
    )

    # A "smpl" loop one frame too long, as some editors write it: its last
    # frame is given as the frame count (4410), one past the sample's last
    # frame. The loader plays no loop; sehost prepare --loop mends it.
    rate = 44100
    yield "loop_past_end.wav", riff(
        fmt_chunk(PCM, 1, rate, 16),
        chunk(b"data", pcm16(sine(4410, rate, 441, 0.5))),
        smpl_chunk(2205, 4410),
    )

    # What many editors write: a "LIST" chunk of odd size before "data",
    # followed by its pad byte. The loader does not skip pad bytes, so it
    # refuses the file.
    rate = 22050
    info = b"INFO" + b"ISFT" + struct.pack("<I", 15) + b"sehost examples"
    yield "list_pad_byte.wav", riff(
        fmt_chunk(PCM, 1, rate, 16),
        chunk(b"LIST", info, pad=True),
        chunk(b"data", pcm16(sine(2205, rate, 441, 0.5))),
    )


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "examples")
    os.makedirs(out_dir, exist_ok=True)
    for name, data in examples():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
