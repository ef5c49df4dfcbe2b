#!/usr/bin/env python3
"""Lists every #include of a header from a folder above the including file's own layer.

The layers, lowest first: platform/ <- base/ <- model/ <- device/ <- librarian/ <- repository/
<- editor/ <- plugin/ <- shell/; updater/ and controlcenter/ sit on device/ and librarian/;
driver/ and sim/ (test equipment) on platform/ alone. The driver's boundary records are the one
part of driver/ the user-mode side includes. tests/, fuzz/, bench/ and tools/ use every layer. A
folder's own tests/ may also use the test equipment: sim/, and the headers of tests/support/ and
tools/ (authored data, shared fixtures) whose own includes, followed through, it could include.

Usage: check_layering.py <source root>. Prints one line per offending include and exits 1 when
there is any; exits 0 when the tree keeps its layers.
"""
import os
import re
import sys

PRODUCT_CHAIN = ["platform", "base", "model", "device", "librarian", "repository", "editor",
                 "plugin", "shell"]
BOUNDARY_HEADERS = {"driver/core/DriverInterface.h", "driver/core/DeviceIdentity.h"}
TEST_EQUIPMENT = {"sim", "tests/support"}
FREE_FOLDERS = {"tests", "fuzz", "bench", "tools"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
SKIPPED_DIRS = {".git", "build", "resources"}


def allowed_folders():
    """Folder -> the top-level folders (own included) its files may include."""
    allowed = {}
    for i, folder in enumerate(PRODUCT_CHAIN):
        allowed[folder] = set(PRODUCT_CHAIN[: i + 1])
    below_librarian = set(PRODUCT_CHAIN[: PRODUCT_CHAIN.index("librarian") + 1])
    allowed["updater"] = below_librarian | {"updater"}
    allowed["controlcenter"] = below_librarian | {"controlcenter"}
    allowed["driver"] = {"platform", "driver"}
    allowed["sim"] = {"platform", "sim"}
    return allowed


ALLOWED = allowed_folders()
# The user-mode side: every product folder but the platform stand-ins, which the driver sits on.
USER_MODE = set(PRODUCT_CHAIN[1:]) | {"updater", "controlcenter"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def top_folder(path):
    return path.split("/", 1)[0]


def in_folder_tests(path):
    """True for files of a folder's own test program (<folder>/.../tests/...)."""
    return "/tests/" in "/" + path and top_folder(path) != "tests"


def includes_of(root, rel):
    """(line number, header) of each project include of the file `rel`; none if it is absent."""
    path = os.path.join(root, rel)
    if not os.path.isfile(path):
        return []
    found = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                found.append((number, m.group(1)))
    return found


def violation(root, source, header, seen=None):
    """The reason an include breaks the layering, or None."""
    own = top_folder(source)
    if own in FREE_FOLDERS or own not in ALLOWED:
        return None
    target = top_folder(header)
    if target not in ALLOWED and target not in FREE_FOLDERS:
        return None  # not one of our folders (a system or generated header)
    if target in ALLOWED[own]:
        return None
    if header in BOUNDARY_HEADERS and own in USER_MODE:
        return None
    if in_folder_tests(source):
        if target == "sim":
            return None
        if header.startswith("tests/support/") or target == "tools":
            # Shared test equipment: fine as long as what it pulls in is.
            seen = set() if seen is None else seen
            if header in seen:
                return None
            seen.add(header)
            for _, inner in includes_of(root, header):
                reason = violation(root, source, inner, seen)
                if reason:
                    return f"through {header}, which includes {inner}: {reason}"
            return None
    return f"{own}/ may not include {target}/"


def check(root):
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        dirnames[:] = sorted(d for d in dirnames
                             if not (rel_dir == "." and (d in SKIPPED_DIRS or d.startswith("."))))
        for name in sorted(filenames):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            rel = os.path.normpath(os.path.join(rel_dir, name)).replace(os.sep, "/")
            for number, header in includes_of(root, rel):
                reason = violation(root, rel, header)
                if reason:
                    found.append(f"{rel}:{number}: includes {header} ({reason})")
    return found


def main(argv):
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print("usage: check_layering.py <source root>", file=sys.stderr)
        return 2
    found = check(argv[1])
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) reach above their layer", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
