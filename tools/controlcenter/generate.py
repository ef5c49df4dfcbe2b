#!/usr/bin/env python3
"""Writes the device manager's embedded descriptions and images.

Run by hand after changing the tables here:
    python3 tools/controlcenter/generate.py resources/controlcenter
It writes XML/Engine.xml, XML/Editor.xml and the images under PNG/. A test reruns it into a
temporary folder and compares the output with the committed files byte for byte.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import engine  # noqa: E402


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) != 2:
        print("usage: generate.py <output folder>", file=sys.stderr)
        return 2
    out = argv[1]
    engine.check()
    write(os.path.join(out, "XML", "Engine.xml"), engine.document().encode("iso-8859-1"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
