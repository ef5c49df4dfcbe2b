#!/usr/bin/env python3
"""Writes the device manager's embedded descriptions and images.

Run by hand after changing the tables here:
    python3 tools/controlcenter/generate.py resources/controlcenter
It writes XML/Engine.xml, XML/Editor.xml, the images under PNG/ and the message dialogs' picture
BITMAP/137. A test reruns it into a
temporary folder and compares the output with the committed files byte for byte.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import editor  # noqa: E402
import engine  # noqa: E402
import images  # noqa: E402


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
    window = editor.document()
    write(os.path.join(out, "XML", "Editor.xml"), window.encode("iso-8859-1"))
    families = engine.LISTS[0][3]
    pictures = images.all_images(families)
    missing = set(editor.image_names(window)) ^ set(pictures)
    if missing:
        print("images and description differ: %s" % sorted(missing), file=sys.stderr)
        return 1
    for name, image in sorted(pictures.items()):
        write(os.path.join(out, "PNG", name), image.png())
    write(os.path.join(out, "BITMAP", "137"), images.message_picture().png())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
