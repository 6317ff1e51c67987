#!/usr/bin/env bash
# Tactical strength: torvan over UCI on the shared mate puzzles and on Win At
# Chess, run by bench/uci_solve.py (Python 3, standard library only), one
# engine process with one thread per worker, the workers spread over the cores.
#
#   bench/puzzles.sh                  mate in 2 (go nodes 200000), mate in 3
#                                     (go nodes 500000), WAC (go movetime 1000)
#   SUITES="mate2 wac" bench/puzzles.sh   only those suites
#   NODES2=100000 NODES3=300000 MOVETIME=500 JOBS=8 bench/puzzles.sh
#   REFERENCE=1 bench/puzzles.sh      also run stockfish on the same positions
#                                     and limits and print its score beside
#   VERBOSE=1 bench/puzzles.sh        one line per position
#   BUILD_DIR=build-rel bench/puzzles.sh, REBUILD=1 bench/puzzles.sh
#
# Needs cmake and g++ for the build, python3, and /usr/games/stockfish (apt-get
# install stockfish): it lists each position's legal moves, from which the
# suites' SAN moves are decoded, checks torvan's bestmove is legal and plays
# torvan's mating lines through to checkmate. With 15 cores it runs about a
# minute (WAC is 300 s of search divided by the number of workers).
#
# A mate puzzle is solved when torvan's last score is "mate M" with M no more
# than the puzzle's N for the side to move; how often its bestmove is also the
# first move of the record's movetext is printed too. Records without a usable
# set-up (or whose side not to move is in check) are skipped and counted. A WAC
# position is solved when the bestmove is one of its "bm" moves. Engine
# problems (a hang, a crash, an illegal bestmove, a mate score its own line
# does not bear out) are listed with the FEN and the command that shows them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-build}
bin=$root/$build/torvan
stockfish=${STOCKFISH:-/usr/games/stockfish}
data=${SHARED_DATA:-$root/../shared/data}
suites=${SUITES:-mate2 mate3 wac}
jobs=${JOBS:-$(nproc)}

if [[ ! -x $bin || ${REBUILD:-0} == 1 ]]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target torvan -j"$(nproc)" >/dev/null
fi
[[ -x $bin ]] || { echo "bench/puzzles.sh: $bin was not built" >&2; exit 1; }
[[ -x $stockfish ]] || { echo "bench/puzzles.sh: needs $stockfish (apt-get install stockfish)" >&2; exit 1; }
[[ -d $data ]] || { echo "bench/puzzles.sh: no test data in $data (set SHARED_DATA)" >&2; exit 1; }

# torvan runs in an empty directory, so that no torvan.ini changes its set-up.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export UCI_SOLVE_CWD=$tmp

common=(--engine "$bin" --referee "$stockfish" --jobs "$jobs")
[[ ${REFERENCE:-0} == 1 ]] && common+=(--reference)
[[ ${VERBOSE:-0} == 1 ]] && common+=(--verbose)

echo "torvan: $bin ($(git rev-parse --short HEAD 2>/dev/null || echo '?')), $jobs workers"
summary=()
for suite in $suites; do
    echo
    echo "=== $suite"
    case $suite in
    mate2) out=$(python3 bench/uci_solve.py mates "${common[@]}" --pgn "$data/pgn/puzzles_mate_in_2.pgn" --nodes "${NODES2:-200000}") ;;
    mate3) out=$(python3 bench/uci_solve.py mates "${common[@]}" --pgn "$data/pgn/puzzles_mate_in_3.pgn" --nodes "${NODES3:-500000}") ;;
    wac) out=$(python3 bench/uci_solve.py epd "${common[@]}" --epd "$data/epd/wac.epd" --movetime "${MOVETIME:-1000}") ;;
    *) echo "bench/puzzles.sh: unknown suite $suite (mate2 mate3 wac)" >&2; exit 1 ;;
    esac
    echo "$out"
    summary+=("$suite: $(grep -E '^(solved|records|positions|engine problems|reference|time from go|wall time)' <<<"$out" | tr '\n' ';' | sed 's/;$//; s/;/; /g')")
done

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
