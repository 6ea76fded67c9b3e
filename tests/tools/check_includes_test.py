#!/usr/bin/env python3
"""The include check on small trees: a sound one passes, planted faults fail."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "check_includes.py")

# A tree of two libraries, base below top, and a test of top.
SOUND = {
    "src/base/a.h": "#pragma once\n// A name of our own, and a member of the same name as a free function.\n"
                    "#define ZUZA_CHECK(x) (void)(x)\nnamespace zuza {\nconstexpr int kLimit = 1;\nvoid Reset();\nbool Ready();\n"
                    "struct Gauge {\n  void Reset();\n};\n}\n",
    "src/base/a.cc": '#include "base/a.h"\n#include "base/table.inc"\n\nnamespace zuza {\nint a;\n}\n',
    "src/base/table.inc": "",
    "src/top/b.h": '#include "base/a.h"\n',
    "src/top/b.cc": '#include "top/b.h"\n#include "program_version.h"\n'
                    '// Paths that exist: base/a.h, src/base/, tests/top/fixture.h, <sys/none.h> (a\n'
                    '// system header), b.h beside it. A literal is no comment:\n'
                    'namespace zuza {\nconst char* kText = "old/gone.h";\n}\n',
    "tests/top/b_test.cc": '#include "top/b.h"\n#include "top/fixture.h"\n\n'
                           'namespace zuza {\nnamespace {\nint Twice() { return 2 * kLimit; }\n}\n}\n',
    "tests/top/fixture.h": "",
}
SOUND_GRAPH = """library base src/base/a.h src/base/a.cc
deps base
library top src/top/b.h src/top/b.cc
deps top base
test test_top tests/top/b_test.cc tests/top/fixture.h
deps test_top top
"""


def changed(files=None, graph=SOUND_GRAPH):
    tree = dict(SOUND)
    tree.update(files or {})
    return tree, graph


CASES = [
    # name, (tree, graph), expected exit, expected text
    ("sound", changed(), 0, "the library graph holds"),
    ("back-edge", changed({"src/base/a.cc": '#include "top/b.h"\n'}), 1,
     'back-edge: src/base/a.cc (base) includes "top/b.h" of top, which is above base'),
    ("cycle", changed(graph=SOUND_GRAPH.replace("deps base\n", "deps base top\n")), 1,
     "the link lines form a cycle"),
    ("not on the link line", changed(graph=SOUND_GRAPH.replace("deps top base", "deps top")), 1,
     "which is not on top's link line"),
    ("link without use", changed({"src/top/b.h": ""}), 1, "top links base but includes none of its headers"),
    ("file in no library", changed({"src/top/stray.cc": ""}), 1, "src/top/stray.cc belongs to no library"),
    ("missing header", changed({"src/top/b.cc": '#include "top/gone.h"\n'}), 1,
     '"top/gone.h", which is no file of the tree'),
    ("fragment read from afar", changed({"src/top/b.cc": '#include "top/b.h"\n#include "base/table.inc"\n'}), 1,
     "which belongs to no library"),
    ("file in another library's folder",
     changed({"src/top/c.cc": ""},
             SOUND_GRAPH.replace("library base src/base/a.h", "library base src/top/c.cc src/base/a.h")),
     1, "src/top/c.cc lies outside the folder of base (src/base/ or tests/base/)"),
    ("code outside the namespace", changed({"src/base/a.cc": '#include "base/a.h"\n\nint a;\n'}), 1,
     "src/base/a.cc declares names outside namespace zuza"),
    ("comment naming a missing file", changed({"tests/top/fixture.h": "/* Moved from\n   util/a.h. */\n"}), 1,
     'tests/top/fixture.h:2: a comment names "util/a.h", which is no path of the tree'),
    ("comment naming a missing folder", changed({"src/base/a.h": "#pragma once\n// See src/gone/.\n"}), 1,
     'src/base/a.h:2: a comment names "src/gone/", which is no path of the tree'),
    ("name of a header not included",
     changed({"src/top/b.cc": 'namespace zuza {\nint b = kLimit;\n}\n'}), 1,
     "src/top/b.cc uses kLimit but includes none of src/base/a.h, which declare it"),
    ("macro of a header not included",
     changed({"src/top/b.cc": 'namespace zuza {\nvoid Run() { ZUZA_CHECK(1); }\n}\n'}), 1,
     "src/top/b.cc uses ZUZA_CHECK but includes none of src/base/a.h, which declare it"),
    ("helper of another file of the binary",
     changed({"tests/top/c_test.cc": '#include "top/fixture.h"\n\nnamespace zuza {\nint c = Twice();\n}\n'},
             SOUND_GRAPH.replace("tests/top/b_test.cc", "tests/top/b_test.cc tests/top/c_test.cc")),
     1, "tests/top/c_test.cc uses Twice but includes none of tests/top/b_test.cc, which declare it"),
    ("test header leaning on its includer",
     changed({"tests/top/fixture.h": 'namespace zuza {\ninline int Fixture() { return kLimit; }\n}\n'}), 1,
     "tests/top/fixture.h uses kLimit but includes none of src/base/a.h, which declare it"),
    ("name in a condition after &&",
     changed({"src/top/b.cc": 'namespace zuza {\nbool Run(int n) { return n > 0 && Ready(); }\n}\n'}), 1,
     "src/top/b.cc uses Ready but includes none of src/base/a.h, which declare it"),
    ("helper of another file of the library",
     changed({"src/top/b.cc": '#include "top/b.h"\n\nnamespace zuza {\nnamespace {\nint Half() { return kLimit / 2; }\n}\n}\n',
              "src/top/c.cc": '#include "top/b.h"\n\nnamespace zuza {\nint c = Half();\n}\n'},
             SOUND_GRAPH.replace("src/top/b.cc", "src/top/b.cc src/top/c.cc")),
     1, "src/top/c.cc uses Half but includes none of src/top/b.cc, which declare it"),
    ("class only declared",
     changed({"src/top/fwd.h": "#pragma once\nnamespace zuza {\nstruct Gauge;\n}\n",
              "src/top/b.cc": '#include "top/fwd.h"\n\nnamespace zuza {\nvoid Run(Gauge& g) { g.Reset(); }\n}\n'},
             SOUND_GRAPH.replace("library top src/top/b.h", "library top src/top/fwd.h src/top/b.h")),
     1, "src/top/b.cc needs the class Gauge whole but includes none of src/base/a.h, which define it"),
    ("a member's name is not checked",
     changed({"src/top/b.cc": '#include "program_version.h"\n\nnamespace zuza {\nvoid Run() { Reset(); }\n}\n'}),
     0, "the library graph holds"),
    ("raw singleton",
     changed({"src/base/a.cc": '#include "base/a.h"\n\nnamespace zuza {\nstruct Table {};\nTable& Get() {\n'
                               '  static Table* const table = new Table;\n  return *table;\n}\n}\n'}), 1,
     'src/base/a.cc:6: a raw "static T* = new T" singleton; make it a NoDestructor<T>'),
    ("raw singleton over two lines, made with braces",
     changed({"src/top/b.cc": '#include "top/b.h"\n\nnamespace zuza {\nstruct Table {};\nconst Table& Get() {\n'
                               '  static const auto* const table =\n      new Table{};\n  return *table;\n}\n}\n'}), 1,
     'src/top/b.cc:6: a raw "static T* = new T" singleton'),
    ("raw singleton made in parentheses, in a header",
     changed({"src/base/a.h": SOUND["src/base/a.h"] + 'namespace zuza {\ninline int& Count() {\n'
                                                     '  static int* count(new int(0));\n  return *count;\n}\n}\n'}), 1,
     'src/base/a.h:14: a raw "static T* = new T" singleton'),
    ("no raw singleton: a comment, a literal, a cast, a plain new and a held static",
     changed({"src/base/a.cc": '#include "base/a.h"\n\nnamespace zuza {\nstruct Table {};\n'
                               '// Was: static Table* table = new Table;\n'
                               'const char* kOld = "static Table* table = new Table";\n'
                               'Table* Make() { return static_cast<Table*>(new Table); }\n'
                               'Table& Get() {\n  static Table table;\n  Table* made = new Table;\n'
                               '  delete made;\n  return table;\n}\n}\n'}), 0,
     "the library graph holds"),
    ("test file outside its folder",
     changed({"tests/base/b_test.cc": '#include "top/b.h"\n'},
             SOUND_GRAPH.replace("test test_top tests/top/b_test.cc", "test test_top tests/base/b_test.cc")),
     1, "tests/base/b_test.cc lies outside the folder of test_top (tests/top/)"),
]


class IncludeCheckTest(unittest.TestCase):
    def test_cases(self):
        for name, (tree, graph), code, text in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for rel, content in tree.items():
                    path = os.path.join(root, rel)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w") as f:
                        f.write(content)
                generated = os.path.join(root, "generated")
                os.makedirs(generated)
                open(os.path.join(generated, "program_version.h"), "w").close()
                with open(os.path.join(root, "graph.txt"), "w") as f:
                    f.write(graph)
                run = subprocess.run([sys.executable, SCRIPT, "--graph", os.path.join(root, "graph.txt"),
                                      "--root", root, "--generated", generated],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                self.assertIn(text, run.stdout)


if __name__ == "__main__":
    unittest.main()
