#!/usr/bin/env python3
"""sehost render, run as a user runs it: each slotN.render.wav holds the
sample sequence that the slot's record and cells imply, computed here on
their own from `sehost load --json --dump` (the record and the stored
cells): from the play start into the loop and round it, forward or
alternating, stepping rateRatio frames a host sample, linear interpolation
between a cell and the next as stored; 16-bit or float as the cells are.
Also its lines, the files of empty slots, a link at the render's name, and
bad usage.

Usage: render_test.py SEHOST (the sehost binary); fixtures are written here.
"""
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plot_test import chunk, float32, fmt, pcm16, smpl, tqlp, wav  # noqa: E402

SEHOST = None
NO_LOOP = 3
ALTERNATING = 0x80000000


def sine(frames, channels=1, period=37.3, scale=20000.0, integer=True):
    out = []
    for i in range(frames):
        for c in range(channels):
            v = scale * math.sin(2 * math.pi * i / period + c)
            out.append(int(v) if integer else v)
    return out


def float32_of(text):
    """The float32 value a JSON number stands for, as a Python float."""
    return struct.unpack("<f", struct.pack("<f", float(text)))[0]


class Expected:
    """What a player plays from one slot: its road, positions and values,
    from the record and the dumped cells alone."""

    def __init__(self, record, cells):
        self.r = record
        self.int16 = record["cellType"] == "int16"
        code = "<%d%s" % (len(cells) // (2 if self.int16 else 4), "h" if self.int16 else "f")
        self.cells = struct.unpack(code, cells)
        self.ratio = float32_of(repr(record["rateRatio"]))
        self.frames = record["frameCount"]
        self.channels = 2 if record["rightOffset"] else 1
        ls, le, ps = record["loopStart"], record["loopEnd"], record["playStart"]
        given = (record["loopMode"] & 0xFF) != NO_LOOP
        fits = 0 <= ls < le <= self.frames
        if given and fits and ps < le:
            self.road = "alternating" if record["loopMode"] & ALTERNATING else "forward"
        else:
            self.road = "once"

    def cell(self, channel, index):
        return float(self.cells[(self.r["rightOffset"] if channel else 0) + index])

    def position(self, k):
        ls, le = self.r["loopStart"], self.r["loopEnd"]
        x = self.r["playStart"] + k * self.ratio
        if self.road == "forward" and x >= le:
            return ls + math.fmod(x - ls, le - ls)
        if self.road == "alternating" and x >= ls:
            half = le - 1 - ls
            if half == 0:
                return float(ls)
            w = math.fmod(x - ls, 2 * half)
            return ls + (w if w <= half else 2 * half - w)
        return x

    def value(self, channel, p):
        i = min(math.floor(p), self.frames)
        here = self.cell(channel, i)
        f = p - i
        return here if f == 0 else here + f * (self.cell(channel, i + 1) - here)

    def crossings(self, k):
        ls, le = self.r["loopStart"], self.r["loopEnd"]
        x = Fraction(self.r["playStart"]) + k * Fraction(self.ratio)
        if self.road == "forward":
            return 0 if x < le else math.floor((x - ls) / (le - ls))
        if self.road == "alternating" and x >= ls and le - 1 > ls:
            return math.floor((x - ls) / (le - 1 - ls))
        return 0

    def samples_for_seconds(self, seconds, rate):
        n = round(seconds * rate)
        if self.road == "once":  # positions before the play end
            span = Fraction(self.r["playEnd"] - self.r["playStart"]) / Fraction(self.ratio)
            n = min(n, max(0, math.ceil(span)))
        return n

    def samples_for_rounds(self, rounds):
        ls, le, ps = self.r["loopStart"], self.r["loopEnd"], self.r["playStart"]
        lead = max(0, ls - ps)
        length = 2 * (le - 1 - ls) if self.road == "alternating" else le - ls
        # Those whose travel falls short of the distance, and the first that reaches it.
        return math.ceil(Fraction(lead + rounds * length) / Fraction(self.ratio)) + 1

    def data(self, samples):
        out = bytearray()
        for k in range(samples):
            p = self.position(k)
            for c in range(self.channels):
                v = self.value(c, p)
                if self.int16:
                    out += struct.pack("<h", max(-32768, min(32767, round(v))))
                else:
                    out += struct.pack("<f", v)
        return bytes(out)


def read_wav(path):
    """fmt fields and the data chunk of a render."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    assert struct.unpack("<I", data[4:8])[0] == len(data) - 8, "RIFF size"
    at, chunks = 12, {}
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        chunks[cid] = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    tag, channels, rate, byte_rate, align, bits = struct.unpack("<HHIIHH", chunks[b"fmt "][:16])
    return {"tag": tag, "channels": channels, "rate": rate, "byte_rate": byte_rate, "align": align, "bits": bits,
            "fact": chunks.get(b"fact"), "data": chunks[b"data"]}


class Render(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sehost_render_")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def sehost(self, *args):
        run = subprocess.run([SEHOST] + list(args), capture_output=True)
        return run.returncode, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")

    def render(self, files, *options):
        out = os.path.join(self.dir, "renders")
        status, text, err = self.sehost("render", "--out", out, *options, *files)
        self.assertEqual(status, 0, err)
        return out, text.splitlines()

    def dumped(self, path, options):
        """The record (--json) and the cells (--dump) of slot 0."""
        dump = os.path.join(self.dir, "dump")
        status, text, err = self.sehost("load", "--json", "--dump", dump, *options, path)
        self.assertEqual(status, 0, err)
        with open(os.path.join(dump, "slot0.cells"), "rb") as f:
            cells = f.read()
        return json.loads(text.splitlines()[0]), cells

    def test_the_samples_are_those_the_record_implies(self):
        long_sine = sine(3000)
        cases = [
            # name, file, options, length option, road
            ("forward, 16-bit, LoFi 1, ratio 1", wav(fmt(), pcm16(long_sine), smpl(400, 1499)), [],
             ["--seconds", "0.1"], "forward"),
            ("forward ending at the sample's end (the guard cell), 16-bit", wav(fmt(), pcm16(long_sine),
                                                                                  smpl(2000, 2999)),
             [], ["--loops", "3"], "forward"),
            ("forward, float stereo, LoFi 4, play start before the loop",
             wav(fmt(3, 2, 44100, 32), float32(sine(3000, 2, integer=False, scale=0.7)), tqlp(100, 2900, 800, 2200, 0)),
             ["--storage", "32bit", "--lofi", "4"], ["--seconds", "0.2"], "forward"),
            ("alternating, 16-bit, ratio 48000/44100", wav(fmt(rate=48000), pcm16(long_sine), smpl(500, 1799, 1)), [],
             ["--seconds", "0.15"], "alternating"),
            ("alternating, float, LoFi 4, 22050 Hz, play start inside the loop",
             wav(fmt(3, 1, 22050, 32), float32(sine(3000, integer=False, scale=0.5)),
                 tqlp(1200, -1, 1000, 2400, -0x80000000)),
             ["--storage", "32bit", "--lofi", "4"], ["--loops", "4"], "alternating"),
            ("forward, ratio 0.459375, times round: the last crossing heard",
             wav(fmt(), pcm16(long_sine), smpl(500, 1299)), ["--lofi", "2", "--rate", "48000"], ["--loops", "3"],
             "forward"),
            ("alternating, 16-bit stereo, host at 48000", wav(fmt(channels=2), pcm16(sine(3000, 2)), smpl(10, 20, 1)),
             ["--rate", "48000"], ["--seconds", "0.05"], "alternating"),
            ("once: no loop, stereo 16-bit at 32000", wav(fmt(channels=2, rate=32000), pcm16(sine(2000, 2))), [],
             ["--seconds", "10"], "once"),
            ("once: the play start after the loop", wav(fmt(), pcm16(long_sine), tqlp(2500, 2900, 100, 400, 0)), [],
             ["--seconds", "1"], "once"),
        ]
        for name, data, options, length, road in cases:
            with self.subTest(name):
                path = self.write("case.wav", data)
                record, cells = self.dumped(path, options)
                expected = Expected(record, cells)
                self.assertEqual(expected.road, road)
                rate = 48000 if "--rate" in options else 44100
                if length[0] == "--seconds":
                    samples = expected.samples_for_seconds(float(length[1]), rate)
                else:
                    samples = expected.samples_for_rounds(int(length[1]))
                out, lines = self.render([path], *options, *length)
                got = read_wav(os.path.join(out, "slot0.render.wav"))
                self.assertEqual(got["tag"], 1 if expected.int16 else 3)
                self.assertEqual(got["bits"], 16 if expected.int16 else 32)
                self.assertEqual(got["channels"], expected.channels)
                self.assertEqual(got["rate"], rate)
                self.assertEqual(got["align"], expected.channels * got["bits"] // 8)
                self.assertEqual(got["byte_rate"], rate * got["align"])
                if not expected.int16:
                    self.assertEqual(struct.unpack("<I", got["fact"])[0], samples)
                self.assertEqual(len(got["data"]), samples * got["align"])
                self.assertTrue(got["data"] == expected.data(samples), "the samples differ")
                # The line: what was written and the road taken.
                self.assertEqual(len(lines), 1)
                line = lines[0]
                self.assertTrue(line.startswith("slot 0: wrote %s (case.wav): %.3f s, " %
                                                (os.path.join(out, "slot0.render.wav"), samples / rate)), line)
                r = record
                if road == "once":
                    self.assertIn("once from frame %d to %d" % (r["playStart"], r["playEnd"]), line)
                else:
                    n = expected.crossings(samples - 1)
                    words = "across its seam" if road == "forward" else "turning"
                    self.assertIn("from frame %d into the %s loop %d..%d, %s %d time" %
                                  (r["playStart"], road, r["loopStart"], r["loopEnd"], words, n), line)
                    if length[0] == "--loops":
                        self.assertEqual(n, int(length[1]) * (2 if road == "alternating" else 1))

    def test_empty_slots_are_said_and_lose_their_old_renders(self):
        a = self.write("a.wav", wav(fmt(), pcm16(sine(300)), smpl(10, 200)))
        out, lines = self.render([a, a], "--seconds", "0.01")
        self.assertEqual(sorted(os.listdir(out)), ["slot0.render.wav", "slot1.render.wav"])
        missing = os.path.join(self.dir, "missing.wav")
        out, lines = self.render([missing, a], "--seconds", "0.01")
        self.assertEqual(lines[0], 'slot 0: empty, not rendered: %s: there is no file "missing.wav" in the folder "%s"'
                         % (missing, self.dir))
        self.assertTrue(lines[1].startswith("slot 1: wrote "), lines[1])
        self.assertEqual(sorted(os.listdir(out)), ["slot1.render.wav"])

    def test_a_link_at_the_name_is_replaced_not_written_through(self):
        a = self.write("a.wav", wav(fmt(), pcm16(sine(300)), smpl(10, 200)))
        out = os.path.join(self.dir, "renders")
        os.makedirs(out)
        victim = self.write("victim.wav", b"keep me")
        os.symlink(victim, os.path.join(out, "slot0.render.wav"))
        self.render([a], "--seconds", "0.01")
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        self.assertFalse(os.path.islink(os.path.join(out, "slot0.render.wav")))
        self.assertEqual(sorted(os.listdir(out)), ["slot0.render.wav"])  # no temporary left

    def test_a_render_that_cannot_be_written_is_said_and_fails_the_run(self):
        a = self.write("a.wav", wav(fmt(), pcm16(sine(300)), smpl(10, 200)))
        not_a_folder = self.write("plain", b"a file where the folder should be")
        status, text, err = self.sehost("render", "--out", not_a_folder, "--seconds", "0.01", a, a)
        self.assertEqual(status, 1, err)
        lines = text.splitlines()
        self.assertEqual([line.split(":")[0] for line in lines], ["slot 0", "slot 1"])
        self.assertTrue(all("wrote" not in line and not_a_folder in line for line in lines), lines)
        with open(not_a_folder, "rb") as f:
            self.assertEqual(f.read(), b"a file where the folder should be")

    def test_bad_usage(self):
        a = self.write("a.wav", wav(fmt(), pcm16(sine(10))))
        for args in (["--seconds", "0", a], ["--seconds", "-1", a], ["--seconds", "3601", a], ["--seconds", "x", a],
                     ["--loops", "0", a], ["--loops", "2.5", a], ["--seconds", "1", "--loops", "2", a], ["--json", a],
                     ["--dump", self.dir, a], ["--out", "", a], []):
            with self.subTest(args):
                status, out, err = self.sehost("render", *args)
                self.assertEqual(status, 2, err)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith("sehost: "), err)


if __name__ == "__main__":
    SEHOST = sys.argv.pop(1)
    unittest.main(verbosity=1)
