#!/bin/sh
# Builds the libFuzzer target of the schedule document readers with clang and
# runs it for a bounded time from the seed corpus.   scripts/fuzz.sh [seconds]
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_TO_RUN=${1:-60}
"$ROOT/scripts/setup.sh"
missing=""
for p in clang libclang-rt-14-dev; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi
BUILD="$ROOT/build-fuzz"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DR7_SANITIZE=ON -DR7_FUZZ=ON >/dev/null
cmake --build "$BUILD" --target fuzz_schedule
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$BUILD/tests/gsoapreaders/fuzz_schedule" -max_total_time="$SECONDS_TO_RUN" \
    -dict="$ROOT/tests/gsoapreaders/schedule.dict" -print_final_stats=1 \
    "$WORK" "$ROOT/tests/gsoapreaders/corpus"
