#!/usr/bin/env python3
"""The seam views, as plot will write them (seam_views writes them for the
files given, as sehost plot loads them): the path a player takes across each
seam, drawn a point per cell; the jump figures, computed here on their own
from the cells; the verdict; the zero crossings marked where they lie; the
zoomed loop of a short loop; every label inside the picture; rsvg-convert
renders every view.

Usage: seam_view_test.py SEAM_VIEWS MODULE; fixtures are written here.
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
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plot_test import PNG_SIGNATURE, SVG, float32, fmt, pcm16, smpl, tqlp, wav  # noqa: E402

SEAM_VIEWS = None
MODULE = None
WINDOW = 16  # frames on each side that give the ordinary level
CLICK_DB = 12.0
FLOOR_DB = -60.0
ZOOM_LOOP_FRAMES = 1024
# A generous width of one character, by font size, as the view assumes it.
CHAR_WIDTH = {"11": 7.1, "12": 7.7, "14": 10.0, "18": 13.0}


def sine16(frames, period, scale=20000.0, phase=0.0):
    return [int(round(scale * math.sin(2 * math.pi * i / period + phase))) for i in range(frames)]


def as_float32(values):
    return [struct.unpack("<f", struct.pack("<f", v))[0] for v in values]


def frame_at(start, end, alternating, turn, k):
    """The frame played at step k of the path across a seam."""
    if not alternating:
        return start + (k % (end - start))
    half = end - 1 - start
    if half == 0:
        return start
    u = (k + 1) % (2 * half)
    tri = u if u <= half else 2 * half - u
    return end - 1 - tri if turn == "end" else start + tri


def jump(values):
    """values: y(-16) .. y(15). The step and the bend across the seam, each
    against the RMS of the same measure wholly on one side, in dB."""
    y = lambda k: values[k + WINDOW]  # noqa: E731
    step = lambda k: y(k) - y(k - 1)  # noqa: E731
    bend = lambda k: step(k + 1) - step(k - 1)  # noqa: E731
    steps = [step(k) for k in range(-WINDOW + 1, WINDOW) if k != 0]
    bends = [bend(k) for k in range(-WINDOW + 2, WINDOW - 1) if k <= -2 or k >= 2]
    return step(0), steps, bend(0), bends


def db_of(value, level):
    return FLOOR_DB if value == 0 else max(FLOOR_DB, 20 * math.log10(abs(value) / level))


class SeamView(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sehost_seam_")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def views(self, files, *options):
        out = os.path.join(self.dir, "views")
        os.makedirs(out, exist_ok=True)
        paths = []
        for name, data in files:
            paths.append(os.path.join(self.dir, name))
            with open(paths[-1], "wb") as f:
                f.write(data)
        run = subprocess.run([SEAM_VIEWS, out, "--module", MODULE, *options, *paths], capture_output=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = [json.loads(line) for line in run.stdout.decode().splitlines()]
        return out, lines

    def by_id(self, root, ident):
        for e in root.iter():
            if e.get("id") == ident:
                return e
        self.fail("no element with id " + ident)

    def check_labels_inside(self, root):
        """Every text's extent, at the view's generous widths, lies on the page."""
        width, height = (float(v) for v in root.get("viewBox").split()[2:])
        sizes = {}

        def walk(e, size):
            size = e.get("font-size", size)
            if e.tag == SVG + "text":
                text = e.text or ""
                w = CHAR_WIDTH[size] * len(text.encode("utf-8"))
                x, y = float(e.get("x")), float(e.get("y"))
                anchor = e.get("text-anchor", "start")
                left = x - w if anchor == "end" else x - w / 2 if anchor == "middle" else x
                self.assertGreaterEqual(left, 0, text)
                self.assertLessEqual(left + w, width, text)
                self.assertGreater(y, 0, text)
                self.assertLessEqual(y, height, text)
                sizes[text] = size
            for child in e:
                walk(child, size)

        walk(root, "12")
        return sizes

    def lane_points(self, root, ident):
        lane = self.by_id(root, ident)
        mid, half, scale = float(lane.get("data-mid")), float(lane.get("data-half")), float(lane.get("data-scale"))
        points = [(float(c.get("cx")), float(c.get("cy"))) for c in lane.iter(SVG + "circle")]
        return points, lambda v: mid - max(-1.0, min(1.0, v / scale)) * half

    def test_each_seam_is_the_path_a_player_takes_with_its_figures(self):
        left = sine16(6000, 100)
        right = sine16(6000, 120, 9000, 1.0)
        stereo = [v for pair in zip(left, right) for v in pair]
        floats = as_float32([0.6 * math.sin(2 * math.pi * i / 100) for i in range(6000)])
        cases = [
            # name, file, options, channels' cells, loop, alternating, click
            ("whole periods, 16-bit", wav(fmt(), pcm16(left), smpl(1000, 4999)), [], [left], (1000, 5000), False,
             False),
            ("a quarter period off, 16-bit", wav(fmt(), pcm16(left), smpl(1000, 5024)), [], [left], (1000, 5025),
             False, True),
            ("stereo, the right channel off", wav(fmt(channels=2), pcm16(stereo), smpl(1000, 4999)), [],
             [left, right], (1000, 5000), False, True),
            ("alternating on a crest and a zero crossing, float",
             wav(fmt(3, 1, 44100, 32), float32(floats), tqlp(-1, -1, 1025, 5001, -0x80000000)), ["--storage", "32bit"],
             [floats], (1025, 5001), True, True),
            ("alternating on crests, float", wav(fmt(3, 1, 44100, 32), float32(floats), tqlp(-1, -1, 1025, 5026,
                                                                                             -0x80000000)),
             ["--storage", "32bit"], [floats], (1025, 5026), True, False),
        ]
        for name, data, options, channels, (start, end), alternating, click in cases:
            with self.subTest(name):
                out, lines = self.views([("case.wav", data)], *options)
                info = lines[0]
                self.assertTrue(info["looped"])
                self.assertEqual(info["click"], click)
                root = ET.parse(os.path.join(out, "slot0.seam.svg")).getroot()
                self.check_labels_inside(root)
                n = info["viewFrames"]
                turns = ["end", "start"] if alternating else ["end"]
                self.assertEqual(len(info["seams"]), len(turns))
                names = ["left", "right"] if len(channels) == 2 else ["mono"]
                for s, turn in enumerate(turns):
                    block = self.by_id(root, "seam-%d" % s)
                    self.assertEqual(int(block.get("data-frames-each-side")), n)
                    self.assertAlmostEqual(float(block.get("data-jump-db")), info["seams"][s]["db"], places=2)
                    verdict = "".join(self.by_id(root, "seam-%d-verdict" % s).itertext()).strip()
                    self.assertTrue(verdict.endswith("click likely" if info["seams"][s]["db"] >= CLICK_DB
                                                     else "no click expected"), verdict)
                    for c, cells in enumerate(channels):
                        # The figures, from the cells along the path.
                        path = [cells[frame_at(start, end, alternating, turn, k)] for k in range(-WINDOW, WINDOW)]
                        step, steps, bend, bends = jump(path)
                        least = 1.0 if isinstance(cells[0], int) else 1.0 / 32768
                        step_level = max(least, math.sqrt(sum(v * v for v in steps) / len(steps)))
                        bend_level = max(least, math.sqrt(sum(v * v for v in bends) / len(bends)))
                        got = info["seams"][s]["channels"][c]
                        self.assertAlmostEqual(got["step"], step, places=4)
                        self.assertAlmostEqual(got["stepLevel"], step_level, places=4)
                        self.assertAlmostEqual(got["bend"], bend, places=4)
                        self.assertAlmostEqual(got["bendLevel"], bend_level, places=4)
                        self.assertAlmostEqual(got["db"], max(db_of(step, step_level), db_of(bend, bend_level)),
                                               places=4)
                        # A point per cell of the path, the seam in the middle.
                        points, y = self.lane_points(root, "seam-%d-lane-%s" % (s, names[c]))
                        self.assertEqual(len(points), 2 * n)
                        for i, (px, py) in enumerate(points):
                            k = i - n
                            self.assertAlmostEqual(px, 80 + (i + 0.5) * 1100 / (2 * n), places=1)
                            value = cells[frame_at(start, end, alternating, turn, k)]
                            self.assertAlmostEqual(py, y(value), delta=0.02, msg=(name, k))
                        # The nearest zero crossings, marked where they lie.
                        for side in ("before", "after"):
                            at = got[side]
                            if -n <= at <= n - 1:
                                mark = self.by_id(root, "seam-%d-zero-%s-%s" % (s, side, names[c]))
                                self.assertAlmostEqual(float(mark.get("data-at")), at, places=3)
                                x = float(mark.get("d").split(",")[0][1:])
                                self.assertAlmostEqual(x, 80 + (at + n + 0.5) * 1100 / (2 * n), places=1)

    def test_short_loops_are_zoomed_and_their_labels_stay_inside(self):
        tone = sine16(4410, 50)
        cases = [
            # name, file, loop, zoomed
            ("101 frames at the very end", wav(fmt(), pcm16(tone), tqlp(-1, -1, 4309, 4410, 0)), (4309, 4410), True),
            ("five frames", wav(fmt(), pcm16(tone), smpl(2000, 2004)), (2000, 2005), True),
            ("from the first frame", wav(fmt(), pcm16(tone), smpl(0, 99)), (0, 100), True),
            ("long: no zoom", wav(fmt(), pcm16(tone), smpl(100, 3999)), (100, 4000), False),
        ]
        for name, data, (start, end), zoomed in cases:
            with self.subTest(name):
                out, lines = self.views([("case.wav", data)])
                root = ET.parse(os.path.join(out, "slot0.seam.svg")).getroot()
                texts = self.check_labels_inside(root)
                zoom = [e for e in root.iter() if e.get("id") == "zoom"]
                self.assertEqual(bool(zoom), zoomed)
                if zoomed:
                    self.assertIn("loop start %d" % start, texts)
                    self.assertIn("loop end %d" % end, texts)
                    first, last = int(zoom[0].get("data-from")), int(zoom[0].get("data-to"))
                    self.assertLessEqual(first, start)
                    self.assertGreaterEqual(last, end)
                    points, _ = self.lane_points(root, "zoom-lane-mono")
                    self.assertEqual(len(points), last - first)

    def test_no_loop_no_view_and_every_view_renders(self):
        rsvg = shutil.which("rsvg-convert")
        self.assertIsNotNone(rsvg, "rsvg-convert is missing (scripts/setup.sh installs librsvg2-bin)")
        long_name = "a-long-name-" + "x" * 200 + "-\u00e9.wav"
        files = [
            ("none.wav", wav(fmt(), pcm16(sine16(3000, 80)))),
            (long_name, wav(fmt(), pcm16(sine16(3000, 80)), smpl(100, 2000, 1))),
            ("stereo.wav", wav(fmt(3, 2, 48000, 32), float32([0.5] * 800), tqlp(5, 350, 20, 320, 0))),
            ("tiny.wav", wav(fmt(), pcm16([1, -1, 2, 5]), tqlp(-1, -1, 1, 3, 0))),
        ]
        out, lines = self.views(files)
        self.assertEqual([line["looped"] for line in lines], [False, True, True, True])
        self.assertEqual(sorted(os.listdir(out)), ["slot1.seam.svg", "slot2.seam.svg", "slot3.seam.svg"])
        for svg in sorted(os.listdir(out)):
            with self.subTest(svg):
                root = ET.parse(os.path.join(out, svg)).getroot()
                self.check_labels_inside(root)
                png = os.path.join(self.dir, svg + ".png")
                run = subprocess.run([rsvg, os.path.join(out, svg), "-o", png], capture_output=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(png, "rb") as f:
                    self.assertEqual(f.read(8), PNG_SIGNATURE)
        # The long name, shortened in the picture, whole in its title.
        root = ET.parse(os.path.join(out, "slot1.seam.svg")).getroot()
        self.assertIn(long_name, root.find(SVG + "title").text)

    def test_the_frames_shown_can_be_chosen(self):
        out, lines = self.views([("a.wav", wav(fmt(), pcm16(sine16(6000, 100)), smpl(1000, 4999)))], "--seam", "40")
        self.assertEqual(lines[0]["viewFrames"], 40)
        root = ET.parse(os.path.join(out, "slot0.seam.svg")).getroot()
        points, _ = self.lane_points(root, "seam-0-lane-mono")
        self.assertEqual(len(points), 80)


if __name__ == "__main__":
    SEAM_VIEWS = sys.argv.pop(1)
    MODULE = sys.argv.pop(1)
    unittest.main(verbosity=1)
