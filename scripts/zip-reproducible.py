#!/usr/bin/env python3
"""Writes a zip archive that is the same byte for byte on every machine.

    zip-reproducible.py OUT.zip [--text] SOURCE=NAME...

Members go in in the order given, each named NAME, dated SOURCE_DATE_EPOCH
(UTC), with mode 0644 and no other file-system attributes. A NAME may put
its member in folders (wic/64-bit/r42wic.dll); the folders get no entries
of their own, so nothing in the archive carries a date or mode but the
members given. After --text,
members are text: their line ends become CRLF, as Windows programs expect.
The archive is written beside OUT.zip and renamed into place when complete.
"""
import os
import sys
import time
import zipfile


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out = argv[0]
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    # The zip format stores local times from 1980 on, two seconds apart.
    date_time = time.gmtime(max(epoch, 315532800))[:6]
    members = []
    text = False
    for arg in argv[1:]:
        if arg == "--text":
            text = True
            continue
        source, sep, name = arg.partition("=")
        if not sep or not source or not name:
            print(f"zip-reproducible: not SOURCE=NAME: {arg}", file=sys.stderr)
            return 2
        # Relative, "/" between folders, nothing that climbs out of the
        # folder it is unpacked into.
        parts = name.split("/")
        if name.startswith("/") or "\\" in name or any(p in ("", ".", "..") for p in parts):
            print(f"zip-reproducible: not a plain relative member name: {name}", file=sys.stderr)
            return 2
        with open(source, "rb") as f:
            data = f.read()
        if text:
            data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        members.append((name, data))

    names = [name for name, _ in members]
    if len(set(names)) != len(names):
        print("zip-reproducible: a name is given twice", file=sys.stderr)
        return 2

    temporary = out + ".tmp"
    with zipfile.ZipFile(temporary, "w") as archive:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, whatever machine writes it
            info.external_attr = 0o100644 << 16
            archive.writestr(info, data, compresslevel=9)
    os.replace(temporary, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
