#!/usr/bin/python3
"""Builds the firmware packages the DFU tests read: one zip per case in the given folder,
plus expected.dat and expected.bin, the two files every good package carries.

Python's zipfile writes stored, deflate, bzip2 and LZMA entries; 7z writes Deflate64, PPMd
and encrypted ones; XZ and zstd entries, which neither writes, are laid out by hand."""

import binascii
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

OUT = sys.argv[1]
# Compressible, so that 7z too compresses rather than stores them, but not trivial.
INIT = b"init" * 35 + b"!"
IMAGE = b"".join(struct.pack("<I", (i // 3) * 2654435761 % 65521) for i in range(1250))
GOOD = '{"manifest": {"application": {"bin_file": "app.bin", "dat_file": "app.dat"}}}'


def path(name):
    return os.path.join(OUT, name + ".zip")


def package(name, entries, method=zipfile.ZIP_STORED):
    with zipfile.ZipFile(path(name), "w", method) as z:
        for entry_name, data in entries:
            z.writestr(entry_name, data)


def files(manifest=GOOD, **extra):
    entries = [("manifest.json", manifest), ("app.dat", INIT), ("app.bin", IMAGE)]
    return entries + list(extra.items())


def raw_zip(name, entries):
    """entries: (name, data, method, compressed, external_attr)."""
    local, central, offset = b"", b"", 0
    for entry_name, data, method, compressed, attr in entries:
        n = entry_name.encode()
        crc = binascii.crc32(data)
        header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, method, 0, 0x21, crc,
                             len(compressed), len(data), len(n), 0) + n
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 63, 63, 0, method,
                               0, 0x21, crc, len(compressed), len(data), len(n), 0, 0, 0, 0,
                               attr, offset) + n
        local += header + compressed
        offset += len(header) + len(compressed)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                      len(local), 0)
    with open(path(name), "wb") as f:
        f.write(local + central + end)


def stored(entry_name, data, attr=0o100644 << 16):
    return (entry_name, data if isinstance(data, bytes) else data.encode(), 0,
            data if isinstance(data, bytes) else data.encode(), attr)


def link(entry_name, target):
    return (entry_name, target.encode(), 0, target.encode(), 0o120777 << 16)


def seven_zip(name, method, password=None):
    with tempfile.TemporaryDirectory() as work:
        for entry_name, data in files():
            with open(os.path.join(work, entry_name), "wb") as f:
                f.write(data if isinstance(data, bytes) else data.encode())
        args = ["7z", "a", "-tzip", "-mm=" + method, path(name), "manifest.json", "app.dat",
                "app.bin"]
        if password:
            args.insert(3, "-p" + password)
        subprocess.run(args, cwd=work, check=True, stdout=subprocess.DEVNULL)


def hand_compressed(name, method, compress):
    raw_zip(name, [(n, d if isinstance(d, bytes) else d.encode(), method,
                    compress(d if isinstance(d, bytes) else d.encode()), 0o100644 << 16)
                   for n, d in files()])


def zstd(data):
    return subprocess.run(["zstd", "-q", "-c"], input=data, check=True,
                          stdout=subprocess.PIPE).stdout


os.makedirs(OUT, exist_ok=True)
with open(os.path.join(OUT, "expected.dat"), "wb") as f:
    f.write(INIT)
with open(os.path.join(OUT, "expected.bin"), "wb") as f:
    f.write(IMAGE)

# Every compression method.
package("stored", files())
package("deflate", files(), zipfile.ZIP_DEFLATED)
package("bzip2", files(), zipfile.ZIP_BZIP2)
package("lzma", files(), zipfile.ZIP_LZMA)
seven_zip("deflate64", "Deflate64")
seven_zip("ppmd", "PPMd")
hand_compressed("xz", 95, lambda d: lzma.compress(d, format=lzma.FORMAT_XZ))
hand_compressed("zstd", 93, zstd)

# Archives that are not whole or not readable.
with open(path("not_a_zip"), "w") as f:
    f.write("this is no archive\n")
with open(path("stored"), "rb") as f:
    whole = f.read()
with open(path("truncated"), "wb") as f:
    f.write(whole[: len(whole) // 2])
flipped = bytearray(whole)
flipped[whole.index(IMAGE[:64]) + 100] ^= 0x01
with open(path("flipped_byte"), "wb") as f:
    f.write(bytes(flipped))


def flip_in_entry(source, target, entry_name):
    """Flips one bit in the middle of the entry's compressed data."""
    with zipfile.ZipFile(path(source)) as z:
        info = z.getinfo(entry_name)
    with open(path(source), "rb") as f:
        data = bytearray(f.read())
    name_len, extra_len = struct.unpack("<HH", data[info.header_offset + 26:info.header_offset + 30])
    start = info.header_offset + 30 + name_len + extra_len
    data[start + info.compress_size // 2] ^= 0x10
    with open(path(target), "wb") as f:
        f.write(bytes(data))


flip_in_entry("deflate64", "deflate64_flipped", "app.bin")
seven_zip("encrypted", "Deflate", password="secret")
package("empty", [])

# Entries that lead out of the extraction directory.
raw_zip("parent_entry", [stored("manifest.json", GOOD), stored("../escaped.bin", IMAGE)])
raw_zip("absolute_entry", [stored("manifest.json", GOOD), stored("/tmp/escaped.bin", IMAGE)])
raw_zip("link_out", [stored("manifest.json", GOOD), link("app.bin", "../../etc/passwd"),
                     stored("app.dat", INIT)])
raw_zip("link_absolute", [stored("manifest.json", GOOD), link("app.bin", "/etc/passwd"),
                          stored("app.dat", INIT)])
raw_zip("links_together_out", [stored("manifest.json", GOOD), link("c", "."), link("a", "c/.."),
                               stored("app.dat", INIT), stored("app.bin", IMAGE)])
raw_zip("write_through_link", [stored("manifest.json", GOOD), link("dir", "."),
                               stored("dir/app.dat", INIT), stored("app.bin", IMAGE)])
raw_zip("link_inside", [stored("manifest.json", GOOD), stored("real.bin", IMAGE),
                        link("app.bin", "real.bin"), stored("app.dat", INIT)])
raw_zip("parent_inside_entry", [stored("sub/../manifest.json", GOOD),
                                stored("docs/../notes.txt", "notes"), stored("app.dat", INIT),
                                stored("app.bin", IMAGE)])
raw_zip("parent_inside_link", [stored("manifest.json", GOOD), stored("real.bin", IMAGE),
                               stored("docs/readme.txt", "x"),
                               link("sub/../app.bin", "docs/../real.bin"),
                               stored("app.dat", INIT)])
raw_zip("parent_climbing_out", [stored("manifest.json", GOOD),
                                stored("sub/../../escaped.bin", IMAGE)])

# Compression methods no reader here knows: implode and WavPack.
raw_zip("implode", [stored("manifest.json", GOOD), stored("app.dat", INIT),
                    ("app.bin", IMAGE, 6, IMAGE[:100], 0o100644 << 16)])
raw_zip("wavpack", [stored("manifest.json", GOOD), stored("app.dat", INIT),
                    ("app.bin", IMAGE, 97, IMAGE[:100], 0o100644 << 16)])

# Manifests.
def manifest(name, text, **extra):
    package(name, files(text) + list(extra.items()))

manifest("extra_slot", '{"manifest": {"application": {"bin_file": "app.bin", "dat_file": '
         '"app.dat"}, "softdevice": 1, "boot\\"loader": null}}')
manifest("no_application", '{"manifest": {}}')
manifest("null_application", '{"manifest": {"application": null}}')
manifest("no_manifest_key", '{"other": 1}')
manifest("duplicate_manifest", '{"manifest": {}, "manifest": {}}')
manifest("duplicate_application",
         '{"manifest": {"application": null, "application": null}}')
manifest("missing_dat_file", '{"manifest": {"application": {"bin_file": "app.bin"}}}')
manifest("duplicate_bin_file", '{"manifest": {"application": {"bin_file": "app.bin", '
         '"bin_file": "app.bin"}}}')
manifest("bin_file_number", '{"manifest": {"application": {"bin_file": 5, "dat_file": "x"}}}')
manifest("inner_is_list", '{"manifest": [1]}')
manifest("manifest_is_string", '"manifest"')
manifest("manifest_empty_list", '[]')
manifest("slot_short_list", '{"manifest": {"application": ["app.bin"]}}')
manifest("slot_long_list", '{"manifest": {"application": ["app.bin", "app.dat", "x"]}}')
manifest("slot_list", '{"manifest": {"application": ["app.bin", "app.dat"]}}')
manifest("manifest_list", '[{"application": {"bin_file": "app.bin", "dat_file": "app.dat"}}]')
manifest("ignored_keys", '{"v": [1, 2], "manifest": {"application": {"bin_file": "app.bin", '
         '"dat_file": "app.dat", "sha": "x"}}}')
manifest("trailing_comma", '{"manifest": {},}')
manifest("trailing_text", GOOD + " x")
manifest("not_json", "\n  nope")
manifest("dat_in_folder", '{"manifest": {"application": {"bin_file": "app.bin", "dat_file": '
         '"sub/app.dat"}}}', **{"sub/app.dat": INIT})
manifest("dat_parent", '{"manifest": {"application": {"bin_file": "app.bin", "dat_file": ".."}}}')
manifest("dat_empty", '{"manifest": {"application": {"bin_file": "app.bin", "dat_file": ""}}}')
manifest("dat_trailing_slash", '{"manifest": {"application": {"bin_file": "app.bin", '
         '"dat_file": "app.dat/"}}}')
manifest("bin_missing", '{"manifest": {"application": {"bin_file": "none.bin", '
         '"dat_file": "app.dat"}}}')
manifest("nul_in_dat_file", '{"manifest": {"application": {"bin_file": "app.bin", '
         '"dat_file": "app.dat\\u0000evil"}}}')
manifest("nul_in_bin_file", '{"manifest": {"application": {"bin_file": "app.bin\\u0000\\u001b", '
         '"dat_file": "app.dat"}}}')
manifest("same_file", '{"manifest": {"application": {"bin_file": "app.dat", '
         '"dat_file": "app.dat"}}}')
package("manifest_in_folder", [("pkg/manifest.json", GOOD), ("app.dat", INIT), ("app.bin", IMAGE)])
package("manifest_is_folder", [("manifest.json/x", GOOD), ("app.dat", INIT), ("app.bin", IMAGE)])
