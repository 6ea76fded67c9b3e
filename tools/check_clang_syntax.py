#!/usr/bin/env python3
"""Checks with clang's front end alone that the fuzz build's code compiles.

The fuzz build (scripts/fuzz.sh) compiles with clang, whose warnings differ
from GCC's, and warnings are errors: a header that GCC takes may stop it.
Building it whole costs about an hour of CPU; parsing is most of what finds
those errors and costs a fraction. Each library's headers make one unit, and
every fuzz target's source another, parsed with -fsyntax-only and the fuzz
build's flags. What clang reports only while generating code, or only in a
library's .cc files, is not seen here.

Most of a unit's time is the headers below it, which every unit reads again,
so the units are parsed in two batches: every library's headers in one
translation unit, and every fuzz target in another, each target in a
namespace of its own with its entry points renamed. A batch that parses
cleanly clears its units. One that does not may only have met two units'
names for different things, so it is parsed again as two halves, and so on:
a unit is reported only when it fails on its own. (The GCC build compiles
each fuzz target on its own, so a batch hiding a missing include costs
nothing here.)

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


def fuzz_batch(paths):
    """One translation unit of the fuzz targets: each one's includes first, at
    file scope (so that the target's own are then skipped by their guards),
    then the target in a namespace of its own, where its entry points take
    names of their own too."""
    text = ''
    for index, path in enumerate(paths):
        with open(path) as source:
            includes = [line for line in source if line.lstrip().startswith('#include')]
        text += ''.join(includes)
        text += ('namespace fuzz_unit_%d {\n'
                 '#define LLVMFuzzerTestOneInput fuzz_unit_%d_test_one_input\n'
                 '#define LLVMFuzzerInitialize fuzz_unit_%d_initialize\n'
                 '#include "%s"\n'
                 '#undef LLVMFuzzerTestOneInput\n'
                 '#undef LLVMFuzzerInitialize\n'
                 '}\n') % (index, index, index, path)
    return text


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
        written = 0

        def write(text):
            nonlocal written
            written += 1
            unit = os.path.join(scratch, 'unit_%d.cc' % written)
            with open(unit, 'w') as out:
                out.write(text)
            return unit

        # A unit: its label, and the text that includes it into a batch.
        headers = [('headers of ' + name, text) for name, text in library_units(src)]
        targets = [(os.path.relpath(path, args.root), path) for path in fuzz_sources(tests)]
        pending = [(headers, lambda units: ''.join(text for _, text in units)),
                   (targets, lambda units: fuzz_batch(path for _, path in units))]

        def parse(batch):
            units, join = batch
            result = subprocess.run(command + [write(join(units))], capture_output=True, text=True)
            return result.returncode, result.stdout + result.stderr

        started = time.monotonic()
        failed = 0
        parses = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            while pending:
                parses += len(pending)
                again = []
                for (units, join), (status, output) in zip(pending, pool.map(parse, pending)):
                    if status == 0:
                        continue
                    if len(units) == 1:
                        failed += 1
                        print('FAILED: %s\n%s' % (units[0][0], output))
                    else:
                        half = len(units) // 2
                        again += [(units[:half], join), (units[half:], join)]
                pending = again
        usage = os.times()
        print('%d units in %d parses, %d failed, in %.1f s (%.1f CPU-s in clang)' %
              (len(headers) + len(targets), parses, failed, time.monotonic() - started,
               usage.children_user + usage.children_system))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
