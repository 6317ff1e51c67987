#!/usr/bin/env bash
# Chess960 games against Glaurung under cutechess-cli, from random start
# positions (-variant fischerandom): torvan as a UCI engine (cutechess-cli
# turns UCI_Chess960 on) or as an xboard engine ("variant fischerandom").
#
#   bench/chess960_games.sh [uci|xboard]      protocol, default uci
#
# Prints the score, every game's ending by kind, and the bad endings
# (illegal move, false claim, forfeit, crash or disconnect, stalled
# connection: all must be none); the PGN file and cutechess-cli's output stay
# in the output directory. Each torvan process runs in a fresh directory of
# its own (it writes its logs there).
#
# Needs: a Release build (build/torvan, or TORVAN=path), ../shared/tools/
# cutechess-cli (with Debian's libqt6core6), glaurung in /usr/games.
#
# Environment: TORVAN (engine), GAMES (default 100 for uci, 40 for xboard), TC
# (default 10+0.1), CONCURRENCY (games at once, default 4; each engine uses
# one thread), OUT (output directory, default a new one under /tmp).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
protocol=${1:-uci}
engine=${TORVAN:-$root/build/torvan}
tc=${TC:-10+0.1}
concurrency=${CONCURRENCY:-4}
out=${OUT:-$(mktemp -d /tmp/torvan-960.XXXXXX)}
cutechess=${CUTECHESS:-$root/../shared/tools/cutechess-cli}
glaurung=/usr/games/glaurung
case $protocol in
uci) games=${GAMES:-100} ;;
xboard) games=${GAMES:-40} ;;
*) echo "chess960_games.sh: unknown protocol $protocol (uci, xboard)" >&2; exit 1 ;;
esac
[[ -x $engine ]] || { echo "chess960_games.sh: engine not found: $engine" >&2; exit 1; }
[[ -x $cutechess ]] || { echo "chess960_games.sh: cutechess-cli not found: $cutechess" >&2; exit 1; }
"$cutechess" --version >/dev/null 2>&1 || { echo "chess960_games.sh: cutechess-cli does not run (apt-get install libqt6core6)" >&2; exit 1; }
[[ -x $glaurung ]] || { echo "chess960_games.sh: $glaurung missing (apt-get install glaurung)" >&2; exit 1; }

mkdir -p "$out/runs"
printf 'search.nthreads=1\n' >"$out/torvan.ini"
cat >"$out/torvan.sh" <<EOF
#!/bin/bash
dir=\$(mktemp -d "$out/runs/torvan.XXXXXX")
cp "$out/torvan.ini" "\$dir/"
cd "\$dir" && exec "$engine"
EOF
chmod +x "$out/torvan.sh"

start=$SECONDS
"$cutechess" -variant fischerandom \
    -engine cmd="$out/torvan.sh" name=torvan proto="$protocol" \
    -engine cmd="$glaurung" name=glaurung proto=uci option.Threads=1 option.OwnBook=false \
    -each tc="$tc" timemargin=200 \
    -games 2 -rounds $(((games + 1) / 2)) -repeat -concurrency "$concurrency" -recover \
    -pgnout "$out/games.pgn" >"$out/cutechess.out" 2>&1 || echo "chess960_games.sh: cutechess-cli ended with status $?" >&2

echo "Chess960, torvan ($protocol) vs glaurung, $games games at $tc, $concurrency at once, $((SECONDS - start)) s"
grep -E '^Score of' "$out/cutechess.out" | tail -1 || echo "no score line"
echo "endings:"
sed -n 's/^Finished game [0-9]* ([^)]*): \([^ ]*\) {\(.*\)}$/\2/p' "$out/cutechess.out" |
    sed -E 's/^(White|Black) //' | sort | uniq -c | sort -rn
bad=$(grep -E '^Finished game' "$out/cutechess.out" |
    grep -ciE 'illegal|false|forfeit|disconnect|stall|crash|connection|unknown' || true)
echo "bad endings (illegal move, false claim, forfeit, crash, disconnect, stall): $bad"
grep -E '^Finished game' "$out/cutechess.out" | grep -iE 'illegal|false|forfeit|disconnect|stall|crash|connection|unknown' || true
timeLosses=$(grep -E '^Finished game' "$out/cutechess.out" | grep -ciE 'on time' || true)
echo "games lost on time: $timeLosses"
echo "output: $out"
