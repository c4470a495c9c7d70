#!/usr/bin/env python3
"""What sehost's file writes never harm, run as a user runs it: a file of an
earlier run is removed only when sehost wrote it and this run does not read
it; an output never replaces a file this run reads; an interrupted or
over-limit write leaves no temporary; a pair of dump files, or a picture and
its seam view, is never left half new without saying so; a folder is called
read-only only when it is; no out folder is made when nothing is written.

Usage: own_files_test.py SEHOST (the sehost binary); fixtures are written here.
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plot_test import fmt, pcm16, sine, smpl, wav  # noqa: E402

SEHOST = None
TEMPORARY_PREFIX = "~sehost"


def temporaries(folder):
    return [n for n in os.listdir(folder) if n.startswith("~")]


def immutable(path, on):
    """chattr +i / -i; False where the file system or the user cannot."""
    chattr = shutil.which("chattr")
    if chattr is None:
        return False
    return subprocess.run([chattr, "+i" if on else "-i", path], capture_output=True).returncode == 0


class OwnFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sehost_own_")
        self.looped = self.wav("looped.wav", wav(fmt(), pcm16(sine(3000)), smpl(100, 2500)))

    def tearDown(self):
        for name in os.listdir(self.dir):
            immutable(os.path.join(self.dir, name), False)
        shutil.rmtree(self.dir, ignore_errors=True)

    def wav(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def sehost(self, *args, **kwargs):
        run = subprocess.run([SEHOST] + list(args), capture_output=True, cwd=self.dir, **kwargs)
        return run.returncode, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def test_only_its_own_files_of_an_earlier_run_are_removed(self):
        # command, options for a run of three slots, its files, then a second
        # run that reads an earlier output and a user's file of a slot's name.
        cases = [
            ("render", ["--seconds", "0.05"], ".render.wav", "slot7.render.wav", "stdout"),
            ("plot", [], ".svg", "slot7.svg", "stdout"),
            ("load", ["--dump", "."], ".cells", "slot2.cells", "stderr"),
        ]
        for command, options, extension, users, said in cases:
            with self.subTest(command):
                for name in os.listdir(self.dir):
                    if name.startswith("slot"):
                        os.remove(os.path.join(self.dir, name))
                status, out, err = self.sehost(command, *options, "looped.wav", "looped.wav", "looped.wav")
                self.assertEqual(status, 0, err)
                mine = b"my own file, not sehost's"
                if command == "load":
                    os.remove(os.path.join(self.dir, "slot2.cells"))
                self.wav(users, mine)
                # The second run reads slot1's output of the first (a render is
                # a .wav; the others are given as names to load).
                second = ["slot1.render.wav"] if command == "render" else ["looped.wav", "looped.wav"]
                before = self.read("slot1" + extension)
                status, out, err = self.sehost(command, *options, *second)
                self.assertEqual(status, 0, out + err)
                self.assertEqual(self.read(users), mine, "a user's file was harmed")
                names = sorted(os.listdir(self.dir))
                if command == "render":
                    # The input stays whole; slot0's render is this run's, slot2's removed.
                    self.assertEqual(self.read("slot1.render.wav"), before)
                    self.assertIn("slot1.render.wav", names)
                    self.assertNotIn("slot2.render.wav", names)
                    self.assertIn("removed ./slot2.render.wav (a render of an earlier run)", out)
                elif command == "plot":
                    self.assertNotIn("slot2.svg", names)
                    self.assertIn("removed ./slot2.svg (a picture of an earlier run)", out)
                else:
                    # Dumps carry no mark: the earlier header and the user's
                    # cells both stay, and both are named.
                    self.assertIn("slot2.header", names)
                    self.assertIn("sehost: --dump: left ./slot2.header: not of this run's slots", err)
                    self.assertIn("sehost: --dump: left ./slot2.cells: not of this run's slots", err)
                if command != "load":
                    self.assertNotIn(users, (out if said == "stdout" else err), "a file not sehost's was named")
                self.assertEqual(temporaries(self.dir), [])

    def test_no_output_replaces_an_input_of_the_run(self):
        status, out, err = self.sehost("render", "--seconds", "0.05", "looped.wav")
        self.assertEqual(status, 0, err)
        render = self.read("slot0.render.wav")
        status, out, err = self.sehost("render", "--seconds", "0.1", "looped.wav", "slot0.render.wav")
        self.assertEqual(status, 1, out + err)
        self.assertIn("slot 0: cannot replace ./slot0.render.wav: this run reads that file", out)
        self.assertIn("slot 1: wrote ./slot1.render.wav", out)
        self.assertEqual(self.read("slot0.render.wav"), render)
        # Through another name of the same file, too.
        os.link(os.path.join(self.dir, "slot0.render.wav"), os.path.join(self.dir, "other.wav"))
        status, out, err = self.sehost("render", "--seconds", "0.1", "other.wav")
        self.assertEqual(status, 1, out + err)
        self.assertIn("this run reads that file", out)
        self.assertEqual(self.read("slot0.render.wav"), render)

    def test_folders_and_patterns_leave_out_renders(self):
        folder = os.path.join(self.dir, "sounds")
        os.makedirs(folder)
        shutil.copy(self.looped, folder)
        for command in (["render", "--seconds", "0.05", "--out", "sounds"], ["plot", "--out", "sounds"]):
            for given in ("sounds", os.path.join("sounds", "*.wav")):
                with self.subTest(command=command[0], given=given):
                    status, out, err = self.sehost(*command, given)
                    self.assertEqual(status, 0, err)
                    self.assertIn("slot 0: wrote", out)
                    self.assertNotIn("slot 1:", out)
        # Named, a render is taken.
        status, out, err = self.sehost("load", os.path.join("sounds", "slot0.render.wav"))
        self.assertIn("loaded: 1 of 1 file", out)

    def test_an_interrupted_write_leaves_no_temporary(self):
        long_file = ["render", "--seconds", "3600", "--out", "out", "looped.wav"]
        os.makedirs(os.path.join(self.dir, "out"))
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                run = subprocess.Popen([SEHOST] + long_file, cwd=self.dir, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
                deadline = time.monotonic() + 30
                while not temporaries(os.path.join(self.dir, "out")) and time.monotonic() < deadline:
                    time.sleep(0.005)
                left = temporaries(os.path.join(self.dir, "out"))
                self.assertEqual(len(left), 1)
                self.assertTrue(left[0].startswith(TEMPORARY_PREFIX), left)
                run.send_signal(sig)
                self.assertEqual(run.wait(), -sig)
                self.assertEqual(os.listdir(os.path.join(self.dir, "out")), [])
        # Over the file size limit (5 MB of sound, 1 MiB allowed): a write
        # error, said, and nothing left.
        over = ["render", "--seconds", "60", "--out", "out", "looped.wav"]
        status, out, err = self.sehost(*over, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE,
                                                                                   (1 << 20, 1 << 20)))
        self.assertEqual(status, 1, err)
        self.assertIn("slot 0: cannot write out/slot0.render.wav: File too large", out)
        self.assertEqual(os.listdir(os.path.join(self.dir, "out")), [])

    def test_a_pair_is_both_new_or_said_to_be_half_new(self):
        status, out, err = self.sehost("load", "--dump", "d", "looped.wav")
        self.assertEqual(status, 0, err)
        old = {n: self.read(os.path.join("d", n)) for n in ("slot0.header", "slot0.cells")}
        # A read-only half: neither is replaced.
        os.chmod(os.path.join(self.dir, "d", "slot0.cells"), 0o444)
        status, out, err = self.sehost("load", "--dump", "d", "--lofi", "2", "looped.wav")
        self.assertEqual(status, 1)
        self.assertIn("sehost: --dump: cannot replace d/slot0.cells: the file is read-only", err)
        self.assertEqual({n: self.read(os.path.join("d", n)) for n in old}, old)
        os.chmod(os.path.join(self.dir, "d", "slot0.cells"), 0o644)
        # A half that fails only when it is moved: the message names the new one.
        if immutable(os.path.join(self.dir, "d", "slot0.cells"), True):
            status, out, err = self.sehost("load", "--dump", "d", "--lofi", "2", "looped.wav")
            immutable(os.path.join(self.dir, "d", "slot0.cells"), False)
            self.assertEqual(status, 1)
            self.assertIn("cannot replace d/slot0.cells: Operation not permitted; d/slot0.header is this run's "
                          "and d/slot0.cells is not", err)
            self.assertEqual(temporaries(os.path.join(self.dir, "d")), [])
        # plot: a picture that cannot be replaced keeps its seam view as well.
        status, out, err = self.sehost("plot", "--out", "p", "looped.wav")
        self.assertEqual(status, 0, err)
        seam = self.read(os.path.join("p", "slot0.seam.svg"))
        os.chmod(os.path.join(self.dir, "p", "slot0.svg"), 0o444)
        status, out, err = self.sehost("plot", "--out", "p", "--lofi", "2", "looped.wav")
        self.assertEqual(status, 1)
        self.assertIn("slot 0: cannot replace p/slot0.svg: the file is read-only", out)
        self.assertIn("slot 0: not written: p/slot0.seam.svg, as the picture beside it was not", out)
        self.assertEqual(self.read(os.path.join("p", "slot0.seam.svg")), seam)

    def test_read_only_is_said_only_of_a_read_only_folder(self):
        status, out, err = self.sehost("plot", "looped.wav")
        self.assertEqual(status, 0, err)
        if not immutable(os.path.join(self.dir, "slot0.svg"), True):
            self.skipTest("chattr +i is not allowed here")
        status, out, err = self.sehost("plot", "looped.wav")
        self.assertEqual(status, 1)
        self.assertIn("slot 0: cannot replace ./slot0.svg: Operation not permitted", out)
        self.assertNotIn("read-only", out)

    def test_no_folder_is_made_when_nothing_is_written(self):
        for command in (["plot"], ["render", "--seconds", "0.05"]):
            with self.subTest(command[0]):
                status, out, err = self.sehost(*command, "--out", "new", "missing.wav")
                self.assertEqual(status, 0, err)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "new")))


if __name__ == "__main__":
    SEHOST = sys.argv.pop(1)
    unittest.main(verbosity=1)
