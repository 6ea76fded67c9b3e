#!/usr/bin/env python3
"""Makes a tree of many small random files for the pair benchmarks, quickly.

    bench/make_files.py ROOT DIRECTORIES FILES MAX_SIZE

ROOT gets DIRECTORIES directories (dir00000, dir00001, ...) holding FILES
files between them, as evenly as the counts allow (file00000, ...). Each
file's size is drawn evenly from 0..MAX_SIZE bytes and its bytes are random,
so no two files share their content and none compresses. A shell loop
spends a process per file; this writes a million files in well under a
minute.
"""

import os
import random
import sys


def main() -> int:
    if len(sys.argv) != 5:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    root = sys.argv[1]
    directories, files, max_size = (int(value) for value in sys.argv[2:])
    if directories <= 0 or files < 0 or max_size < 0:
        print("make_files.py: the counts must be positive and the size not negative", file=sys.stderr)
        return 2
    # Sizes repeat from run to run, so two runs move the same bytes.
    sizes = random.Random(files).choices(range(max_size + 1), k=files)
    digits = max(5, len(str(directories - 1)))
    made = 0
    for d in range(directories):
        directory = os.path.join(root, f"dir{d:0{digits}d}")
        os.makedirs(directory, exist_ok=True)
        count = files // directories + (1 if d < files % directories else 0)
        for f in range(count):
            with open(os.path.join(directory, f"file{f:05d}"), "wb") as out:
                out.write(os.urandom(sizes[made]))
            made += 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
