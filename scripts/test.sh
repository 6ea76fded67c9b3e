#!/usr/bin/env bash
# Installs what is missing, builds the test build (Debug at -Og with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test: each test binary whole and shuffled, the
# parsers' fuzz seeds replayed, the include check, the clang pass (clang_syntax: every file
# parsed by clang with ZUZA_CLANG_CHECK_FLAGS). Extra arguments go to ctest.
# ZUZA_TEST_PRESET=tsan builds with ThreadSanitizer instead, in its own folder.
# scripts/fuzz.sh runs the real fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh

preset=${ZUZA_TEST_PRESET:-asan}
case "$preset" in
  asan) flags=(-DZUZA_SANITIZE=ON) ;;
  tsan) flags=(-DZUZA_TSAN=ON) ;;
  *) echo "unknown ZUZA_TEST_PRESET '$preset' (asan or tsan)" >&2; exit 2 ;;
esac

build=build/test-$preset
jobs=$(nproc)
# -Og compiles in little more than half the time of -O1 under the sanitizers, and
# line tables (-g1) are all that their reports' backtraces read. The test
# binaries' own files, GoogleTest's macros for the most part, compile at -O0
# and without debug information. The files of
# each library and of each test binary are compiled in batches, which read their
# common headers once; a file that uses a name only an earlier file of its batch
# included (and would fail where each file is compiled alone, as every other
# build does) is found by the include check. ZUZA_CHECK_INCLUDES compiles the headers that no file of
# their own compiles first.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -Og" \
      -DCMAKE_C_FLAGS_DEBUG="-g1 -Og" -DZUZA_TEST_OPTIMIZATION=-O0 -DZUZA_TEST_DEBUG_INFO=-g0 -DZUZA_BUILD_TESTS=ON -DZUZA_UNITY=ON \
      -DZUZA_CHECK_INCLUDES=ON "${flags[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
# intercept_tls_get_addr=0: the leak check's record of dynamic TLS guesses
# a block's bounds from the 16 bytes before it when the block starts 16 bytes
# into a page, and those are the allocator's chunk header here (glibc 2.36);
# about one block in 256 then makes the exit-time check scan from a small
# address and crash ("Tracer caught signal 11"). The blocks stay reachable
# through the thread's DTV, which the check scans as heap memory anyway.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Checks that need a network namespace run in a forked child, which starts
# threads of its own while the test process already has some; ThreadSanitizer
# refuses that unless told otherwise.
export TSAN_OPTIONS=${TSAN_OPTIONS:-die_after_fork=0}
cd "$build"

# The tests run as root on a developer's machine: they must leave the system's
# folders as they found them. The modes and owners of /, /etc, /usr, /var and
# of every entry of / are compared before and after.
system_state() { stat -c '%a %U:%G %n' / /etc /usr /var /.[!.]* /* 2>/dev/null | sort; }
before=$(system_state)
status=0
# Four tests more than there are cores: the daemon stories, which start
# first (the longest), spend most of their time waiting on the daemons'
# timers; with two more, two pinned cores were a third idle while they ran.
ctest --output-on-failure -j "$((jobs + 4))" "$@" || status=$?
# A run's record of failures goes last, where a log's tail keeps it: the
# failed checks' first lines, then the names of the failed tests.
if [ "$status" -ne 0 ] && [ -f Testing/Temporary/LastTest.log ]; then
  echo "test.sh: the failed checks:" >&2
  grep -E -A4 ': Failure$|ERROR: (Address|Thread|Leak)Sanitizer|runtime error:' Testing/Temporary/LastTest.log |
    head -n 60 >&2 || true
  grep -E '^\[  FAILED  \] [^0-9]|Test timeout' Testing/Temporary/LastTest.log | sort -u | head -n 20 >&2 || true
fi
after=$(system_state)
if [ "$before" != "$after" ]; then
  echo "test.sh: the tests changed the system's folders:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  status=1
fi
exit $status
