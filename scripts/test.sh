#!/bin/sh
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test through ctest.   scripts/test.sh [extra ctest arguments]
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh"
BUILD="$ROOT/build-asan"
JOBS=$(nproc 2>/dev/null || echo 2)
# clang compiles the test programs in about half the time of g++; the
# fuzz build (scripts/fuzz.sh) uses it too.
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DR7_SANITIZE=ON -DR7_TESTS=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$BUILD" -j "$JOBS"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$BUILD"
# The scenarios that run r7sim in real time (label "realtime") mostly wait on
# the clock: they run beside the others, whose jobs take the processors.
# Their report follows the others'.
ctest --output-on-failure -j 3 -L realtime "$@" >realtime-tests.log 2>&1 &
REALTIME=$!
status=0
ctest --output-on-failure -j "$JOBS" -LE realtime "$@" || status=$?
wait "$REALTIME" || status=$?
cat realtime-tests.log
exit "$status"
