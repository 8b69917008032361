#!/bin/sh
# Runs the operator model check (tests/e2e/model_check_r7sim.py) with new
# seeds for a given time, several sessions at once, on the sanitizer build's
# r7sim; each failing seed is printed with the command that replays it.
#   scripts/model-check.sh [minutes] [sessions at once] [actions per session]
# (defaults: 10 minutes, half the processors, 100 actions; the program's own
# default is 60 actions).  Work folders of failed sessions are kept under
# model-check/ in the top folder.  R7SIM=path runs the check on an r7sim
# already built, without building one.  Sessions that fail before their
# first action (an r7sim that does not come up, a check that cannot start)
# draw no more seeds once three of them failed in a row in a lane: the run
# stops and says why.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
MINUTES=${1:-10}
CORES=$(nproc 2>/dev/null || echo 2)
JOBS=${2:-$(((CORES + 1) / 2))}
STEPS=${3:-100}
EARLY=3
case "$MINUTES$JOBS$STEPS" in
    *[!0-9]*) echo "model-check.sh: minutes, sessions and actions are whole numbers" >&2; exit 2 ;;
esac
if [ -n "$R7SIM" ]; then
    [ -x "$R7SIM" ] || { echo "model-check.sh: no r7sim at $R7SIM" >&2; exit 2; }
    R7SIM=$(cd "$(dirname "$R7SIM")" && pwd)/$(basename "$R7SIM")
else
    "$ROOT/scripts/setup.sh"
    "$ROOT/scripts/configure-asan.sh" >/dev/null
    cmake --build "$ROOT/build-asan" --target r7sim
    R7SIM="$ROOT/build-asan/sim/r7sim"
fi
OUT="$ROOT/model-check"
mkdir -p "$OUT"
RESULTS="$OUT/results.txt"
STOPPED="$OUT/stopped.txt"
: >"$RESULTS"
rm -f "$STOPPED"
END=$(($(date +%s) + MINUTES * 60))
lane() {
    EARLY_FAILS=0
    while [ "$(date +%s)" -lt "$END" ] && [ ! -e "$STOPPED" ]; do
        SEED=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
        SEED=$((SEED % 2147483648))
        WORK="$OUT/seed-$SEED"
        mkdir -p "$WORK"
        STATUS=0
        python3 "$ROOT/tests/e2e/model_check_r7sim.py" "$R7SIM" --seed "$SEED" --steps "$STEPS" \
            --keep "$WORK" --quiet >"$WORK/result.txt" 2>&1 </dev/null || STATUS=$?
        if [ "$STATUS" -eq 0 ] && head -1 "$WORK/result.txt" | grep -q passed; then
            EARLY_FAILS=0
            head -1 "$WORK/result.txt" | tee -a "$RESULTS"
            rm -rf "$WORK"
        else
            # A session that failed at its set-up (r7sim did not come up,
            # the check itself failed to run) never reached an action.
            if grep -q '^  action: set-up$' "$WORK/result.txt" \
                || ! grep -q '^  action: ' "$WORK/result.txt"; then
                EARLY_FAILS=$((EARLY_FAILS + 1))
            else
                EARLY_FAILS=0
            fi
            # Whatever ended the session (a broken promise, a traceback, a
            # signal), it failed: one line says so.
            cat "$WORK/result.txt"
            if head -1 "$WORK/result.txt" | grep -q FAILED; then
                head -1 "$WORK/result.txt" >>"$RESULTS"
            else
                echo "seed $SEED: FAILED (exit status $STATUS): $(grep -v '^ *$' "$WORK/result.txt" | tail -1)" \
                    | tee -a "$RESULTS"
            fi
            if [ "$EARLY_FAILS" -ge "$EARLY" ] && [ ! -e "$STOPPED" ]; then
                WHY=$(sed -n 's/^  promise broken: //p' "$WORK/result.txt" | head -1)
                [ -n "$WHY" ] || WHY=$(grep -v '^ *$' "$WORK/result.txt" | tail -1)
                echo "model-check: stopped: $EARLY sessions in a row failed before their first action" \
                    "(the board or the check cannot start; the last: $WHY)" >"$STOPPED"
            fi
        fi
    done
}
i=0
while [ "$i" -lt "$JOBS" ]; do
    lane &
    i=$((i + 1))
done
wait
FAILED=$(grep -c FAILED "$RESULTS" || true)
awk '/passed/ { n++; for (i = 1; i < NF; i++) if ($(i + 1) == "s" && $(i + 3) == "board") b += $i }
     END { printf "model-check: %d session(s) passed, %.2f hours of board time\n", n, b / 3600 }' "$RESULTS"
echo "model-check: $FAILED failed session(s) kept in $OUT"
if [ -e "$STOPPED" ]; then
    cat "$STOPPED" >&2
    exit 1
fi
[ "$FAILED" -eq 0 ]
