#!/usr/bin/env bash
# Bitbase figures: generation of every three- and four-men table (wall time
# on THREADS threads and core-seconds), their size on disk, the library's load
# time and its probes per second on one thread over random legal positions,
# and the time of the check of every value and distance (--verify-only).
# The generator of the git revision BASE (default main) runs first in the
# same run, as the baseline; its figures are printed beside ours.
#
#   bench/egbb.sh                 4 threads; builds the generators in build-egbb/
#   THREADS=16 bench/egbb.sh
#   BASE=none bench/egbb.sh       no baseline
#
# Needs cmake and g++. Takes a few minutes on four cores. There is no peer
# figure: no Debian package generates bitbases of this kind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
threads=${THREADS:-4}
base=${BASE:-main}
build=$root/build-egbb/build
gen=$build/torvan-egbbgen
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTORVAN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$threads" --target torvan-egbbgen >/dev/null
out=$(mktemp -d /tmp/torvan-egbb-bench.XXXXXX)
trap 'rm -rf "$out"' EXIT

# Core-seconds from the generator's summary line.
cores() { sed -n 's/.* \([0-9.]*\) core-seconds.*/\1/p'; }

if [[ $base != none ]]; then
    src=$out/base-src
    mkdir -p "$src"
    git archive "$base" | tar -x -C "$src"
    cmake -S "$src" -B "$out/base-build" -DCMAKE_BUILD_TYPE=Release -DTORVAN_TESTS=OFF >/dev/null
    cmake --build "$out/base-build" -j"$threads" --target torvan-egbbgen >/dev/null
    base_line=$("$out/base-build/torvan-egbbgen" "$out/base-tables" --threads "$threads" | tail -n 1)
    rm -rf "$out/base-tables"
    echo "baseline ($base): $base_line"
fi
line=$("$gen" "$out/tables" --threads "$threads" | tail -n 1)
echo "this tree       : $line"
if [[ $base != none ]]; then
    awk -v a="$(cores <<<"$base_line")" -v b="$(cores <<<"$line")" \
        'BEGIN { if (a > 0) printf "core-seconds    : %.2f times the baseline'"'"'s\n", b / a }'
fi
"$gen" --measure "$out/tables"
"$gen" --verify-only "$out/tables" --threads "$threads" | tail -n 1
