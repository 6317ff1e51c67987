#!/usr/bin/env bash
# Conversion of won five-men endings: positions that the five-men tables of
# DIR say the side to move wins (sampled with a fixed seed by
# `torvan-egbbgen --sample`, spread over common materials: rook and pawn
# against rook, queen and pawn against queen, rook against bishop and pawn,
# ...), each played once under cutechess-cli with torvan on the winning side
# against stockfish defending, twice: torvan with the five-men tables (its
# bitbase directory DIR) and torvan with three and four men only (a directory
# of links to DIR's *.tvb, *.tvd and torvanegbb.so). Both engines use one
# thread and 16 MB of hash; stockfish has no tablebases (SyzygyPath empty).
# No adjudication: games end by mate, stalemate, repetition, the fifty-move
# rule or insufficient material, as cutechess-cli rules them.
#
#   bench/egbb5_play.sh DIR
#   COUNT=10 CONCURRENCY=2 bench/egbb5_play.sh DIR       a quick try
#
# Prints torvan's wins (conversions), draws and losses out of the positions
# with and without the five-men tables, per material (named by the winning
# side's men first) and by the draws' endings, and the time each run took;
# the positions, PGN files and cutechess-cli's output stay in the output
# directory. Before playing it checks that every position probes as a win
# through DIR's library, and after, that torvan had the move at the start of
# every game.
#
# Needs: a Release build (build/torvan and build/torvan-egbbgen, or TORVAN and
# EGBBGEN), ../shared/tools/cutechess-cli (with Debian's libqt6core6),
# /usr/games/stockfish, python3.
#
# Environment: COUNT (positions, default 100), SEED (default 27), MATERIALS
# (a comma-separated list for --sample, default the generator's), TORVAN_MS
# (default 100) and STOCKFISH_MS (default 50) a move, CONCURRENCY (games at
# once, default one fewer than the processors), OUT (output directory,
# default a new one under /tmp).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-}
[[ -n $dir && -d $dir ]] || { echo "usage: bench/egbb5_play.sh DIR (the bitbase directory with five-men tables)" >&2; exit 1; }
dir=$(cd "$dir" && pwd)
engine=${TORVAN:-$root/build/torvan}
gen=${EGBBGEN:-$root/build/torvan-egbbgen}
count=${COUNT:-100}
seed=${SEED:-27}
torvan_ms=${TORVAN_MS:-100}
stockfish_ms=${STOCKFISH_MS:-50}
concurrency=${CONCURRENCY:-$(($(nproc) - 1))}
out=${OUT:-$(mktemp -d /tmp/torvan-egbb5-play.XXXXXX)}
cutechess=${CUTECHESS:-$root/../shared/tools/cutechess-cli}
stockfish=/usr/games/stockfish
for program in "$engine" "$gen"; do
    [[ -x $program ]] || { echo "egbb5_play.sh: $program not found (build the Release build)" >&2; exit 1; }
done
[[ -x $cutechess ]] || { echo "egbb5_play.sh: cutechess-cli not found: $cutechess" >&2; exit 1; }
"$cutechess" --version >/dev/null 2>&1 || { echo "egbb5_play.sh: cutechess-cli does not run (apt-get install libqt6core6)" >&2; exit 1; }
[[ -x $stockfish ]] || { echo "egbb5_play.sh: $stockfish missing (apt-get install stockfish)" >&2; exit 1; }
[[ -e $dir/torvanegbb.so ]] || { echo "egbb5_play.sh: $dir has no torvanegbb.so" >&2; exit 1; }
# stockfish must play without tablebases: its path must start empty (and is
# set empty below).
printf 'uci\nquit\n' | "$stockfish" | grep -q '^option name SyzygyPath type string default <empty>$' ||
    { echo "egbb5_play.sh: stockfish's SyzygyPath is not empty by default" >&2; exit 1; }
mkdir -p "$out/runs" "$out/egbb34"

# The positions, split by the side to move (the side torvan plays).
"$gen" --sample "$dir" --count "$count" --seed "$seed" ${MATERIALS:+--materials "$MATERIALS"} \
    >"$out/positions.fen" 2>"$out/sample.txt" || { cat "$out/sample.txt" >&2; exit 1; }
python3 - "$root/bench" "$dir" "$out" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from egbb_play import Tables
tables, out = Tables(sys.argv[2]), sys.argv[3]
fens = [l.strip() for l in open(out + "/positions.fen") if l.strip()]
bad = [f for f in fens if tables.probe(f) in (0, 99999) or tables.probe(f) < 0]
if bad:
    sys.exit("egbb5_play.sh: positions the library does not call won:\n  " + "\n  ".join(bad))
for side in "wb":
    with open(f"{out}/{side}.epd", "w") as f:
        f.writelines(x + "\n" for x in fens if x.split()[1] == side)
PY
sampled=$(wc -l <"$out/positions.fen")
for f in "$dir"/*.tvb "$dir"/*.tvd "$dir"/torvanegbb.so; do ln -sf "$f" "$out/egbb34/"; done

# One wrapper per bitbase directory: each torvan process in a fresh working
# directory of its own (it writes its logs there).
for config in with without; do
    tables=$dir
    [[ $config == without ]] && tables=$out/egbb34
    cat >"$out/torvan-$config.sh" <<EOF
#!/bin/bash
work=\$(mktemp -d "$out/runs/$config.XXXXXX")
printf 'egbb.dir=%s\nsearch.nthreads=1\ntt.cachemb=16\n' "$tables" >"\$work/torvan.ini"
cd "\$work" && exec "$engine"
EOF
    chmod +x "$out/torvan-$config.sh"
    line=$(echo quit | "$out/torvan-$config.sh" | grep -E '^EGBB' || echo 'no bitbases')
    echo "torvan $config the five-men tables: $line"
    [[ $config == with && $line != *maxmen=5* ]] &&
        echo "egbb5_play.sh: torvan does not probe five men with $dir (its start-up test needs KPPKP)" >&2
done
grep -v '^$' "$out/sample.txt" || true

# Plays the positions of side.epd with torvan on that side; writes
# config-side.pgn.
play() {
    local config=$1 side=$2 games=$3 at_once=$4
    local torvan=(-engine cmd="$out/torvan-$config.sh" name=torvan st="$(echo "$torvan_ms / 1000" | bc -l)")
    local peer=(-engine cmd="$stockfish" name=stockfish st="$(echo "$stockfish_ms / 1000" | bc -l)" "option.SyzygyPath=<empty>")
    local first=("${torvan[@]}") second=("${peer[@]}")
    [[ $side == b ]] && first=("${peer[@]}") second=("${torvan[@]}")
    "$cutechess" "${first[@]}" "${second[@]}" \
        -each proto=uci option.Threads=1 option.Hash=16 timemargin=100 \
        -openings file="$out/$side.epd" format=epd order=sequential -games 1 -rounds "$games" -noswap \
        -concurrency "$at_once" -recover -pgnout "$out/$config-$side.pgn" >"$out/$config-$side.out" 2>&1 ||
        echo "egbb5_play.sh: cutechess-cli ended with status $? ($config, $side)" >&2
}
white=$(wc -l <"$out/w.epd")
black=$(wc -l <"$out/b.epd")
declare -A took
for config in with without; do
    start=$SECONDS
    # The processors shared between the two halves by their games.
    share=$(((concurrency * white + sampled / 2) / sampled))
    share=$((share < 1 ? 1 : share))
    ((white > 0)) && play "$config" w "$white" "$share" &
    ((black > 0)) && play "$config" b "$black" "$((concurrency - share < 1 ? 1 : concurrency - share))" &
    wait
    took[$config]=$((SECONDS - start))
done

python3 - "$out" "$sampled" "$torvan_ms" "$stockfish_ms" "${took[with]}" "${took[without]}" <<'PY'
import collections, re, sys
out, sampled, tms, sms, took_with, took_without = sys.argv[1:]
KINDS = "QRBNP"


def games(path):
    """(tags, ending) of each game of a PGN file."""
    try:
        text = open(path).read()
    except FileNotFoundError:
        return []
    result = []
    for chunk in re.split(r"\n\n(?=\[Event )", text.strip()):
        if not chunk:
            continue
        tags = dict(re.findall(r'^\[(\w+) "(.*)"\]$', chunk, re.M))
        comments = re.findall(r"\{([^}]*)\}", chunk.split("\n\n", 1)[-1])
        result.append((tags, comments[-1] if comments else tags.get("Termination", "")))
    return result


def material(fen):
    """The winning (moving) side's men first, as in KRKBP."""
    board, side = fen.split()[:2]
    def men(upper):
        return "K" + "".join(k * sum(1 for c in board if c == (k if upper else k.lower())) for k in KINDS)
    return men(side == "w") + men(side != "w")


tally = {}
problems = []
endings = collections.Counter()
for config in ("with", "without"):
    t = tally[config] = collections.defaultdict(lambda: [0, 0, 0])
    for side in "wb":
        for tags, ending in games(f"{out}/{config}-{side}.pgn"):
            fen = tags.get("FEN", "")
            torvan_white = tags.get("White") == "torvan"
            if not fen or fen.split()[1] != ("w" if torvan_white else "b"):
                problems.append(f"{config}: torvan did not start with the move: {fen} ({tags.get('White')})")
                continue
            r = tags.get("Result")
            row = t[material(fen)]
            if r == "1/2-1/2":
                row[1] += 1
                endings[(config, re.sub(r"^(White|Black) ", "", ending))] += 1
            elif r in ("1-0", "0-1"):
                row[0 if (r == "1-0") == torvan_white else 2] += 1
                if (r == "1-0") != torvan_white:
                    endings[(config, "lost: " + ending)] += 1
            else:
                problems.append(f"{config}: unfinished game from {fen} ({ending})")

print(f"\n{sampled} won positions, torvan {tms} ms a move against stockfish {sms} ms a move (torvan wins / draws / losses)")
names = sorted({m for c in tally.values() for m in c})
print("  %-7s %-18s %-18s" % ("", "with five men", "without"))
for m in names:
    print("  %-7s %-18s %-18s" % (m, *("%d / %d / %d" % tuple(tally[c][m]) for c in ("with", "without"))))
for config, took in (("with", took_with), ("without", took_without)):
    w, d, l = (sum(row[i] for row in tally[config].values()) for i in range(3))
    print(f"{config:>7} the five-men tables: {w} converted of {w + d + l} ({d} draws, {l} losses), {took} s")
    for (c, ending), n in sorted(endings.items()):
        if c == config:
            print(f"           {n:3d} {ending}")
for p in problems:
    print("PROBLEM: " + p)
print("output: " + out)
sys.exit(1 if problems else 0)
PY
