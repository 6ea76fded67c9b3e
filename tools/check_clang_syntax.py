#!/usr/bin/env python3
"""Checks with clang's front end alone that the code compiles under clang.

The builds compile with GCC, the fuzz build (scripts/fuzz.sh) with clang,
whose warnings differ from GCC's, and warnings are errors: code that GCC
takes may stop the other compiler. Building with clang too would cost as much
again; parsing is most of what finds those errors and costs a fraction. The
units are every library's headers, every fuzz target's source, and, from a
build's compile database (--compile-commands), the files of each library and
test binary in the batches that build compiles them in, each parsed with
-fsyntax-only, the flags after -- and the unit's own include folders and
definitions. What clang reports only while generating code is not seen here.

Most of a unit's time is the headers it reads, which every unit reads again,
so units are parsed in batches: every library's headers in one translation
unit, every fuzz target in another (each target in a namespace of its own
with its entry points renamed), and the batches of one library or test binary
in one. A batch that parses cleanly clears its units. One that does
not may only have met two units' names for different things, so it is parsed
again as two halves, and so on: a unit is reported only when it fails on its
own. (The GCC build compiles each fuzz target on its own, so a batch hiding a
missing include costs nothing here.)

The standard library's headers that the code includes, and GoogleTest's for
the units of the test binaries, are read from a precompiled header of
clang's own, made once a run with the same flags: they are most of what a
unit reads, and warnings in them are not ours. Which headers a unit includes
is the GCC build's concern, so nothing is hidden that this pass checks; a
unit that fails with it is parsed again without it before it is reported.

Exit status: 0 when every unit parses cleanly, 1 otherwise (clang's output
is printed), 2 on a usage error.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import threading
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


# The options of a compile command that say what its unit means: include
# folders and definitions, each with its value in the same word or the next.
UNIT_OPTIONS = ('-I', '-isystem', '-iquote', '-D', '-U')


def unit_options(words):
    """The unit's options, and the headers it includes first (-include). Those
    become the batch's first lines: given as -include, clang takes the GCC
    precompiled header beside one for its own and stops."""
    kept = []
    first = []
    words = iter(words)
    for word in words:
        if word == '-include':
            first.append(next(words, ''))
            continue
        option = next((option for option in UNIT_OPTIONS if word.startswith(option)), None)
        if option is None:
            continue
        kept.append(word)
        if word == option:
            kept.append(next(words, ''))
    return tuple(kept), tuple(first)


def standard_headers(folders):
    """The standard library's headers that the files below FOLDERS include
    (a name without a dot or a folder is one of them)."""
    found = set()
    pattern = re.compile(r'^\s*#\s*include\s*<([a-z_]+)>', re.M)
    for folder in folders:
        for base, _, files in os.walk(folder):
            for file in files:
                if file.endswith(('.cc', '.h')):
                    with open(os.path.join(base, file)) as source:
                        found.update(pattern.findall(source.read()))
    return sorted(found)


def database_units(path, root):
    """The compile database's units of our own code, by the target they build:
    (target, (options, headers included first), source). A fuzz target's
    source is parsed with the other fuzz targets, and the generated files that
    compile a header alone add nothing to the headers' unit."""
    own = tuple(os.path.join(root, folder) + os.sep for folder in ('src', 'tests'))
    with open(path) as database:
        entries = json.load(database)
    units = []
    for entry in entries:
        source = os.path.normpath(os.path.join(entry['directory'], entry['file']))
        words = entry.get('arguments') or shlex.split(entry['command'])
        batch = re.search(r'/CMakeFiles/([^/]+)\.dir/Unity/unity_\d+_cxx\.cxx$', source)
        if not batch and not (source.startswith(own) and source.endswith('.cc')):
            continue
        if source.endswith('_fuzz.cc'):
            continue
        target = batch.group(1) if batch else re.search(r'/CMakeFiles/([^/]+)\.dir/', ' '.join(words)).group(1)
        units.append((target, unit_options(words[1:]), source))
    return units


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--clang', required=True, help='clang++ to run')
    parser.add_argument('--root', required=True, help='the source tree')
    parser.add_argument('--include', action='append', default=[], help='an include folder (repeatable)')
    parser.add_argument('--compile-commands', help="a build's compile_commands.json, whose files are parsed too")
    parser.add_argument('--jobs', type=int, default=1)
    parser.add_argument('flags', nargs='*', help='compile flags, after --')
    args = parser.parse_args()

    src = os.path.join(args.root, 'src')
    tests = os.path.join(args.root, 'tests')
    if not os.path.isdir(src) or not os.path.isdir(tests):
        print('check_clang_syntax: no src/ or tests/ under %s' % args.root, file=sys.stderr)
        return 2
    command = [args.clang, '-fsyntax-only', '-x', 'c++'] + args.flags
    # The headers' and the fuzz targets' folders; a database's unit brings
    # its own, where a package's folder is a system one.
    folders = tuple(word for folder in [src] + args.include for word in ('-I', folder))

    with tempfile.TemporaryDirectory(prefix='clang_syntax.') as scratch:
        written = 0

        def write(text):
            nonlocal written
            written += 1
            unit = os.path.join(scratch, 'unit_%d.cc' % written)
            with open(unit, 'w') as out:
                out.write(text)
            return unit

        # The precompiled headers, one for the units without GoogleTest and
        # one for those with its definitions (a test binary's), made when a
        # unit first asks: the words that read it, none where clang could
        # not make it.
        standard = standard_headers([src, tests])
        precompiled = {}
        made = threading.Lock()

        def precompiled_words(options):
            defines = tuple(word for word in options if word.startswith('-DGTEST_'))
            with made:
                if defines not in precompiled:
                    text = ''.join('#include <%s>\n' % header for header in standard)
                    if defines:
                        text += '#include <gtest/gtest.h>\n#include <gmock/gmock.h>\n'
                    header = os.path.join(scratch, 'precompiled_%d.h' % len(precompiled))
                    with open(header, 'w') as out:
                        out.write(text)
                    result = subprocess.run([args.clang, '-x', 'c++-header'] + args.flags + list(defines) +
                                            [header, '-o', header + '.pch'], capture_output=True, text=True)
                    if result.returncode != 0:
                        print('check_clang_syntax: no precompiled header, parsing without one:\n%s' %
                              (result.stdout + result.stderr))
                    precompiled[defines] = ('-include-pch', header + '.pch') if result.returncode == 0 else ()
                return precompiled[defines]

        # A batch: its units (each a label and what the join takes), the join
        # that makes the batch's text, its options, and whether it reads the
        # precompiled header.
        def parse(batch):
            units, join, options, fast = batch
            words = list(precompiled_words(options) if fast else ()) + list(options)
            result = subprocess.run(command + words + [write(join(units))], capture_output=True, text=True)
            return result.returncode, result.stdout + result.stderr

        failed = 0
        parses = 0

        def run(pending):
            """Parses the batches, halving each that fails; a unit that fails
            with the precompiled header is parsed once more without it."""
            nonlocal failed, parses
            while pending:
                parses += len(pending)
                again = []
                for (units, join, options, fast), (status, output) in zip(pending, pool.map(parse, pending)):
                    if status == 0:
                        continue
                    if len(units) > 1:
                        half = len(units) // 2
                        again += [(units[:half], join, options, fast), (units[half:], join, options, fast)]
                    elif fast:
                        again.append((units, join, options, False))
                    else:
                        failed += 1
                        print('FAILED: %s\n%s' % (units[0][0], output))
                pending = again

        headers = [('headers of ' + name, text) for name, text in library_units(src)]
        targets = [(os.path.relpath(path, args.root), path) for path in fuzz_sources(tests)]
        groups = {}
        sources = 0
        if args.compile_commands:
            for target, options, source in database_units(args.compile_commands, args.root):
                groups.setdefault((target, options), []).append((source, source))
                sources += 1
        pending = [(headers, lambda units: ''.join(text for _, text in units), folders, True),
                   (targets, lambda units: fuzz_batch(path for _, path in units), folders, True)]
        for (_, (options, included)), units in sorted(groups.items()):
            pending.append((units, lambda units, included=included: ''.join(
                '#include "%s"\n' % path for path in included + tuple(path for _, path in units)), options, True))
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            run(pending)
        usage = os.times()
        print('%d units in %d parses, %d failed, in %.1f s (%.1f CPU-s in clang)' %
              (len(headers) + len(targets) + sources, parses, failed, time.monotonic() - started,
               usage.children_user + usage.children_system))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
