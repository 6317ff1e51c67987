#!/usr/bin/env bash
# Bitbase figures: generation of every three- and four-men table (wall time
# on THREADS threads and core-seconds), their size on disk, the library's load
# time and its probes per second on one thread over random legal positions.
#
#   bench/egbb.sh                 4 threads; builds the generator in build-egbb/build when needed
#   THREADS=16 bench/egbb.sh
#
# Needs cmake and g++. Takes about a minute on four cores. There is no peer
# figure: no Debian package generates bitbases of this kind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
threads=${THREADS:-4}
build=$root/build-egbb/build
gen=$build/torvan-egbbgen
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTORVAN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$threads" --target torvan-egbbgen >/dev/null
out=$(mktemp -d /tmp/torvan-egbb-bench.XXXXXX)
trap 'rm -rf "$out"' EXIT
"$gen" "$out" --threads "$threads" | tail -n 1
"$gen" --measure "$out"
