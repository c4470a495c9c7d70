#!/usr/bin/env python3
"""Runs every sehost command the user guide shows as a Windows user types
it: in a batch file under wine's Command Prompt, with sehost.exe of the
Windows build, and compares what each prints with what the guide shows.

    guide_runs_wine.py WINE GUIDE EXAMPLES SEHOST.EXE

WINE is the wine binary, its prefix already in the environment. A block
whose BEGIN line says "in a folder that holds a copy of the examples
folder" runs there; every other block runs in a copy of the examples
folder. The runs of one block follow one another in one folder. With
ORLIN_WRITE_GUIDE set, what the runs print is written into the guide
instead (read what changed before committing it).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

PROMPT = "> sehost.exe "
PARENT = "in a folder that holds a copy of the examples folder"
BLOCK = re.compile(r"<!-- BEGIN (sehost[^:]*): (.*?) -->\n```\n(.*?)```\n<!-- END \1 -->", re.S)


def runs_of(body):
    """(command, shown output) pairs of one code block."""
    runs = []
    for line in body.splitlines(keepends=True):
        if line.startswith(PROMPT):
            runs.append([line[len(PROMPT):].rstrip("\n"), ""])
        elif runs:
            runs[-1][1] += line
    return runs


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    wine, guide, examples, sehost = argv[1:]
    with open(guide, encoding="utf-8") as f:
        text = f.read()
    blocks = BLOCK.findall(text)
    if not blocks:
        print("guide_runs_wine: the guide shows no sehost runs")
        return 1
    failures = 0
    commands = 0
    write = os.environ.get("ORLIN_WRITE_GUIDE") is not None
    for name, marker, body in blocks:
        made = ""
        runs = runs_of(body)
        with tempfile.TemporaryDirectory() as work:
            folder = work
            shutil.copytree(examples, os.path.join(work, "examples"))
            if PARENT not in marker:
                folder = os.path.join(work, "examples")
            batch = ["@echo off"]
            for i, (command, _) in enumerate(runs):
                batch.append('"%s" %s > out%d.txt' % (windows_path(sehost), command, i))
                batch.append("echo %%ERRORLEVEL%%> status%d.txt" % i)
            with open(os.path.join(folder, "run.bat"), "w", newline="\r\n") as f:
                f.write("\n".join(batch) + "\n")
            subprocess.run([wine, "cmd", "/c", "run.bat"], cwd=folder, timeout=300,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for i, (command, shown) in enumerate(runs):
                commands += 1
                with open(os.path.join(folder, "out%d.txt" % i), encoding="utf-8", errors="replace") as f:
                    out = f.read()
                with open(os.path.join(folder, "status%d.txt" % i)) as f:
                    status = f.read().strip()
                made += PROMPT + command + "\n" + out
                if write:
                    continue
                if status != "0" or out != shown:
                    failures += 1
                    print("FAILED: %s: `sehost.exe %s` (exit %s) prints:\n%s" % (name, command, status, out))
        if write:
            text = text.replace("```\n" + body + "```\n<!-- END " + name + " -->",
                                "```\n" + made + "```\n<!-- END " + name + " -->")
    if write:
        with open(guide, "w", encoding="utf-8") as f:
            f.write(text)
    print("guide_runs_wine: %d commands of %d blocks, %d failed" % (commands, len(blocks), failures))
    if failures == 0:
        print("guide_runs_wine: ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
