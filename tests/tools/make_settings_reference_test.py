#!/usr/bin/env python3
"""tools/make_settings_reference.py over copies of the tables it reads, each
case with one change planted: --check passes on the tree as it is, and
fails, saying what to do, on a README whose section went stale, on a table
row that has no meaning line, on a meaning line whose row is gone, and on a
README without the section's markers. Writing then brings a stale README
back to what --check accepts."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SCRIPT = os.path.join(ROOT, "tools", "make_settings_reference.py")
SOURCES = [
    "README.md",
    "src/config/config_keys.cc",
    "src/settings/descriptor_tables.cc",
    "src/settings/setting_table.inc",
    "src/platform/vavo_error.h",
    "src/platform/vavo_error.cc",
    "src/base/localized_text_table.cc",
]

# A folder-table row with the advanced bit, a global row that the script
# describes, and a vavo.conf key of the reader's table.
NEW_ADVANCED_ROW = ('ZUZA_SETTING(999, PlantedSetting, "planted_setting", Bool, false, '
                    '0x81)\n')
DESCRIBED_GLOBAL_ROW = '{"folder_rescan_interval",'
DESCRIBED_CONFIG_KEY = '{"cmd_pipe_name",'


def run(root, *options):
    return subprocess.run([sys.executable, SCRIPT, "--root", root, *options], capture_output=True, text=True)


class SettingsReferenceTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zuza-settings-reference-")
        for path in SOURCES:
            os.makedirs(os.path.join(self.root, os.path.dirname(path)), exist_ok=True)
            shutil.copy(os.path.join(ROOT, path), os.path.join(self.root, path))

    def tearDown(self):
        shutil.rmtree(self.root)

    def edit(self, path, change):
        full = os.path.join(self.root, path)
        with open(full, encoding="utf-8") as source:
            text = source.read()
        changed = change(text)
        self.assertNotEqual(changed, text, f"the planted change left {path} as it was")
        with open(full, "w", encoding="utf-8") as out:
            out.write(changed)

    def drop_line_holding(self, path, needle):
        self.edit(path, lambda text: "".join(line for line in text.splitlines(True) if needle not in line))

    def test_the_tree_as_it_is_passes(self):
        result = run(self.root, "--check")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_each_planted_fault_fails_the_check_with_its_cause(self):
        cases = [
            ("a stale section", "README.md",
             lambda: self.edit("README.md", lambda text: text.replace("| `folder_rescan_interval` | `600` |",
                                                                      "| `folder_rescan_interval` | `60` |")),
             "run python3 tools/make_settings_reference.py"),
            ("a stale error text", "README.md",
             lambda: self.edit("README.md", lambda text: text.replace("Add anyway? |", "Add it? |", 1)),
             "run python3 tools/make_settings_reference.py"),
            ("an advanced row without a meaning line", "src/settings/setting_table.inc",
             lambda: self.edit("src/settings/setting_table.inc", lambda text: text + NEW_ADVANCED_ROW),
             "planted_setting"),
            ("a meaning line whose row is gone", "src/settings/descriptor_tables.cc",
             lambda: self.drop_line_holding("src/settings/descriptor_tables.cc", DESCRIBED_GLOBAL_ROW),
             "folder_rescan_interval"),
            ("a vavo.conf key line whose key is gone", "src/config/config_keys.cc",
             lambda: self.drop_line_holding("src/config/config_keys.cc", DESCRIBED_CONFIG_KEY),
             "cmd_pipe_name"),
            ("no markers", "README.md",
             lambda: self.edit("README.md", lambda text: text.replace("<!-- settings-reference:end -->", "")),
             "settings-reference:begin"),
        ]
        for name, path, plant, said in cases:
            with self.subTest(name):
                shutil.copy(os.path.join(ROOT, path), os.path.join(self.root, path))
                plant()
                result = run(self.root, "--check")
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(said, result.stderr)
                shutil.copy(os.path.join(ROOT, path), os.path.join(self.root, path))

    def test_writing_mends_a_stale_readme(self):
        self.edit("README.md", lambda text: text.replace("| `log_ttl` | `7` |", "| `log_ttl` | `8` |"))
        self.assertEqual(run(self.root, "--check").returncode, 1)
        written = run(self.root)
        self.assertEqual(written.returncode, 0, written.stderr)
        result = run(self.root, "--check")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.root, "README.md"), encoding="utf-8") as mended, \
                open(os.path.join(ROOT, "README.md"), encoding="utf-8") as original:
            self.assertEqual(mended.read(), original.read())


if __name__ == "__main__":
    unittest.main()
