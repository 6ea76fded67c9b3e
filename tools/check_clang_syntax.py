#!/usr/bin/env python3
"""Checks with clang's front end alone that the fuzz build's code compiles.

The fuzz build (scripts/fuzz.sh) compiles with clang, whose warnings differ
from GCC's, and warnings are errors: a header that GCC takes may stop it.
Building it whole costs about an hour of CPU; parsing is most of what finds
those errors and costs a fraction. Each library's headers are parsed together
in one translation unit (one per library, so that two libraries may each
keep a name of their own), and every fuzz target's source on its own, with
-fsyntax-only and the fuzz build's flags. What clang reports only while
generating code, or only in a library's .cc files, is not seen here.

Exit status: 0 when every unit parses cleanly, 1 otherwise (clang's output
is printed), 2 on a usage error.
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time


def library_units(src):
    units = []
    for name in sorted(os.listdir(src)):
        folder = os.path.join(src, name)
        if not os.path.isdir(folder):
            continue
        headers = []
        for base, _, files in os.walk(folder):
            for file in sorted(files):
                if file.endswith('.h'):
                    headers.append(os.path.relpath(os.path.join(base, file), src))
        if headers:
            units.append((name, ''.join('#include "%s"\n' % header for header in sorted(headers))))
    return units


def fuzz_sources(tests):
    found = []
    for base, _, files in os.walk(tests):
        if os.path.basename(base) != 'fuzz':
            continue
        found.extend(os.path.join(base, file) for file in sorted(files) if file.endswith('_fuzz.cc'))
    return sorted(found)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--clang', required=True, help='clang++ to run')
    parser.add_argument('--root', required=True, help='the source tree')
    parser.add_argument('--include', action='append', default=[], help='an include folder (repeatable)')
    parser.add_argument('--jobs', type=int, default=1)
    parser.add_argument('flags', nargs='*', help='compile flags, after --')
    args = parser.parse_args()

    src = os.path.join(args.root, 'src')
    tests = os.path.join(args.root, 'tests')
    if not os.path.isdir(src) or not os.path.isdir(tests):
        print('check_clang_syntax: no src/ or tests/ under %s' % args.root, file=sys.stderr)
        return 2
    command = [args.clang, '-fsyntax-only', '-x', 'c++'] + args.flags
    for folder in [src] + args.include:
        command += ['-I', folder]

    with tempfile.TemporaryDirectory(prefix='clang_syntax.') as scratch:
        work = []
        for name, text in library_units(src):
            unit = os.path.join(scratch, name + '_headers.cc')
            with open(unit, 'w') as out:
                out.write(text)
            work.append(('headers of ' + name, unit))
        work.extend((os.path.relpath(path, args.root), path) for path in fuzz_sources(tests))

        def parse(item):
            label, path = item
            result = subprocess.run(command + [path], capture_output=True, text=True)
            return label, result.returncode, result.stdout + result.stderr

        started = time.monotonic()
        failed = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            for label, status, output in pool.map(parse, work):
                if status != 0:
                    failed += 1
                    print('FAILED: %s\n%s' % (label, output))
        usage = os.times()
        print('%d units parsed, %d failed, in %.1f s (%.1f CPU-s in clang)' %
              (len(work), failed, time.monotonic() - started, usage.children_user + usage.children_system))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
