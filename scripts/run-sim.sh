#!/bin/sh
# Builds the simulator and boots the controller on its simulated board.
#   scripts/run-sim.sh [r7sim options] [board folder]
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh"
BUILD="$ROOT/build"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DR7_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target r7sim
exec "$BUILD/sim/r7sim" "$@"
