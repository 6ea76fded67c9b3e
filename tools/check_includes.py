#!/usr/bin/env python3
"""Keeps the library graph true.

Reads the graph CMake wrote (library_graph.txt: "library|test|program NAME
files..." and "deps NAME libraries..." lines) and every #include "..." of
the files in it, and fails when:
- a file of src/ belongs to no library, or a file to two targets;
- a library's file lies outside its folder (src/NAME/, or tests/NAME/ for
  the tests' own support library), or a test test_NAME's outside tests/NAME/;
- a library's file includes a header of a library that is not on its link
  line, or a test's or program's file one of a library not below what it
  links (a header of a library above it is reported as a back-edge);
- a library links a library whose headers none of its files include;
- the libraries' link lines form a cycle;
- a library's source file under src/ has code but no namespace zuza;
- a comment of a file under src/ or tests/ names a path of the tree that
  does not exist (see COMMENT_PATH);
- a .cc file uses one of our names without including a header that declares
  it (see used_names.py);
- a file of src/ keeps a process-wide object in a raw pointer,
  "static T* x = new T" (see RAW_SINGLETON): NoDestructor<T>
  (base/no_destructor.h) is the one way to make an object that is never
  freed, so the leak check and a reader both see it as such.
"""
import argparse
import os
import re
import sys

from used_names import include_target, unseen_name_errors

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
NAMESPACE = re.compile(r'^namespace zuza \{', re.M)
# What a file holds besides code: comments, preprocessor lines, blank lines.
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|^\s*#[^\n]*', re.S | re.M)
# Comments, and the literals that may hold comment-like text (matched so that
# they are skipped).
COMMENT_OR_LITERAL = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
# A path a comment names: a relative path of at least two components that
# ends in a C or C++ source name (".h", ".cc", ".inc", ".c"), or any path
# that begins with "src/" or "tests/" (a folder too, "src/net/"). A path
# right after "<" (a system header), "/", ":", "." or a word (absolute
# paths, URLs, "../x.h", "cloud:/a/b.h") is not one.
COMMENT_PATH = re.compile(r'(?<![\w./:<-])('
                          r'(?:src|tests)/(?:[\w.-]+/)*(?:[\w-][\w.-]*)?'
                          r'|(?:[A-Za-z_][\w.-]*/)+[\w-][\w.-]*\.(?:h|cc|inc|c)'
                          r')(?![\w/-])')
# A static raw pointer set from a new-expression: "static T* x = new T",
# "static const auto* const x = new T{...}", "static T* x(new T)", over any
# line breaks. Read with comments and literals blanked.
RAW_SINGLETON = re.compile(r'\bstatic\b[^;{}()=]*\*\s*(?:const\s+)?\w+\s*[=({]\s*new\b')


def read_graph(path):
    kinds, files, deps = {}, {}, {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) < 2:
                continue
            if words[0] == "deps":
                deps[words[1]] = words[2:]
            else:
                kinds[words[1]] = words[0]
                files[words[1]] = words[2:]
    return kinds, files, deps


def closure(name, deps):
    seen, stack = set(), list(deps.get(name, []))
    while stack:
        d = stack.pop()
        if d not in seen:
            seen.add(d)
            stack.extend(deps.get(d, []))
    return seen


def find_cycle(libraries, deps):
    state = {}
    for start in sorted(libraries):
        stack = [(start, iter(deps.get(start, [])))]
        path = [start]
        if state.get(start):
            continue
        state[start] = 1
        while stack:
            node, it = stack[-1]
            nxt = next(it, None)
            if nxt is None:
                state[node] = 2
                stack.pop()
                path.pop()
            elif state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            elif not state.get(nxt):
                state[nxt] = 1
                stack.append((nxt, iter(deps.get(nxt, []))))
                path.append(nxt)
    return None


def comment_path_errors(root):
    """Comments that name a path of the tree that does not exist.

    A named path is found at the root, under src/ or tests/, or beside the
    commenting file."""
    errors = []
    for top in ("src", "tests"):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            fixtures = os.path.join(root, "tests", "fixtures")
            dirnames[:] = sorted(d for d in dirnames if os.path.join(dirpath, d) != fixtures)
            for fn in sorted(filenames):
                if not fn.endswith((".cc", ".h")):
                    continue
                path = os.path.join(dirpath, fn)
                rel = os.path.relpath(path, root)
                with open(path, errors="replace") as f:
                    text = f.read()
                for comment in COMMENT_OR_LITERAL.finditer(text):
                    if comment.group(0)[0] in "\"'":
                        continue
                    for named in COMMENT_PATH.finditer(comment.group(0)):
                        token = named.group(1).rstrip(".")
                        places = (root, os.path.join(root, "src"), os.path.join(root, "tests"), dirpath)
                        if any(os.path.exists(os.path.join(place, token)) for place in places):
                            continue
                        line = text.count("\n", 0, comment.start() + named.start()) + 1
                        errors.append(f"{rel}:{line}: a comment names \"{token}\", which is no path of the tree")
    return errors


def raw_singleton_errors(root):
    """Raw "static T* x = new T" singletons in the files under src/."""
    errors = []
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, "src")):
        dirnames.sort()
        for fn in sorted(filenames):
            if not fn.endswith((".cc", ".h")):
                continue
            path = os.path.join(dirpath, fn)
            with open(path, errors="replace") as f:
                text = f.read()
            # Blanked, not removed, so that offsets keep their lines.
            code = COMMENT_OR_LITERAL.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text)
            for found in RAW_SINGLETON.finditer(code):
                line = text.count("\n", 0, found.start()) + 1
                errors.append(f"{os.path.relpath(path, root)}:{line}: a raw \"static T* = new T\" singleton; "
                              f"make it a NoDestructor<T> (base/no_destructor.h)")
    return errors


def check(root, graph_path, generated):
    kinds, files, deps = read_graph(graph_path)
    errors = []
    owner = {}
    for name, names in files.items():
        for rel in names:
            if rel in owner and owner[rel] != name:
                errors.append(f"{rel} is in both {owner[rel]} and {name}")
            owner[rel] = name
            if kinds[name] == "library":
                folders = (f"src/{name}/", f"tests/{name}/")
            elif kinds[name] == "test" and name.startswith("test_"):
                folders = (f"tests/{name[len('test_'):]}/",)
            else:
                folders = ("",)
            if not rel.startswith(folders):
                errors.append(f"{rel} lies outside the folder of {name} ({' or '.join(folders)})")

    src = os.path.join(root, "src")
    for dirpath, _, filenames in os.walk(src):
        for fn in filenames:
            if fn.endswith((".cc", ".h")):
                rel = os.path.relpath(os.path.join(dirpath, fn), root)
                if rel not in owner:
                    errors.append(f"{rel} belongs to no library")

    libraries = {n for n, k in kinds.items() if k == "library"}
    cycle = find_cycle(libraries, deps)
    if cycle:
        errors.append("the link lines form a cycle: " + " -> ".join(cycle))

    used = {name: set() for name in kinds}
    for rel, name in sorted(owner.items()):
        with open(os.path.join(root, rel), errors="replace") as f:
            text = f.read()
        if (kinds[name] == "library" and rel.startswith("src/") and not NAMESPACE.search(text)
                and NOT_CODE.sub("", text).strip()):
            errors.append(f"{rel} declares names outside namespace zuza")
        for inc in INCLUDE.findall(text):
            target = include_target(root, rel, inc, kinds[name] != "library" or rel.startswith("tests/"))
            if target is None:
                if generated and os.path.exists(os.path.join(generated, inc)):
                    continue
                errors.append(f"{rel} includes \"{inc}\", which is no file of the tree")
                continue
            lib = owner.get(target)
            if lib is None:
                # A private fragment (a table .inc) is read only beside its owner.
                if os.path.dirname(target) != os.path.dirname(rel):
                    errors.append(f"{rel} includes \"{inc}\", which belongs to no library")
                continue
            if lib == name:
                continue
            if kinds.get(lib) == "test" and lib.startswith("test_"):
                # Another test's helper header: usable where its library is.
                lib = lib[len("test_"):]
            used[name].add(lib)
            # Tests and programs may use anything below what they link.
            allowed = set(deps.get(name, []))
            if kinds[name] != "library":
                allowed |= {d for dep in deps.get(name, []) for d in closure(dep, deps)}
            if lib not in allowed:
                if name in closure(lib, deps):
                    errors.append(f"back-edge: {rel} ({name}) includes \"{inc}\" of {lib}, "
                                  f"which is above {name}")
                else:
                    errors.append(f"{rel} ({name}) includes \"{inc}\" of {lib}, "
                                  f"which is not on {name}'s link line")
    for name in sorted(libraries):
        for dep in deps.get(name, []):
            if dep in kinds and dep not in used[name]:
                errors.append(f"{name} links {dep} but includes none of its headers")
    errors.extend(comment_path_errors(root))
    errors.extend(raw_singleton_errors(root))
    errors.extend(unseen_name_errors(root, owner, generated))
    return errors


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--graph", required=True, help="library_graph.txt written by CMake")
    parser.add_argument("--root", required=True, help="the source tree (src/ and tests/ below it)")
    parser.add_argument("--generated", help="folder of generated headers anyone may include")
    args = parser.parse_args()
    errors = check(args.root, args.graph, args.generated)
    for e in errors:
        print(e)
    if errors:
        print(f"include check: {len(errors)} problem(s)")
        return 1
    print("include check: the library graph holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
