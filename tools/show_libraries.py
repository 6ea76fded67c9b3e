#!/usr/bin/env python3
"""Prints the libraries from the top of the graph down: each with what it holds
(the comment above its zuza_library() in src/CMakeLists.txt), its size, and the
libraries it links that its other links do not already reach. The graph is the one CMake writes into the build folder.

usage: tools/show_libraries.py [build/test-asan/library_graph.txt]
"""
import os
import re
import sys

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


def read_graph(path):
    deps, files = {}, {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) >= 2 and words[0] == "library":
                files[words[1]] = words[2:]
            elif len(words) >= 2 and words[0] == "deps":
                deps[words[1]] = words[2:]
    return {name: deps.get(name, []) for name in files if name != "support"}, files


def below(name, deps):
    seen, stack = set(), list(deps.get(name, []))
    while stack:
        dep = stack.pop()
        if dep not in seen:
            seen.add(dep)
            stack.extend(deps.get(dep, []))
    return seen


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
    return [dep for dep in links if not any(dep in below(other, deps) for other in links if other != dep)]


def main():
    graph = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "test-asan", "library_graph.txt")
    if not os.path.exists(graph):
        print(f"{graph}: no such file (configure a build first, e.g. ./scripts/test.sh)", file=sys.stderr)
        return 1
    deps, files = read_graph(graph)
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
