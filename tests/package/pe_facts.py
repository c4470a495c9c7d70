"""What a PE file carries that can differ between two builds of the same
sources: the link time stamps and the build machine's paths. Shared by the
package checks."""
import struct

DEBUG_DIRECTORY = 6
EXPORT_DIRECTORY = 0
RESOURCE_DIRECTORY = 2


class Pe:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError(f"{path}: not a PE file")
        self.pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: no PE signature")
        coff = self.pe + 4
        self.sections_count, self.time_stamp = struct.unpack_from("<HI", d, coff + 2)
        optional_size = struct.unpack_from("<H", d, coff + 16)[0]
        self.optional = coff + 20
        magic = struct.unpack_from("<H", d, self.optional)[0]
        if magic != 0x10B:
            raise ValueError(f"{path}: not a 32-bit PE (optional header magic {magic:#x})")
        self.directories_count = struct.unpack_from("<I", d, self.optional + 92)[0]
        self.sections = []
        table = self.optional + optional_size
        for i in range(self.sections_count):
            name, vsize, vaddr, rsize, roff = struct.unpack_from("<8sIIII", d, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), vaddr, vsize, roff, rsize))

    def directory(self, index):
        if index >= self.directories_count:
            return 0, 0
        return struct.unpack_from("<II", self.data, self.optional + 96 + 8 * index)

    def file_offset(self, rva):
        for _, vaddr, vsize, roff, rsize in self.sections:
            if vaddr <= rva < vaddr + max(vsize, rsize):
                return roff + rva - vaddr
        raise ValueError(f"address {rva:#x} lies in no section")

    def part_at(self, offset):
        """Names the part of the file a byte offset falls in."""
        for name, _, _, roff, rsize in self.sections:
            if roff <= offset < roff + rsize:
                return f"section {name}"
        return "headers" if offset < self.sections[0][3] else "after the sections"

    def stamps(self):
        """(what, value) of every time stamp the linker and windres write."""
        out = [("COFF header TimeDateStamp", self.time_stamp)]
        rva, size = self.directory(EXPORT_DIRECTORY)
        if size:
            out.append(("export directory TimeDateStamp",
                        struct.unpack_from("<I", self.data, self.file_offset(rva) + 4)[0]))
        rva, size = self.directory(RESOURCE_DIRECTORY)
        if size:
            out.append(("resource directory TimeDateStamp",
                        struct.unpack_from("<I", self.data, self.file_offset(rva) + 4)[0]))
        rva, size = self.directory(DEBUG_DIRECTORY)
        for i in range(size // 28):
            out.append((f"debug directory entry {i} TimeDateStamp",
                        struct.unpack_from("<I", self.data, self.file_offset(rva) + 28 * i + 4)[0]))
        return out

    def debug_entries(self):
        return self.directory(DEBUG_DIRECTORY)[1] // 28


def problems(path, forbidden_paths):
    """Stamps that are not zero, a debug directory, and any of the given
    paths (as bytes or UTF-16) inside the file."""
    pe = Pe(path)
    found = []
    for what, value in pe.stamps():
        if value != 0:
            found.append(f"{path}: {what} is {value:#x}, not 0")
    if pe.debug_entries():
        found.append(f"{path}: has a debug directory ({pe.debug_entries()} entries)")
    for p in forbidden_paths:
        p = p.rstrip("/")
        for form in (p.encode(), p.encode("utf-16-le")):
            if form in pe.data:
                found.append(f"{path}: holds the build path {p}")
                break
    return found


def first_difference(a_path, b_path):
    """None when the files are equal, else a line saying where they differ."""
    with open(a_path, "rb") as f:
        a = f.read()
    with open(b_path, "rb") as f:
        b = f.read()
    if a == b:
        return None
    n = min(len(a), len(b))
    at = next((i for i in range(n) if a[i] != b[i]), n)
    where = ""
    try:
        where = f" ({Pe(a_path).part_at(at)})"
    except ValueError:
        pass
    return f"{a_path} and {b_path} differ from byte {at:#x}{where}; sizes {len(a)} and {len(b)}"
