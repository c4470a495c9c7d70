#!/usr/bin/env python3
"""Writes the release zip so that the same inputs give the same bytes.

    make_zip.py OUTPUT SOURCE_DIR NAME=FILE...

Each FILE is stored as NAME: at the top of the archive, or in the folder NAME
names ("examples/sine_loop.wav"). Entries are sorted by
name; each carries the same time (that of SOURCE_DIR's last commit, or
SOURCE_DATE_EPOCH when set, or 1980-01-01 when neither is known), the same
permissions and no extra fields, and is compressed at one fixed level. The zip
is written beside OUTPUT first and then renamed, so a failed run leaves no
half-written package.
"""
import os
import subprocess
import sys
import time
import zipfile

# The earliest time a zip entry can carry.
ZIP_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC
COMPRESS_LEVEL = 9
FILE_MODE = 0o100644  # a regular file, rw-r--r--
UNIX_SYSTEM = 3


def package_time(source_dir):
    env = os.environ.get("SOURCE_DATE_EPOCH")
    if env:
        return max(int(env), ZIP_EPOCH)
    try:
        out = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout.strip()
        return max(int(out), ZIP_EPOCH)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return ZIP_EPOCH


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    output, source_dir = argv[1], argv[2]
    entries = {}
    for arg in argv[3:]:
        name, sep, path = arg.partition("=")
        if not sep or not name or not path:
            sys.stderr.write(f"make_zip.py: expected NAME=FILE, got {arg!r}\n")
            return 2
        if name in entries:
            sys.stderr.write(f"make_zip.py: {name} given twice\n")
            return 2
        entries[name] = path

    # Zip times are local times without a zone: write UTC, the same anywhere.
    stamp = time.gmtime(package_time(source_dir))[:6]
    partial = output + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name in sorted(entries):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = UNIX_SYSTEM
            info.external_attr = FILE_MODE << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(entries[name], "rb") as f:
                archive.writestr(info, f.read(), compresslevel=COMPRESS_LEVEL)
    os.replace(partial, output)

    with zipfile.ZipFile(output) as archive:
        print(f"{output}:")
        for info in archive.infolist():
            print(f"  {info.file_size:>9}  {'%04d-%02d-%02d %02d:%02d' % info.date_time[:5]}  {info.filename}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
