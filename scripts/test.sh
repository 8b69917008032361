#!/bin/sh
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test through ctest.   scripts/test.sh [extra ctest arguments]
# A job per processor, unless CMAKE_BUILD_PARALLEL_LEVEL limits the build's
# jobs and CTEST_PARALLEL_LEVEL the tests run at once.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
# The scenarios that run r7sim in real time (label "realtime") mostly wait on
# the clock: once r7sim is built they start, and run beside the rest of the
# build and the other tests, which yield the processors to them (nice).
# Without a level, a test per processor and one more (some of the others
# wait on their services or the clock a while; a processor is not left idle
# meanwhile) run beside up to three of them, no more than the processors:
# three at once on two processors did not shorten the run (the others are
# its longer path) and, on a loaded machine, starved a scenario that judges
# by the wall clock.  A
# level bounds the tests running at once in all: the scenarios take up to
# half of it (three at most), the others the rest; with a level of 1 the
# others start when the scenarios are done.  Their report follows the others'.
if [ -n "${CTEST_PARALLEL_LEVEL:-}" ]; then
    case "$CTEST_PARALLEL_LEVEL" in
    *[!0-9]* | 0*)
        echo "scripts/test.sh: CTEST_PARALLEL_LEVEL=$CTEST_PARALLEL_LEVEL is not a number of tests from 1 up" >&2
        exit 2 ;;
    esac
    REALTIME_JOBS=$((CTEST_PARALLEL_LEVEL / 2))
    [ "$REALTIME_JOBS" -gt 3 ] && REALTIME_JOBS=3
    [ "$REALTIME_JOBS" -lt 1 ] && REALTIME_JOBS=1
    TEST_JOBS=$((CTEST_PARALLEL_LEVEL - REALTIME_JOBS))
    [ "$TEST_JOBS" -lt 1 ] && TEST_JOBS=1
else
    TEST_JOBS=$((JOBS + 1))
    REALTIME_JOBS=3
    [ "$JOBS" -lt "$REALTIME_JOBS" ] && REALTIME_JOBS=$JOBS
fi
"$ROOT/scripts/setup.sh"
# The compilers, the linker and the host's tools take their heap in huge
# pages where the kernel offers them (transparent huge pages, "madvise" or
# "always"): each page fault costs most on a virtual machine, and a compile
# took a sixth to a quarter less processor time, a link a quarter less.
# Programs built with the sanitizers have their own allocator: unaffected.
case ":${GLIBC_TUNABLES:-}:" in
*:glibc.malloc.hugetlb=*) ;;
*) export GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1" ;;
esac
BUILD="$ROOT/build-asan"
"$ROOT/scripts/configure-asan.sh"
# Tests that run "python3" by name (a reference computation, a tool, a
# socket helper) met a version manager's shim where one stands on the PATH
# (pyenv's: a shell and the manager before the interpreter), half a second
# to a second of processor time at each of their ninety-odd runs.  They
# find the interpreter it stands for first (asked from the repository, where
# the tests run, so the one the shim would give them), through a two-line
# script in the build tree (a link would lose a virtual environment).  The
# script is written beside and renamed into place: an earlier tree held a
# link there, and writing through it would overwrite the interpreter.
PYTHON3=$(cd "$ROOT" && python3 -c 'import sys; print(sys.executable)' 2>/dev/null || true)
if [ -n "$PYTHON3" ] && [ -x "$PYTHON3" ] && [ "$(command -v python3)" != "$PYTHON3" ]; then
    mkdir -p "$BUILD/python3-on-path"
    QUOTED=$(printf '%s' "$PYTHON3" | sed "s/'/'\\\\''/g")
    printf "#!/bin/sh\nexec '%s' \"\$@\"\n" "$QUOTED" >"$BUILD/python3-on-path/python3.new"
    chmod +x "$BUILD/python3-on-path/python3.new"
    mv -f "$BUILD/python3-on-path/python3.new" "$BUILD/python3-on-path/python3"
    PATH="$BUILD/python3-on-path:$PATH"
    export PATH
fi
# ctest starts the tests that took longest first, by its record of earlier
# runs in the build tree; a fresh tree starts from scripts/test-costs.txt
# (what the longer tests took on a loaded machine, in seconds), so that a
# long test is not left to run alone at the end.
COSTS="$BUILD/Testing/Temporary/CTestCostData.txt"
if [ ! -f "$COSTS" ] && [ -f "$ROOT/scripts/test-costs.txt" ]; then
    mkdir -p "$(dirname "$COSTS")"
    cp "$ROOT/scripts/test-costs.txt" "$COSTS"
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cmake --build "$BUILD" -j "$JOBS" --target r7_realtime_scenarios
(cd "$BUILD" && exec ctest --output-on-failure -j "$REALTIME_JOBS" -L realtime "$@") >"$BUILD/realtime-tests.log" 2>&1 &
REALTIME=$!
status=0
nice -n 10 cmake --build "$BUILD" -j "$JOBS" || status=$?
if [ "${CTEST_PARALLEL_LEVEL:-0}" -eq 1 ]; then
    wait "$REALTIME" || status=$?
    REALTIME=""
fi
if [ "$status" -eq 0 ]; then
    (cd "$BUILD" && exec nice -n 10 ctest --output-on-failure -j "$TEST_JOBS" -LE realtime "$@") || status=$?
fi
if [ -n "$REALTIME" ]; then
    wait "$REALTIME" || status=$?
fi
cat "$BUILD/realtime-tests.log"
exit "$status"
