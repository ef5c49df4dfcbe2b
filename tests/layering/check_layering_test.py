#!/usr/bin/env python3
"""The layering check on small made-up trees: what it must flag and what it must let through."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layering  # noqa: E402

# (including file, included header, flagged)
CASES = [
    ("model/Patch.cpp", "base/Strings.h", False),
    ("model/Patch.cpp", "platform/clock/Clock.h", False),
    ("model/Patch.cpp", "device/Unit.h", True),
    ("librarian/Repository.cpp", "repository/RemoteSets.h", True),
    ("repository/RemoteSets.cpp", "librarian/Repository.h", False),
    ("editor/View.cpp", "plugin/PlugIn.h", True),
    ("shell/Shell.cpp", "editor/View.h", False),
    ("controlcenter/Page.cpp", "librarian/Repository.h", False),
    ("controlcenter/Page.cpp", "repository/RemoteSets.h", True),
    ("updater/Flash.cpp", "controlcenter/Page.h", True),
    ("device/Unit.cpp", "driver/core/DriverInterface.h", False),
    ("device/Unit.cpp", "driver/core/DeviceIdentity.h", False),
    ("device/Unit.cpp", "driver/core/Irp.h", True),
    ("driver/core/Pnp.cpp", "platform/kernel/Irp.h", False),
    ("driver/core/Pnp.cpp", "base/Strings.h", True),
    ("sim/SynthBrain.cpp", "platform/usb/UsbDevice.h", False),
    ("sim/SynthBrain.cpp", "model/SingleDump.h", True),
    ("sim/SynthBrain.cpp", "driver/core/DeviceIdentity.h", True),
    ("sim/factory/tests/BanksTests.cpp", "model/SingleDump.h", True),
    ("model/tests/PatchTests.cpp", "sim/SynthBrain.h", False),
    ("model/tests/PatchTests.cpp", "editor/View.h", True),
    ("platform/gui/Frame.cpp", "base/Strings.h", True),
    ("tests/e2e/Flow.cpp", "shell/Shell.h", False),
    ("fuzz/Fuzz.cpp", "sim/SynthBrain.h", False),
    ("tools/firmware/main.cpp", "sim/factory/FactoryBanks.h", False),
    ("model/Patch.cpp", "libxml/parser.h", False),
]


def make_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


class LayeringCheck(unittest.TestCase):
    def test_each_pair_of_folders(self):
        for source, header, flagged in CASES:
            with self.subTest(source=source, header=header), tempfile.TemporaryDirectory() as root:
                make_tree(root, {source: f'#include "{header}"\n'})
                found = check_layering.check(root)
                self.assertEqual(bool(found), flagged, found)
                if flagged:
                    self.assertTrue(found[0].startswith(f"{source}:1: includes {header}"), found)

    def test_shared_test_equipment_is_followed_through(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {
                "tests/support/Link.h": '#include "model/Queue.h"\n#include "sim/Brain.h"\n',
                "tools/firmware/Package.h": '#include "device/Unit.h"\n',
                "librarian/tests/A.cpp": '#include "tests/support/Link.h"\n'
                                         '#include "tools/firmware/Package.h"\n',
                "base/tests/B.cpp": '  #  include "tests/support/Link.h"\n',
            })
            found = check_layering.check(root)
            self.assertEqual(len(found), 1, found)
            self.assertIn("base/tests/B.cpp:1: includes tests/support/Link.h", found[0])
            self.assertIn("model/Queue.h", found[0])

    def test_build_trees_and_resources_are_not_read(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"build/sanitize/model/Gen.cpp": '#include "shell/Shell.h"\n',
                             "resources/model/X.h": '#include "shell/Shell.h"\n'})
            self.assertEqual(check_layering.check(root), [])

    def test_exit_status(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"base/A.cpp": '#include "model/B.h"\n'})
            self.assertEqual(check_layering.main(["check_layering.py", root]), 1)
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"model/A.cpp": '#include "base/B.h"\n'})
            self.assertEqual(check_layering.main(["check_layering.py", root]), 0)


if __name__ == "__main__":
    unittest.main()
