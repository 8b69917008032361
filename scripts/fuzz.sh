#!/bin/sh
# Runs the libFuzzer programs of the parsers of outside input, each from its
# seed corpus, sharing one bounded time among them.
# A failing target's whole output is printed; the others' a line each.
#   scripts/fuzz.sh [seconds]
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_TO_RUN=${1:-60}
"$ROOT/scripts/setup.sh"
# The fuzz programs link the sanitizer build's libraries and are part of its
# default build (scripts/test.sh builds the same tree, and the ctest replay
# of each corpus runs them): after the tests this build has nothing to do.
BUILD="$ROOT/build-asan"
"$ROOT/scripts/configure-asan.sh" >/dev/null
LIST="$BUILD/fuzz_targets.txt"
TARGETS=$(cut -d'|' -f1 "$LIST")
COUNT=$(echo "$TARGETS" | wc -l)
cmake --build "$BUILD" --target $TARGETS
# The targets run side by side, one lane per processor, each lane in turn;
# every target gets an equal share of its lane's time, at least a second.
# libFuzzer stops about a second after its -max_total_time (it looks at the
# clock between runs, after loading the corpus): that second is taken out
# of each share, so that the lanes end within the time given.
LANES=$(nproc 2>/dev/null || echo 2)
PER_LANE=$(((COUNT + LANES - 1) / LANES))
SHARE=$((SECONDS_TO_RUN / PER_LANE - 1))
[ "$SHARE" -lt 1 ] && SHARE=1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
lane() {
    LANE=$1
    n=0
    while IFS='|' read -r name program corpus dict; do
        [ -n "$name" ] || continue
        n=$((n + 1))
        [ $(((n - 1) % LANES)) -eq "$LANE" ] || continue
        mkdir -p "$WORK/$name"
        set -- -max_total_time="$SHARE" -print_final_stats=1
        [ -n "$dict" ] && set -- "$@" -dict="$dict"
        if "$program" "$@" "$WORK/$name" "$corpus" </dev/null >"$WORK/$name.log" 2>&1; then
            echo "fuzz: $name for $SHARE s: clean"
        else
            echo "fuzz: $name FAILED"
            cat "$WORK/$name.log"
            : >"$WORK/lane$LANE.failed"
        fi
    done < "$LIST"
}
i=0
while [ "$i" -lt "$LANES" ]; do
    lane "$i" &
    i=$((i + 1))
done
wait
if ls "$WORK"/lane*.failed >/dev/null 2>&1; then
    echo "fuzz: a target failed"
    exit 1
fi
