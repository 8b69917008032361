#!/bin/sh
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test through ctest.   scripts/test.sh [extra ctest arguments]
# A job per processor, unless CMAKE_BUILD_PARALLEL_LEVEL limits the build's
# jobs and CTEST_PARALLEL_LEVEL the tests run at once.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh"
BUILD="$ROOT/build-asan"
JOBS=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
TEST_JOBS=${CTEST_PARALLEL_LEVEL:-$JOBS}
REALTIME_JOBS=3
[ "$TEST_JOBS" -lt "$REALTIME_JOBS" ] && REALTIME_JOBS=$TEST_JOBS
"$ROOT/scripts/configure-asan.sh"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The scenarios that run r7sim in real time (label "realtime") mostly wait on
# the clock: once r7sim is built they start, and run beside the rest of the
# build and the other tests, which yield the processors to them (nice).
# Their report follows the others'.
cmake --build "$BUILD" -j "$JOBS" --target r7_realtime_scenarios
(cd "$BUILD" && exec ctest --output-on-failure -j "$REALTIME_JOBS" -L realtime "$@") >"$BUILD/realtime-tests.log" 2>&1 &
REALTIME=$!
status=0
nice -n 10 cmake --build "$BUILD" -j "$JOBS" || status=$?
if [ "$status" -eq 0 ]; then
    (cd "$BUILD" && exec nice -n 10 ctest --output-on-failure -j "$TEST_JOBS" -LE realtime "$@") || status=$?
fi
wait "$REALTIME" || status=$?
cat "$BUILD/realtime-tests.log"
exit "$status"
