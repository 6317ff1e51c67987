#!/usr/bin/env bash
# Search speed: torvan's console "bench" (its fixed positions, fixed depth, one
# thread, a fresh 16 MB table) against stockfish's "bench 16 1 13" (16 MB hash,
# one thread, depth 13) and ethereal's own "bench" (one thread) in the same
# run, repeated RUNS times in turn.
#
#   bench/search.sh               5 runs; builds the Release binary in build/ when needed
#   RUNS=5 bench/search.sh        more runs
#   BUILD_DIR=build-rel bench/search.sh
#   REBUILD=1 bench/search.sh     rebuild even when the binary exists
#
# Needs cmake and g++ for the build, /usr/games/stockfish (apt-get install
# stockfish) and /usr/games/ethereal-chess (apt-get install ethereal-chess) for
# the reference lines; a missing peer leaves out its line. Each run takes
# about 10 seconds.
#
# Both figures are each program's own: "Nodes searched" and "Nodes/second" as
# it prints them. The node totals count different things (each engine counts
# nodes its own way and searches its own positions), so only the speed is
# compared: each ratio is torvan's nodes per second over the peer's, taken run
# by run so that a drift in the machine's speed cancels. The summary gives the
# min, median and max of each figure over the runs; quote the median.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-build}
bin=$root/$build/torvan
stockfish=${STOCKFISH:-/usr/games/stockfish}
ethereal=${ETHEREAL:-/usr/games/ethereal-chess}
runs=${RUNS:-5}

if [[ ! -x $bin || ${REBUILD:-0} == 1 ]]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target torvan -j"$(nproc)" >/dev/null
fi
[[ -x $bin ]] || { echo "bench/search.sh: $bin was not built" >&2; exit 1; }
have_stockfish=1
[[ -x $stockfish ]] || { echo "bench/search.sh: no $stockfish: no stockfish line" >&2; have_stockfish=0; }
have_ethereal=1
[[ -x $ethereal ]] || { echo "bench/search.sh: no $ethereal: no ethereal line" >&2; have_ethereal=0; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# "Nodes searched  : N" -> N
field() { sed -n "s/^$1 *: *\([0-9][0-9]*\).*/\1/p" "$2" | tail -n 1; }

# Runs in an empty directory so that no torvan.ini changes the set-up.
torvan_bench() {
    printf 'bench\nquit\n' | (cd "$tmp" && "$bin") >"$tmp/torvan.out" 2>&1
    tnodes=$(field 'Nodes searched' "$tmp/torvan.out")
    tnps=$(field 'Nodes\/second' "$tmp/torvan.out")
    [[ -n $tnodes && -n $tnps ]] || { echo "bench/search.sh: no bench totals from torvan:" >&2; tail -n 5 "$tmp/torvan.out" >&2; exit 1; }
}

stockfish_bench() {
    "$stockfish" bench 16 1 13 >"$tmp/sf.out" 2>&1 </dev/null
    snodes=$(field 'Nodes searched' "$tmp/sf.out")
    snps=$(field 'Nodes\/second' "$tmp/sf.out")
    [[ -n $snodes && -n $snps ]] || { echo "bench/search.sh: no bench totals from stockfish" >&2; exit 1; }
}

# ethereal's bench ends with "Nodes : N" and "NPS   : N".
ethereal_bench() {
    (cd "$tmp" && "$ethereal" bench) >"$tmp/eth.out" 2>&1 </dev/null
    enodes=$(field 'Nodes' "$tmp/eth.out")
    enps=$(field 'NPS' "$tmp/eth.out")
    [[ -n $enodes && -n $enps ]] || { echo "bench/search.sh: no bench totals from ethereal" >&2; exit 1; }
}

# min median max of the numbers given as arguments
stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s %s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

echo "torvan: $bin ($(cd "$root" && git rev-parse --short HEAD 2>/dev/null || echo '?'))"
[[ $have_stockfish == 1 ]] && echo "stockfish: $stockfish bench 16 1 13"
[[ $have_ethereal == 1 ]] && echo "ethereal: $ethereal bench"
tnps_all=() snps_all=() ratio_all=() enps_all=() eratio_all=()
for ((run = 1; run <= runs; run++)); do
    torvan_bench
    [[ -n ${first_nodes:-} && $tnodes != "$first_nodes" ]] &&
        echo "note: torvan's bench total changed between runs ($first_nodes, then $tnodes): it should not"
    first_nodes=${first_nodes:-$tnodes}
    tnps_all+=("$tnps")
    printf 'run %d  %-9s Nodes searched  : %-10s Nodes/second    : %s\n' "$run" torvan "$tnodes" "$tnps"
    if [[ $have_stockfish == 1 ]]; then
        stockfish_bench
        snps_all+=("$snps")
        ratio=$(awk -v a="$tnps" -v b="$snps" 'BEGIN { printf "%.3f", a / b }')
        ratio_all+=("$ratio")
        printf 'run %d  %-9s Nodes searched  : %-10s Nodes/second    : %s   nps ratio torvan/stockfish %s\n' \
            "$run" stockfish "$snodes" "$snps" "$ratio"
    fi
    if [[ $have_ethereal == 1 ]]; then
        ethereal_bench
        enps_all+=("$enps")
        ratio=$(awk -v a="$tnps" -v b="$enps" 'BEGIN { printf "%.3f", a / b }')
        eratio_all+=("$ratio")
        printf 'run %d  %-9s Nodes searched  : %-10s Nodes/second    : %s   nps ratio torvan/ethereal %s\n' \
            "$run" ethereal "$enodes" "$enps" "$ratio"
    fi
done

echo
echo "summary over $runs runs (min median max)"
echo "  torvan bench nodes      : $tnodes"
read -r a b c <<<"$(stats "${tnps_all[@]}")"
echo "  torvan nodes/second     : $a $b $c"
if [[ $have_stockfish == 1 ]]; then
    echo "  stockfish bench nodes   : $snodes"
    read -r a b c <<<"$(stats "${snps_all[@]}")"
    echo "  stockfish nodes/second  : $a $b $c"
    read -r a b c <<<"$(stats "${ratio_all[@]}")"
    echo "  nps ratio torvan/sf     : $a $b $c"
fi
if [[ $have_ethereal == 1 ]]; then
    echo "  ethereal bench nodes    : $enodes"
    read -r a b c <<<"$(stats "${enps_all[@]}")"
    echo "  ethereal nodes/second   : $a $b $c"
    read -r a b c <<<"$(stats "${eratio_all[@]}")"
    echo "  nps ratio torvan/eth    : $a $b $c"
fi
