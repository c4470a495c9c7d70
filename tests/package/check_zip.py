#!/usr/bin/env python3
"""Checks the release zip: it holds exactly the given entries, at its top or
in its examples/ folder, in name order, each with the bytes of the given
file; all entries carry one time and no extra fields, so that the same files
give the same zip.

    check_zip.py ZIP NAME=FILE...
"""
import sys
import zipfile

# The one folder of the archive: the files the guide's commands run on.
EXAMPLES = "examples"


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    expected = dict(a.split("=", 1) for a in argv[2:])
    failures = []
    with zipfile.ZipFile(argv[1]) as archive:
        infos = archive.infolist()
        names = [i.filename for i in infos]
        print(f"{argv[1]}:")
        for i in infos:
            print(f"  {i.file_size:>9}  {'%04d-%02d-%02d %02d:%02d:%02d' % i.date_time}  {i.filename}")
        if names != sorted(expected):
            failures.append(f"entries are {names}, expected {sorted(expected)}")
        if names != sorted(names):
            failures.append("entries are not in name order")
        if len({i.date_time for i in infos}) > 1:
            failures.append("entries carry different times")
        bad = archive.testzip()
        if bad:
            failures.append(f"{bad}: bad CRC")
        for i in infos:
            if i.extra:
                failures.append(f"{i.filename}: carries extra fields")
            folder, _, name = i.filename.rpartition("/")
            if i.is_dir() or folder not in ("", EXAMPLES) or "/" in name:
                failures.append(f"{i.filename}: not a file at the top of the archive or in {EXAMPLES}/")
            if i.filename in expected:
                with open(expected[i.filename], "rb") as f:
                    if archive.read(i) != f.read():
                        failures.append(f"{i.filename}: differs from {expected[i.filename]}")
    for f in failures:
        print("FAILED: " + f)
    if failures:
        return 1
    print("check_zip: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
