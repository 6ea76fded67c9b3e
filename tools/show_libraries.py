#!/usr/bin/env python3
"""Prints the libraries from the top of the graph down: each with what it holds
(the comment above its zuza_library() in src/CMakeLists.txt), its size, and the
libraries it links that its other links do not already reach. It reads
src/CMakeLists.txt and the library folders themselves, so it needs no build.

usage: tools/show_libraries.py
"""
import os
import re
import signal
import sys

from check_includes import closure

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), ".."))
# A declaration with the comment lines right above it; its arguments may run
# over several lines.
DECLARATION = re.compile(r"((?:^#[^\n]*\n)*)zuza_library\((\w+)([^)]*)\)", re.M)


def read_libraries():
    """Per library, in declaration order: its description and the libraries of ours it links."""
    with open(os.path.join(ROOT, "src", "CMakeLists.txt")) as f:
        text = f.read()
    found = {}
    for comment, name, arguments in DECLARATION.findall(text):
        lines = [line.lstrip("#").strip() for line in comment.splitlines()]
        words = arguments.split()
        links = words[words.index("DEPS") + 1:] if "DEPS" in words else []
        found[name] = (" ".join(line for line in lines if line), links)
    # Links to outside libraries (Threads::Threads, ${...}) are not ours.
    return {name: (about, [dep for dep in links if dep in found]) for name, (about, links) in found.items()}


def library_files(name):
    """The library's sources and headers, as cmake/zuza.cmake gathers them."""
    folder = os.path.join(ROOT, "src", name)
    for directory, _, names in os.walk(folder):
        for file_name in names:
            if file_name.endswith((".cc", ".h")):
                yield os.path.join(directory, file_name)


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
    libraries = read_libraries()
    deps = {name: links for name, (_, links) in libraries.items()}
    for name in top_down(deps):
        files = list(library_files(name))
        lines = 0
        for path in files:
            with open(path, errors="replace") as f:
                lines += sum(1 for _ in f)
        print(f"{name} ({len(files)} files, {lines} lines)")
        about = libraries[name][0]
        if about:
            print(f"  {about}")
        print(f"  -> {' '.join(direct(name, deps)) or '(nothing of ours)'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
