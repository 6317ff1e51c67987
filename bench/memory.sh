#!/usr/bin/env bash
# Peak resident memory of a short UCI game: torvan plays both sides for PLIES
# half-moves (10 by default) at MOVETIME milliseconds a move (200 by default)
# with the default 64 MB table, one thread, no book and no bitbases, under
# /usr/bin/time -v. Prints the peak beside the table's size and the margin
# between them (the goal is a margin of at most 16 MB).
#
#   bench/memory.sh               builds the Release binary in build/ when needed
#   PLIES=20 MOVETIME=500 bench/memory.sh
#
# Needs cmake and g++ for the build and GNU time (/usr/bin/time, apt-get
# install time). Runs about PLIES * MOVETIME milliseconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-build}
bin=$root/$build/torvan
plies=${PLIES:-10}
movetime=${MOVETIME:-200}
table_mb=64

if [[ ! -x $bin || ${REBUILD:-0} == 1 ]]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target torvan -j"$(nproc)" >/dev/null
fi
[[ -x $bin ]] || { echo "bench/memory.sh: $bin was not built" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "bench/memory.sh: no /usr/bin/time (apt-get install time)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Runs in an empty directory so that no torvan.ini opens a book or bitbases.
cd "$tmp"
coproc ENGINE { /usr/bin/time -v -o "$tmp/time.out" "$bin" 2>&1; }
send() { printf '%s\n' "$1" >&"${ENGINE[1]}"; }
# Reads engine lines until one starts with $1; prints that line.
wait_for() {
    local line
    while IFS= read -r -t 60 line <&"${ENGINE[0]}"; do
        [[ $line == "$1"* ]] && { printf '%s\n' "$line"; return 0; }
    done
    echo "bench/memory.sh: no '$1' from torvan" >&2
    return 1
}

send uci
wait_for uciok >/dev/null
send "setoption name Hash value $table_mb"
send "setoption name Threads value 1"
send "setoption name OwnBook value false"
send ucinewgame
send isready
wait_for readyok >/dev/null
moves=""
for ((ply = 1; ply <= plies; ply++)); do
    send "position startpos${moves:+ moves$moves}"
    send "go movetime $movetime"
    best=$(wait_for bestmove)
    best=${best#bestmove }
    best=${best%% *}
    [[ -n $best && $best != "(none)" && $best != 0000 ]] || break
    moves+=" $best"
done
send quit
wait "$ENGINE_PID" || true

peak_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): *//p' "$tmp/time.out")
[[ -n $peak_kb ]] || { echo "bench/memory.sh: no figure from /usr/bin/time" >&2; cat "$tmp/time.out" >&2; exit 1; }
echo "game:$moves"
awk -v p="$peak_kb" -v t="$table_mb" 'BEGIN {
    printf "peak resident: %.1f MB, table: %d MB, margin: %.1f MB (goal: at most 16 MB)\n", p / 1024, t, p / 1024 - t }'
