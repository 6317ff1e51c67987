#!/usr/bin/env bash
# Parallel-search speed: on a dozen middlegame positions (the first twelve of
# Bratko-Kopec with at least 20 men, read from ../shared/data), the time to
# reach a fixed depth and the node rate with 1, 2, 4 and 8 threads (as many as
# the machine has processors), each averaged over RUNS runs with a fresh table
# per search; the speed-up in time to depth against one thread and the node
# rate per thread as a share of the one-thread rate. Beside it the same figures
# of stockfish (Threads 1, 2, 4, 8, its own depth) from the same run.
#
#   bench/smp.sh                       depth 13, 2 runs (about 10 minutes)
#   DEPTH=12 RUNS=3 bench/smp.sh
#   SPLIT_DEPTH=4 bench/smp.sh         torvan with a larger minimum split depth
#   REFERENCE=none bench/smp.sh        torvan only
#
# Needs python3, a Release build (built when missing) and /usr/games/stockfish
# for the reference columns. The machine should be otherwise idle: the figures
# of a loaded machine understate every speed-up.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-build}
bin=$root/$build/torvan
epd=${EPD:-$root/../shared/data/epd/bratko-kopec.epd}
reference=${REFERENCE:-/usr/games/stockfish}

if [[ ! -x $bin || ${REBUILD:-0} == 1 ]]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target torvan -j"$(nproc)" >/dev/null
fi
[[ -f $epd ]] || { echo "bench/smp.sh: no position file $epd" >&2; exit 1; }
args=(--engine "$bin" --epd "$epd" --depth "${DEPTH:-13}" --runs "${RUNS:-2}" --threads "${THREADS:-1,2,4,8}"
      --split-depth "${SPLIT_DEPTH:-0}")
if [[ $reference != none && -x $reference ]]; then
    args+=(--reference "$reference" --ref-depth "${REF_DEPTH:-20}")
else
    echo "bench/smp.sh: no reference engine: torvan figures only" >&2
fi
exec python3 "$root/bench/smp_driver.py" "${args[@]}"
