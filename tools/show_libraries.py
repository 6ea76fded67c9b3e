#!/usr/bin/env python3
"""Prints the libraries from the top of the graph down: each with what it holds
(the comment above its zuza_library() in src/CMakeLists.txt), its size, and the
libraries it links that its other links do not already reach. The graph is the one CMake writes into the build folder.

usage: tools/show_libraries.py [build/test-asan/library_graph.txt]
"""
import os
import re
import signal
import sys

from check_includes import closure, read_graph

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), ".."))
DECLARATION = re.compile(r"((?:^#[^\n]*\n)*)zuza_library\((\w+)", re.M)


def descriptions():
    with open(os.path.join(ROOT, "src", "CMakeLists.txt")) as f:
        text = f.read()
    found = {}
    for comment, name in DECLARATION.findall(text):
        lines = [line.lstrip("#").strip() for line in comment.splitlines()]
        found[name] = " ".join(line for line in lines if line)
    return found


def read_libraries(path):
    """The program's libraries (the tests' support library aside): their links and their files."""
    kinds, files, deps = read_graph(path)
    names = [name for name, kind in kinds.items() if kind == "library" and name != "support"]
    return {name: deps.get(name, []) for name in names}, files


def top_down(deps):
    """Libraries by height (the longest chain of links below them), highest first."""
    height = {}

    def measure(name):
        if name not in height:
            height[name] = 1 + max((measure(dep) for dep in deps.get(name, [])), default=0)
        return height[name]

    return sorted(deps, key=lambda name: (-measure(name), name))


def direct(name, deps):
    """The libraries NAME links that none of its other links reach already."""
    links = deps.get(name, [])
    return [dep for dep in links if not any(dep in closure(other, deps) for other in links if other != dep)]


def main():
    # Piped into head or less, end quietly when the reader stops.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    graph = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "test-asan", "library_graph.txt")
    if not os.path.exists(graph):
        print(f"{graph}: no such file (configure a build first, e.g. ./scripts/test.sh)", file=sys.stderr)
        return 1
    deps, files = read_libraries(graph)
    about = descriptions()
    for name in top_down(deps):
        lines = 0
        for rel in files[name]:
            with open(os.path.join(ROOT, rel), errors="replace") as f:
                lines += sum(1 for _ in f)
        print(f"{name} ({len(files[name])} files, {lines} lines)")
        if about.get(name):
            print(f"  {about[name]}")
        print(f"  -> {' '.join(direct(name, deps)) or '(nothing of ours)'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
