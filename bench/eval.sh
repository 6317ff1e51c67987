#!/usr/bin/env bash
# Static evaluation speed: evaluations per second over a fixed position set
# (the 300 positions of wac.epd by default), one thread, the evaluation cache
# off. The driver (bench/eval_driver.cpp) is built against the Release
# libraries in build/.
#
#   bench/eval.sh [EPD-FILE] [SECONDS-PER-ROW]
#
# Needs cmake and g++; runs about five seconds, plus a few for the peer line.
#
# Peer reference: stockfish has no evaluation-speed figure. Its "eval" command
# prints a full trace (the NNUE contribution of every piece, i.e. dozens of
# network evaluations, and the classical terms as text), so the line printed
# for it is the throughput of that trace command, a reference for the order of
# magnitude only and not a like-for-like comparison. Without
# /usr/games/stockfish only torvan's figures are printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-build}
epd=${1:-$root/../shared/data/epd/wac.epd}
secs=${2:-2}
stockfish=${STOCKFISH:-/usr/games/stockfish}

[[ -r $epd ]] || { echo "bench/eval.sh: cannot read $epd" >&2; exit 1; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target torvan_eval -j"$(nproc)" >/dev/null
driver=$build/eval_driver
# -no-pie: the Release libraries are built position-dependent (TORVAN_NO_PIE).
g++ -std=c++20 -O3 -DNDEBUG -Wall -Wextra -no-pie -I. bench/eval_driver.cpp \
    "$build/libtorvan_eval.a" "$build/libtorvan_board.a" "$build/libtorvan_foundation.a" \
    "$build/libtorvan_platform.a" -lpthread -ldl -o "$driver"

"$driver" "$epd" "$secs"

if [[ -x $stockfish ]]; then
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    fens=$(awk '{ print $1, $2, $3, $4 }' "$epd" | tr -d '\r')
    count=$(printf '%s\n' "$fens" | grep -c .)
    {
        echo uci
        echo isready
        printf '%s\n' "$fens" | while read -r fen; do printf 'position fen %s\neval\n' "$fen"; done
        echo quit
    } >"$tmp/in"
    printf 'uci\nisready\nquit\n' >"$tmp/empty"
    t0=$(date +%s%N); "$stockfish" <"$tmp/empty" >/dev/null; t1=$(date +%s%N)
    "$stockfish" <"$tmp/in" >"$tmp/out"; t2=$(date +%s%N)
    traces=$(grep -c '^Final evaluation' "$tmp/out" || true)
    us=$(((t2 - t1 - (t1 - t0)) / 1000))
    rate=$(awk -v n="$traces" -v u="$us" 'BEGIN { printf "%.0f", (u > 0 ? n / (u / 1e6) : 0) }')
    version=$("$stockfish" <<<quit | head -n 1 | awk '{ print $1, $2 }')
    printf '%-28s %9s %12s %14s\n' "$version eval (trace)" "$count" "$traces" "$rate"
    echo "(stockfish: traced evaluations per second of its \"eval\" command, text output included; not comparable)"
else
    echo "bench/eval.sh: no $stockfish: torvan figures only" >&2
fi
