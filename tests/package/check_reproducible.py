#!/usr/bin/env python3
"""Builds the release package a second time, in another folder, and checks
that the DLL, sehost.exe and the zip come out byte for byte the same as the
first build's; and that the first build's binaries carry no time stamp, no
debug directory and none of the source or build folders' paths.

    check_reproducible.py SOURCE_DIR FIRST_BUILD_DIR SECOND_BUILD_DIR TOOLCHAIN BUILD_TYPE
                          NAME=FIRST_FILE...

Each NAME is a file's path in the second build folder (module/OrlinWavLoader.dll,
tools/sehost.exe, dist/OrlinWavLoader-2.90-win32.zip: the second build writes
its zip to its own dist/); FIRST_FILE is that file of the first build. The
second build has the tests off, so nothing of the test build can reach the
product unnoticed.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_facts  # noqa: E402

JOBS = "4"


def run(command, log):
    with open(log, "a") as out:
        out.write("$ " + " ".join(command) + "\n")
        out.flush()
        return subprocess.run(command, stdout=out, stderr=subprocess.STDOUT).returncode


def main(argv):
    if len(argv) < 7:
        sys.stderr.write(__doc__)
        return 2
    source, first_dir, second_dir, toolchain, build_type = argv[1:6]
    files = [a.split("=", 1) for a in argv[6:]]

    os.makedirs(second_dir, exist_ok=True)
    log = os.path.join(second_dir, "reproducibility.log")
    open(log, "w").close()
    dist = os.path.join(second_dir, "dist")
    configure = ["cmake", "-S", source, "-B", second_dir, f"-DCMAKE_TOOLCHAIN_FILE={toolchain}",
                 f"-DCMAKE_BUILD_TYPE={build_type}", "-DORLIN_TESTS=OFF", f"-DORLIN_DIST_DIR={dist}"]
    build = ["cmake", "--build", second_dir, "-j", JOBS, "--target", "release_zip"]
    if run(configure, log) != 0 or run(build, log) != 0:
        with open(log) as f:
            sys.stdout.write(f.read()[-6000:])
        print(f"FAILED: the second build failed (log: {log})")
        return 1

    failures = []
    for name, first in files:
        second = os.path.join(second_dir, name)
        difference = pe_facts.first_difference(first, second)
        if difference:
            failures.append(difference)
        else:
            print(f"same bytes: {name} ({os.path.getsize(first)} bytes)")
        if not name.endswith(".zip"):
            failures += pe_facts.problems(first, [source, first_dir, second_dir])

    for f in failures:
        print("FAILED: " + f)
    if failures:
        return 1
    print("reproducible: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
