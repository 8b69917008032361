#!/bin/sh
# Builds the libFuzzer targets of the parsers of outside input with clang and
# runs each from its seed corpus, sharing one bounded time among them.
#   scripts/fuzz.sh [seconds]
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
LIST="$BUILD/fuzz_targets.txt"
TARGETS=$(cut -d'|' -f1 "$LIST")
COUNT=$(echo "$TARGETS" | wc -l)
cmake --build "$BUILD" --target $TARGETS
# Every target gets an equal share of the budget, at least 5 seconds.
SHARE=$((SECONDS_TO_RUN / COUNT))
[ "$SHARE" -lt 5 ] && SHARE=5
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
while IFS='|' read -r name program corpus dict; do
    [ -n "$name" ] || continue
    echo "fuzz: $name for $SHARE s"
    mkdir -p "$WORK/$name"
    set -- -max_total_time="$SHARE" -print_final_stats=1
    [ -n "$dict" ] && set -- "$@" -dict="$dict"
    "$program" "$@" "$WORK/$name" "$corpus" </dev/null
done < "$LIST"
