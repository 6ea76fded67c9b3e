#!/usr/bin/python3
"""README.md's "Try it on one machine", run as a reader would paste it.

The shell blocks between the walkthrough markers run, as they stand, in one
bash (errors stop it) inside a network namespace this script makes, where
only loopback is up, with the daemon under test first on PATH and TMPDIR a
scratch folder of this test (the blocks' "mktemp -d" lands there). The run
passes when the blocks end with status 0, the file they put into a/Sync is
in b/Sync with the same bytes, and both daemons the blocks started are gone
after the blocks' own kill. Whatever a failed run leaves running is killed
and the scratch folder removed.

Exit status 77 tells CTest the test was skipped (no network namespace can be
made here).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
BEGIN = "<!-- walkthrough:begin -->"
END = "<!-- walkthrough:end -->"
# Bounds for a sanitizer build of the daemon on a busy machine.
RUN_LIMIT = 600
STOP_LIMIT = 60


def walkthrough_blocks(readme):
    with open(readme, encoding="utf-8") as source:
        text = source.read()
    start = text.find(BEGIN)
    stop = text.find(END)
    if start < 0 or stop < start:
        raise SystemExit(f"FAIL: {readme} has no {BEGIN} ... {END} section")
    blocks = re.findall(r"^```sh\n(.*?)^```$", text[start:stop], re.S | re.M)
    if not blocks:
        raise SystemExit("FAIL: the walkthrough section holds no sh block")
    return blocks


def daemons_of(binary, scratch):
    """Pids of the daemon binary whose environment names the scratch folder:
    the ones the blocks started, whatever became of their pid files."""
    marker = ("TMPDIR=" + scratch).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{entry}/exe") != binary:
                continue
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if marker not in environ.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
        except OSError:
            continue
        found.append(int(entry))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--daemon", required=True)
    parser.add_argument("--readme", required=True)
    args = parser.parse_args()
    binary = os.path.realpath(args.daemon)
    blocks = walkthrough_blocks(args.readme)

    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("SKIP: no network namespace can be made here: " + probe.stderr.strip())
        return SKIP

    scratch = tempfile.mkdtemp(prefix="zuza-readme-")
    env = dict(os.environ, TMPDIR=scratch, PATH=os.path.dirname(binary) + os.pathsep + os.environ["PATH"])
    script = "set -euo pipefail\nip link set lo up\n" + "\n".join(blocks)
    try:
        try:
            run = subprocess.run(["unshare", "-n", "--", "bash", "-c", script], cwd=scratch, env=env,
                                 capture_output=True, text=True, timeout=RUN_LIMIT)
        except subprocess.TimeoutExpired as expired:
            print(f"FAIL: the walkthrough did not end within {RUN_LIMIT} s\n{expired.stdout or ''}{expired.stderr or ''}")
            return 1
        print(run.stdout, end="")
        print(run.stderr, end="", file=sys.stderr)
        if run.returncode != 0:
            print(f"FAIL: the walkthrough's commands ended with status {run.returncode}")
            return 1
        folders = [entry for entry in os.listdir(scratch) if os.path.isdir(os.path.join(scratch, entry))]
        if len(folders) != 1:
            print(f"FAIL: expected the one folder the walkthrough makes in {scratch}, found {folders}")
            return 1
        root = os.path.join(scratch, folders[0])
        with open(os.path.join(root, "a", "Sync", "hello.txt"), "rb") as sent:
            wanted = sent.read()
        received_path = os.path.join(root, "b", "Sync", "hello.txt")
        if not os.path.exists(received_path):
            print("FAIL: the file did not reach b/Sync")
            return 1
        with open(received_path, "rb") as received:
            if received.read() != wanted:
                print("FAIL: b/Sync/hello.txt differs from a/Sync/hello.txt")
                return 1
        deadline = time.monotonic() + STOP_LIMIT
        while daemons_of(binary, scratch) and time.monotonic() < deadline:
            time.sleep(0.2)
        left = daemons_of(binary, scratch)
        if left:
            print(f"FAIL: daemons {left} still run {STOP_LIMIT} s after the walkthrough's kill")
            return 1
        print("PASS: the walkthrough's file crossed and both daemons stopped")
        return 0
    finally:
        for pid in daemons_of(binary, scratch):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
