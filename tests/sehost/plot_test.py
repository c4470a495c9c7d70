#!/usr/bin/env python3
"""sehost plot, run as a user runs it: the SVG files parse as XML, the loop
and play-region marks stand at the pixel columns their frames map to, each
column shows the lowest and highest cell of its frames, names are escaped,
empty slots are said and lose their old plots, and rsvg-convert renders
every plot.

Usage: plot_test.py SEHOST (the sehost binary); fixtures are written here.
"""
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

SEHOST = None
SVG = "{http://www.w3.org/2000/svg}"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
LANE_HEIGHT = 200.0
LANE_INSET = 2.0
LANES_TOP = 96.0


def chunk(chunk_id, body):
    out = chunk_id + struct.pack("<I", len(body)) + body
    return out + (b"\0" if len(body) % 2 else b"")


def wav(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fmt(tag=1, channels=1, rate=44100, bits=16):
    align = channels * bits // 8
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits))


def pcm16(samples):
    return chunk(b"data", struct.pack("<%dh" % len(samples), *samples))


def float32(samples):
    return chunk(b"data", struct.pack("<%df" % len(samples), *samples))


def smpl(start, last, kind=0):
    return chunk(b"smpl", struct.pack("<9I", 0, 0, 0, 0, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, kind, start, last, 0, 0))


def tqlp(play_start, play_end, loop_start, loop_end, mode):
    return chunk(b"TQlp", struct.pack("<6i", play_start, play_end, loop_start, loop_end, 0, mode))


def sine(frames, channels=1, scale=20000.0):
    return [int(scale * math.sin(i * 0.05)) for i in range(frames * channels)]


def column(frame, frames, columns):
    """The pixel column of a frame, as the plot defines it."""
    if frames <= 0 or frame <= 0:
        return 0
    if frame >= frames:
        return columns
    return frame * columns // frames


class Plot(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sehost_plot_")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, data):
        path = os.path.join(self.dir.encode(), name if isinstance(name, bytes) else name.encode())
        with open(path, "wb") as f:
            f.write(data)
        return path

    def sehost(self, *args):
        run = subprocess.run([SEHOST] + list(args), capture_output=True)
        return run.returncode, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")

    def plot(self, files, *options):
        out = os.path.join(self.dir, "plots")
        status, text, err = self.sehost("plot", "--out", out, *options, *files)
        self.assertEqual(status, 0, err)
        return out, text.splitlines()

    def parse(self, path):
        return ET.parse(path).getroot()  # raises unless the file is well-formed XML

    def by_id(self, root, ident):
        for e in root.iter():
            if e.get("id") == ident:
                return e
        self.fail("no element with id " + ident)

    def test_marks_stand_at_the_columns_of_their_frames(self):
        cases = [
            # name, file, options, play, loop, mode words, frames, duration
            ("smpl loop, 1000 frames", wav(fmt(), pcm16(sine(1000)), smpl(100, 199)), [],
             (0, 1000), (100, 200), "100..200 forward", 1000, "0.023 s"),
            ("TQlp region, alternating, stereo float, 3000 frames",
             wav(fmt(3, 2, 44100, 32), float32([0.25 * math.sin(i * 0.01) for i in range(6000)]),
                 tqlp(10, 2990, 500, 2500, -0x80000000)), ["--storage", "32bit"],
             (10, 2990), (500, 2500), "500..2500 alternating", 3000, "0.068 s"),
            ("more frames than columns", wav(fmt(rate=22050), pcm16(sine(44100)), tqlp(-1, -1, 12345, 40000, 0)),
             [], (0, 44100), (12345, 40000), "12345..40000 forward", 44100, "2.000 s"),
            ("fewer frames than columns", wav(fmt(), pcm16(sine(7)), tqlp(1, 6, 2, 5, 0)), [],
             (1, 6), (2, 5), "2..5 forward", 7, "0.000 s"),
            ("LoFi 4: frames of the stored sample", wav(fmt(), pcm16(sine(1000)), smpl(100, 199)), ["--lofi", "4"],
             (0, 250), (25, 50), "25..50 forward", 250, "0.023 s"),
            ("a short loop at the very end", wav(fmt(), pcm16(sine(44100)), tqlp(-1, -1, 44000, 44060, 0)), [],
             (0, 44100), (44000, 44060), "44000..44060 forward", 44100, "1.000 s"),
            # No loop plays (mode 3): no loop lines, only the words.
            ("no loop chunk", wav(fmt(), pcm16(sine(500))), [], (0, 500), None, "no loop", 500, "0.011 s"),
            ("a smpl loop past the end", wav(fmt(), pcm16(sine(500)), smpl(100, 500)), [], (0, 500), None,
             "no loop", 500, "0.011 s"),
            ("a TQlp loop with the mode 3", wav(fmt(), pcm16(sine(500)), tqlp(-1, -1, 100, 200, 3)), [], (0, 500),
             None, "no loop", 500, "0.011 s"),
        ]
        for name, data, options, play, loop, words, frames, duration in cases:
            with self.subTest(name):
                path = self.write("case.wav", data)
                out, lines = self.plot([path], *options)
                self.assertEqual(lines[0], "slot 0: wrote %s (case.wav)" % os.path.join(out, "slot0.svg"))
                # A slot whose loop plays has its seam view too, and nothing else.
                seam = "slot 0: wrote %s (the seam" % os.path.join(out, "slot0.seam.svg")
                self.assertEqual(len(lines) > 1 and lines[1].startswith(seam), loop is not None, lines)
                self.assertTrue(all(l.startswith("      warning: ") for l in lines[2:]), lines)
                self.assertEqual(os.path.exists(os.path.join(out, "slot0.seam.svg")), loop is not None)
                root = self.parse(os.path.join(out, "slot0.svg"))
                lanes = self.by_id(root, "lanes")
                left, columns = int(lanes.get("data-left")), int(lanes.get("data-columns"))
                self.assertEqual(int(lanes.get("data-frames")), frames)
                if loop is None:
                    drawn = [e.get("id") for e in root.iter() if (e.get("id") or "").startswith("loop-")]
                    self.assertEqual(drawn, ["loop-mode"])
                for ident, frame in (("loop-start", loop[0]), ("loop-end", loop[1])) if loop else ():
                    line = self.by_id(root, ident)
                    self.assertEqual(int(line.get("data-frame")), frame)
                    x = left + column(frame, frames, columns) + 0.5
                    self.assertEqual(float(line.get("x1")), x, ident)
                    self.assertEqual(float(line.get("x2")), x, ident)
                region = self.by_id(root, "play-region")
                self.assertEqual(float(region.get("x")), left + column(play[0], frames, columns))
                self.assertEqual(float(region.get("width")),
                                 column(play[1], frames, columns) - column(play[0], frames, columns))
                if loop:
                    self.assertEqual(self.by_id(root, "loop-start-label").text, "loop start %d" % loop[0])
                    self.assertEqual(self.by_id(root, "loop-end-label").text, "loop end %d" % loop[1])
                # The words of the table's loop column.
                self.assertEqual(self.by_id(root, "loop-mode").text, words)
                # The loop's labels stay on the page (12-pixel text, about 0.6 of that a character).
                width = float(root.get("width"))
                for ident in ("loop-mode", "loop-start-label", "loop-end-label") if loop else ("loop-mode",):
                    label = self.by_id(root, ident)
                    extent = 0.6 * 12 * len(label.text)
                    x = float(label.get("x"))
                    start = {"start": x, "middle": x - extent / 2, "end": x - extent}[label.get("text-anchor")]
                    self.assertGreaterEqual(start, 0, ident)
                    self.assertLessEqual(start + extent, width, ident)
                self.assertEqual(self.by_id(root, "play-region-label").text, "play %d..%d" % play)
                self.assertEqual(self.by_id(root, "frames-duration").text, "%d frames, %s" % (frames, duration))
                self.assertEqual(self.by_id(root, "title").text, "case.wav")
                self.assertEqual(root.find(SVG + "title").text, "case.wav")

    def wave_points(self, root, ident):
        d = self.by_id(root, ident).get("d")
        points = [(float(x), float(y)) for x, y in re.findall(r"[ML](-?[\d.]+),(-?[\d.]+)", d)]
        half = len(points) // 2
        return points[:half], list(reversed(points[half:]))  # highs, lows, left to right

    def test_each_column_shows_the_lowest_and_highest_cell(self):
        # 11000 frames of silence, 10 to a column, with one cell up and one
        # down: a plot that took one cell a column would miss both.
        samples = [0] * 11000
        samples[5555] = 30000
        samples[7001] = -20000
        out, _ = self.plot([self.write("spikes.wav", wav(fmt(), pcm16(samples)))])
        root = self.parse(os.path.join(out, "slot0.svg"))
        highs, lows = self.wave_points(root, "wave-mono")
        self.assertEqual(len(highs), 1100)
        mid = LANES_TOP + LANE_HEIGHT / 2
        half = LANE_HEIGHT / 2 - LANE_INSET
        up, down = 5555 * 1100 // 11000, 7001 * 1100 // 11000
        for c, ((x, high), (x2, low)) in enumerate(zip(highs, lows)):
            self.assertEqual(x, x2)
            self.assertEqual(x, 80 + c + 0.5)
            self.assertAlmostEqual(high, mid - (30000 / 32768 * half if c == up else 0), places=1, msg=c)
            self.assertAlmostEqual(low, mid + (20000 / 32768 * half if c == down else 0), places=1, msg=c)

    def test_stereo_draws_each_channel_in_its_lane(self):
        frames = 2000
        samples = []
        for i in range(frames):
            samples += [16384, -8192]  # left high, right low, both constant
        out, _ = self.plot([self.write("st.wav", wav(fmt(channels=2), pcm16(samples)))])
        root = self.parse(os.path.join(out, "slot0.svg"))
        for ident, value, lane in (("wave-left", 16384, 0), ("wave-right", -8192, 1)):
            highs, lows = self.wave_points(root, ident)
            mid = LANES_TOP + lane * (LANE_HEIGHT + 16) + LANE_HEIGHT / 2
            y = mid - value / 32768 * (LANE_HEIGHT / 2 - LANE_INSET)
            self.assertTrue(all(abs(p[1] - y) < 0.06 for p in highs + lows), ident)

    def test_names_are_escaped(self):
        names = ['a&b<c>"d\'.wav', b"caf\xe9.wav", "caf\u00e9-utf8.wav"]
        paths = [self.write(n, wav(fmt(), pcm16(sine(100)))) for n in names]
        out, lines = self.plot(paths)
        self.assertEqual(len(lines), 3)
        titles = [self.parse(os.path.join(out, "slot%d.svg" % i)).find(SVG + "title").text for i in range(3)]
        self.assertEqual(titles, ['a&b<c>"d\'.wav', "caf\u00e9.wav", "caf\u00e9-utf8.wav"])

    def test_any_name_gives_valid_xml_and_json(self):
        # Bytes a file name may hold that XML or JSON forbid or that are no
        # UTF-8: U+FFFE and U+FFFF, a surrogate, an overlong form, C1 and C0
        # controls, DEL, a byte of a Windows code page.
        names = [
            ("U+FFFE", "a\ufffe.wav".encode()),
            ("U+FFFF", "b\uffff.wav".encode()),
            ("a surrogate's bytes", b"c\xed\xa0\x80.wav"),
            ("an overlong slash", b"d\xc0\xaf.wav"),
            ("C1 controls", b"e\xc2\x85\x9f.wav"),
            ("C0 control and DEL", b"f\x01\x7f.wav"),
            ("U+2028 and U+10FFFF", "g\u2028\U0010ffff.wav".encode()),
        ]
        for what, name in names:
            with self.subTest(what):
                path = self.write(name, wav(fmt(), pcm16(sine(100))))
                out = os.path.join(self.dir, "plots")
                run = subprocess.run([SEHOST, "plot", "--out", out, path], capture_output=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                title = self.parse(os.path.join(out, "slot0.svg")).find(SVG + "title").text
                self.assertTrue(title.startswith(name[:1].decode()), title)
                run = subprocess.run([SEHOST, "load", "--json", path], capture_output=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                # Every line, the summary's included, must be valid UTF-8 and JSON.
                lines = [json.loads(text) for text in run.stdout.splitlines()]
                self.assertEqual(lines[0]["frameCount"], 100)
                self.assertIn("summary", lines[-1])
                os.remove(path)

    def test_a_link_at_a_pictures_name_is_replaced_not_written_through(self):
        out = os.path.join(self.dir, "plots")
        os.makedirs(out)
        elsewhere = self.write("elsewhere.txt", b"keep")
        os.symlink(elsewhere, os.path.join(out.encode(), b"slot0.svg"))
        os.symlink(os.path.join(self.dir, "nowhere.svg"), os.path.join(out, "slot1.svg"))
        a = self.write("a.wav", wav(fmt(), pcm16(sine(100))))
        out, lines = self.plot([a, a])
        self.assertEqual(len(lines), 2)
        for picture in ("slot0.svg", "slot1.svg"):
            path = os.path.join(out, picture)
            self.assertFalse(os.path.islink(path), picture)
            self.parse(path)
        with open(elsewhere, "rb") as f:
            self.assertEqual(f.read(), b"keep")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "nowhere.svg")))
        self.assertEqual(sorted(os.listdir(out)), ["slot0.svg", "slot1.svg"])

    def test_every_plot_renders(self):
        rsvg = shutil.which("rsvg-convert")
        self.assertIsNotNone(rsvg, "rsvg-convert is missing (scripts/setup.sh installs librsvg2-bin)")
        files = [
            self.write("mono.wav", wav(fmt(), pcm16(sine(3000)), smpl(300, 2000, 1))),
            self.write("stereo.wav", wav(fmt(3, 2, 48000, 32), float32([0.5] * 400), tqlp(5, 150, 20, 120, 0))),
            self.write("tiny.wav", wav(fmt(), pcm16([1, -1, 2]))),
            self.write("long.wav", wav(fmt(), pcm16(sine(200000)))),
        ]
        out, lines = self.plot(files)
        self.assertEqual(len([l for l in lines if l.startswith("slot ")]), 4 + 2)  # two slots are looped
        pictures = sorted(os.listdir(out))
        self.assertEqual(pictures, ["slot0.seam.svg", "slot0.svg", "slot1.seam.svg", "slot1.svg", "slot2.svg",
                                    "slot3.svg"])
        for picture in pictures:
            with self.subTest(picture):
                png = os.path.join(self.dir, picture + ".png")
                run = subprocess.run([rsvg, os.path.join(out, picture), "-o", png], capture_output=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(png, "rb") as f:
                    self.assertEqual(f.read(8), PNG_SIGNATURE)

    def test_empty_slots_are_said_and_lose_their_old_plots(self):
        a = self.write("a.wav", wav(fmt(), pcm16(sine(100))))
        b = self.write("b.wav", wav(fmt(), pcm16(sine(200))))
        out, _ = self.plot([a, b, a])
        self.assertEqual(sorted(os.listdir(out)), ["slot0.svg", "slot1.svg", "slot2.svg"])
        with open(os.path.join(out, "notes.txt"), "w") as f:
            f.write("keep")
        missing = os.path.join(self.dir, "missing.wav")
        out, lines = self.plot([missing, b])
        self.assertEqual(lines[0], 'slot 0: empty, no plot: %s: there is no file "missing.wav" in the folder "%s"'
                         % (missing, self.dir))
        self.assertEqual(lines[1], "slot 1: wrote %s (b.wav)" % os.path.join(out, "slot1.svg"))
        self.assertEqual(sorted(os.listdir(out)), ["notes.txt", "slot1.svg"])

    def test_bad_usage(self):
        a = self.write("a.wav", wav(fmt(), pcm16(sine(10))))
        for args in (["--json", a], ["--dump", self.dir, a], ["--out", "", a], ["--out"], [], ["--lofi", "3", a]):
            with self.subTest(args):
                status, out, err = self.sehost("plot", *args)
                self.assertEqual(status, 2, err)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith("sehost: "), err)


if __name__ == "__main__":
    SEHOST = sys.argv.pop(1)
    unittest.main(verbosity=1)
