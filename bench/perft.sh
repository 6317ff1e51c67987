#!/usr/bin/env bash
# Move-path counting speed: torvan's perft (console "perft N", one thread)
# against stockfish's "go perft N" on the same positions in the same run:
# the start position at depth 6 and Kiwipete at depth 5, each RUNS times (5 by
# default), torvan and stockfish in turn so that a drift in the machine's
# speed cancels in the run-by-run ratio.
#
#   bench/perft.sh            builds the Release binary in build/ when needed
#   RUNS=9 bench/perft.sh     more runs
#
# Needs cmake and g++ for the build and /usr/games/stockfish (apt-get install
# stockfish) for the comparison. Runs about half a minute.
#
# torvan's figure is the console's own timing of the deepest level (its
# perftBenchmark line); stockfish's is the wall time of "go perft N" minus the
# time it takes to start and answer "isready". The summary gives the min,
# median and max of each position's ratio over the runs; quote the median. Note that stockfish counts the
# last level in bulk (it does not make the leaf moves), and so does torvan: its
# move generator runs in counting mode at depth 1, building no list and making
# no move (castling and en passant are judged by doMove's own tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-build}
bin=$build/torvan
stockfish=${STOCKFISH:-/usr/games/stockfish}
runs=${RUNS:-5}

if [[ ! -x $bin || ${REBUILD:-0} == 1 ]]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target torvan -j"$(nproc)" >/dev/null
fi
[[ -x $bin ]] || { echo "bench/perft.sh: $bin was not built" >&2; exit 1; }
have_stockfish=1
[[ -x $stockfish ]] || { echo "bench/perft.sh: no $stockfish: torvan figures only" >&2; have_stockfish=0; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
now_ns() { date +%s%N; }

# torvan: "perft D" prints a timing line per level; the last one is depth D.
torvan_perft() {
    local fen=$1 depth=$2 input
    input="perft $depth"
    [[ -n $fen ]] && input="fen $fen"$'\n'"$input"
    printf '%s\nq\n' "$input" | (cd "$tmp" && "$root/$bin") |
        sed -n 's/^ *\([0-9][0-9]*\) ops in *\([0-9.]*\) seconds.*/\1 \2/p' | tail -n 1
}

stockfish_seconds() {
    local commands=$1 t0 t1
    t0=$(now_ns)
    printf 'uci\nisready\n%s\nquit\n' "$commands" | "$stockfish" >"$tmp/sf.out"
    t1=$(now_ns)
    echo $(((t1 - t0) / 1000))
}

startup_us=0
if ((have_stockfish)); then
    startup_us=$(stockfish_seconds "")
fi

# min median max of the numbers given as arguments
stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s %s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

printf '%-4s %-10s %5s %12s %9s %12s %12s %9s %12s %7s\n' run position depth "torvan" "s" "nodes/s" stockfish "s" "nodes/s" ratio
declare -A ratios
run() {
    local round=$1 name=$2 fen=$3 depth=$4
    local line nodes secs nps sfnodes sfus sfnps ratio
    line=$(torvan_perft "$fen" "$depth")
    nodes=${line% *}
    secs=${line#* }
    nps=$(awk -v n="$nodes" -v s="$secs" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }')
    if ((have_stockfish)); then
        local position="position startpos"
        [[ -n $fen ]] && position="position fen $fen"
        sfus=$(stockfish_seconds "$position"$'\n'"go perft $depth")
        sfnodes=$(sed -n 's/^Nodes searched: \([0-9]*\)/\1/p' "$tmp/sf.out")
        sfus=$((sfus - startup_us))
        sfnps=$(awk -v n="$sfnodes" -v u="$sfus" 'BEGIN { printf "%.0f", (u > 0 ? n / (u / 1e6) : 0) }')
        ratio=$(awk -v a="$nps" -v b="$sfnps" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
        ratios[$name]+="$ratio "
        [[ $sfnodes == "$nodes" ]] || echo "bench/perft.sh: $name: node counts differ ($nodes vs $sfnodes)" >&2
        printf '%-4s %-10s %5s %12s %9s %12s %12s %9.3f %12s %7s\n' "$round" "$name" "$depth" "$nodes" "$secs" "$nps" \
            "$sfnodes" "$(awk -v u="$sfus" 'BEGIN { print u / 1e6 }')" "$sfnps" "$ratio"
    else
        printf '%-4s %-10s %5s %12s %9s %12s\n' "$round" "$name" "$depth" "$nodes" "$secs" "$nps"
    fi
}
kiwipete="r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
for ((round = 1; round <= runs; round++)); do
    run "$round" start "" 6
    run "$round" kiwipete "$kiwipete" 5
done
echo "ratio = torvan nodes/s / stockfish nodes/s (one thread each)"
if ((have_stockfish)); then
    echo
    echo "summary over $runs runs: ratio min median max"
    for name in start kiwipete; do
        # shellcheck disable=SC2086
        read -r a b c <<<"$(stats ${ratios[$name]})"
        printf '  %-10s %s %s %s\n' "$name" "$a" "$b" "$c"
    done
fi
