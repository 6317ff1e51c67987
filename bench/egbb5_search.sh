#!/usr/bin/env bash
# Five-men bitbase probes as the search makes them: the engine searches the
# five-men positions of the published mate files (no en-passant square) on
# THREADS threads, MS milliseconds each, with every probe recorded; the
# recordings are then replayed through the library with a 64 MB cache, warm,
# on one thread and on THREADS (all probes, then the five-men ones alone).
# Then torvan-egbbgen --measure: load time,
# three- and four-men probes, and random five-men probes with the same cache.
#
#   bench/egbb5_search.sh DIR        DIR: every five-men table (torvan-egbbgen DIR --materials all)
#   THREADS=8 MS=500 bench/egbb5_search.sh DIR
#
# There is no peer figure: no Debian package probes bitbases of this kind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dir=${1:?usage: bench/egbb5_search.sh DIR}
threads=${THREADS:-$(nproc)}
ms=${MS:-300}
build=${BUILD_DIR:-build}
data=$root/../shared/data/endgame
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target torvan_search torvan_egbb torvan-egbbgen torvan_egbbso -j"$threads" >/dev/null
driver=$build/egbb5_driver
# -no-pie: the Release libraries are built position-dependent (TORVAN_NO_PIE).
g++ -std=c++20 -O3 -DNDEBUG -Wall -Wextra -no-pie -I. bench/egbb5_driver.cpp \
    "$build/libtorvan_search.a" "$build/libtorvan_egbb.a" "$build/libtorvan_eval.a" "$build/libtorvan_board.a" \
    "$build/libtorvan_foundation.a" "$build/libtorvan_platform.a" -lpthread -ldl -o "$driver"
epd=$(mktemp)
trap 'rm -f "$epd"' EXIT
cat "$data/gaviota_dm_5piece_python-chess.epd" "$data/long_endgames_dm_python-chess.epd" >"$epd"
"$driver" "$dir" "$epd" "$threads" "$ms"
"$build/torvan-egbbgen" --measure "$dir" --threads "$threads"
