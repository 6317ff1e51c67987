#!/usr/bin/env bash
# Games against peers, for the clock and for strength.
#
#   bench/games.sh [uci|xboard]      against Fairy-Max under headless xboard
#   bench/games.sh match             one match under a command-line runner
#   bench/games.sh suite             the clock and strength set (below)
#
# uci, xboard: headless xboard matches in parallel over the cores, torvan
# playing either as a UCI engine (through polyglot, which xboard starts itself
# with -fUCI) or as a WinBoard engine.
#
# Prints torvan's wins/draws/losses, the games lost on time (must be none),
# the other bad endings (illegal move, false claim, crash, disconnect: none),
# the average time torvan used per move, its remaining clock at move 60 and
# the median clock at the end of the games, read from the "time" commands
# xboard sends to torvan before each of its moves (xboard's debug file). The
# PGN files and debug logs stay in the output directory.
#
# Needs: a Release build (build/torvan, or TORVAN=path), the Debian packages
# xboard, xvfb, xauth, fairymax (and polyglot for uci), python3. Run time with
# the defaults on 16 cores: about 3 minutes.
#
# Environment: TORVAN (engine), GAMES (default 24), TC (xboard -tc, default
# 0:10), INC (seconds, default 0.1; -1 for none), MPS (moves per control,
# xboard -mps; default none: TC is for the whole game), THREADS (torvan's search
# threads, default 1), JOBS (parallel matches, default processors/(THREADS+1):
# each match runs torvan's threads and one of Fairy-Max, so all engines together
# use at most the processors), OUT (output directory, default a new one under /tmp).
#
# match: torvan (one thread, 64 MB) against OPPONENT (glaurung, the default,
# or fairymax) over UCI with fastchess, or with cutechess-cli when the
# opponent speaks xboard or PONDER=1; openings from the shared 2-move suite,
# each played with both colours. TC in the runners' form (default 10+0.1;
# "40/20" is 40 moves in 20 s, repeating), GAMES (default 200), JOBS
# (concurrent games, default processors/2, two single-threaded engines each;
# with pondering both engines think all the time, which is the same count),
# NAME (torvan's name in the PGN, default torvan), SEED (opening order,
# default 24: the same openings for two builds), OUT. Glaurung is Debian's
# glaurung package: installed with apt-get when missing, its games skipped
# with a message when that fails. Prints the score, losses on time, bad
# endings and the median clock at the end of torvan's games
# (bench/match_summary.py).
#
# suite: with the defaults, 200 games at 2 s + 0.02 s and 200 at 10 s + 0.1 s
# against Glaurung, 100 at 2 s + 0.02 s against Fairy-Max, 60 at 40 moves in
# 20 s against Glaurung, 60 with pondering at 10 s + 0.1 s against Glaurung,
# and 60 under xboard at level 0 0:10 0.1 against Fairy-Max; with BASE=path
# to another build first 200 games of that build at 10 s + 0.1 s against
# Glaurung (the same openings), for a before-and-after comparison. SCALE=N
# (percent, default 100) scales every game count. About an hour with JOBS=6.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
protocol=${1:-uci}
engine=${TORVAN:-$root/build/torvan}
games=${GAMES:-24}
tc=${TC:-0:10}
inc=${INC:-0.1}
mps=${MPS:-0}
threads=${THREADS:-1}
jobs=${JOBS:-$(($(nproc) / (threads + 1)))}
((jobs >= 1)) || jobs=1
out=${OUT:-$(mktemp -d /tmp/torvan-games.XXXXXX)}
export PATH=/usr/games:$PATH
# 40 moves in 1 minute: MPS=40 TC=1 INC=-1
mps_flags=()
((mps > 0)) && mps_flags=(-mps "$mps")

# match_run <name> <tc> <games> <opponent> <ponder> <dir> [engine]
match_run() {
    local name=$1 tc=$2 n=$3 opponent=$4 ponder=$5 dir=$6 exe=${7:-$engine}
    local rounds=$(((n + 1) / 2)) jobs=${JOBS:-$(($(nproc) / 2))} tools=$root/../shared/tools
    ((jobs >= 1)) || jobs=1
    [[ -x $exe ]] || { echo "games.sh: engine not found: $exe (build Release into build/ or set TORVAN)" >&2; return 1; }
    local openings
    openings=$(cd "$root/../shared/data/openings" 2>/dev/null && pwd)/2moves_v2.pgn
    [[ -f $openings ]] || { echo "games.sh: no opening suite at $openings" >&2; return 1; }
    case $opponent in
    glaurung)
        if [[ ! -x /usr/games/glaurung ]]; then
            apt-get install -y glaurung >/dev/null 2>&1 || true
        fi
        [[ -x /usr/games/glaurung ]] || { echo "games.sh: glaurung is not installed and apt-get could not install it: its games are skipped"; return 0; }
        ;;
    fairymax)
        [[ -x /usr/games/fairymax ]] || apt-get install -y fairymax >/dev/null 2>&1 || true
        [[ -x /usr/games/fairymax ]] || { echo "games.sh: fairymax is not installed: its games are skipped"; return 0; }
        ;;
    *) echo "games.sh: unknown opponent $opponent (glaurung, fairymax)" >&2; return 1 ;;
    esac
    mkdir -p "$dir/engine"
    : >"$dir/engine/torvan.ini"
    echo "$name: $n games at $tc against $opponent$( ((ponder)) && echo ", pondering"), $jobs at a time"
    local start=$SECONDS
    if [[ $opponent == glaurung && $ponder == 0 ]]; then
        "$tools/fastchess" -engine cmd="$exe" name="$name" dir="$dir/engine" \
            -engine cmd=/usr/games/glaurung name=glaurung option.OwnBook=false \
            -each tc="$tc" option.Hash=64 option.Threads=1 -rounds "$rounds" -repeat -concurrency "$jobs" \
            -srand "${SEED:-24}" -openings file="$openings" format=pgn order=random \
            -pgnout file="$dir/games.pgn" timeleft=true >"$dir/runner.out" 2>&1 ||
            echo "games.sh: fastchess ended with status $?" >&2
    else
        local other
        if [[ $opponent == glaurung ]]; then
            other=(-engine cmd=/usr/games/glaurung name=glaurung proto=uci option.OwnBook=false option.Hash=64 option.Threads=1)
        else
            # Fairy-Max crashes now and then after "computer": drop that line, keep the pid.
            printf '#!/bin/bash\nexec /usr/games/fairymax < <(exec sed -u "/^computer$/d")\n' >"$dir/fairymax.sh"
            chmod +x "$dir/fairymax.sh"
            other=(-engine cmd="$dir/fairymax.sh" name=fairymax proto=xboard)
        fi
        local each=(tc="$tc")
        ((ponder)) && each+=(ponder)
        "$tools/cutechess-cli" -engine cmd="$exe" name="$name" dir="$dir/engine" proto=uci option.Hash=64 option.Threads=1 \
            "${other[@]}" -each "${each[@]}" -games 2 -rounds "$rounds" -repeat -concurrency "$jobs" \
            -srand "${SEED:-24}" -openings file="$openings" format=pgn order=random \
            -pgnout "$dir/games.pgn" >"$dir/runner.out" 2>&1 || echo "games.sh: cutechess-cli ended with status $?" >&2
    fi
    python3 "$root/bench/match_summary.py" "$name" "$tc" "$dir/games.pgn"
    echo "  $((SECONDS - start)) s, output in $dir"
}

case $protocol in
match)
    mkdir -p "$out"
    match_run "${NAME:-torvan}" "${TC:-10+0.1}" "${GAMES:-200}" "${OPPONENT:-glaurung}" "${PONDER:-0}" "$out"
    exit ;;
suite)
    mkdir -p "$out"
    scale=${SCALE:-100}
    count() { local n=$(($1 * scale / 100)); echo $((n < 2 ? 2 : n)); }
    if [[ -n ${BASE:-} ]]; then
        match_run torvan-base 10+0.1 "$(count 200)" glaurung 0 "$out/base-10s" "$BASE"
    fi
    match_run torvan 10+0.1 "$(count 200)" glaurung 0 "$out/glaurung-10s"
    match_run torvan 2+0.02 "$(count 200)" glaurung 0 "$out/glaurung-2s"
    match_run torvan 2+0.02 "$(count 100)" fairymax 0 "$out/fairymax-2s"
    match_run torvan 40/20 "$(count 60)" glaurung 0 "$out/glaurung-40in20"
    match_run torvan 10+0.1 "$(count 60)" glaurung 1 "$out/glaurung-10s-ponder"
    echo "torvan: $(count 60) games under xboard at level 0 0:10 0.1 against fairymax"
    GAMES=$(count 60) TC=0:10 INC=0.1 OUT=$out/xboard-10s "$0" xboard
    exit ;;
uci) protocol_flags=(-fUCI); tools=(xboard xvfb-run fairymax polyglot python3) ;;
xboard) protocol_flags=(); tools=(xboard xvfb-run fairymax python3) ;;
*) echo "games.sh: unknown mode $protocol (uci, xboard, match, suite)" >&2; exit 1 ;;
esac
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "games.sh: $tool missing (apt-get install xboard xvfb xauth fairymax polyglot)" >&2; exit 1; }
done
[[ -x $engine ]] || { echo "games.sh: engine not found: $engine (build Release into build/ or set TORVAN)" >&2; exit 1; }

# Fairy-Max crashes now and then after "computer": drop that line, keep the pid.
mkdir -p "$out"
cat >"$out/fairymax.sh" <<'EOF'
#!/bin/bash
exec /usr/games/fairymax < <(exec sed -u '/^computer$/d')
EOF
chmod +x "$out/fairymax.sh"

# run_match <dir> <games> <display>
run_match() {
    local dir=$1 n=$2 display=$3
    mkdir -p "$dir/home" "$dir/engine"
    printf 'search.nthreads=%s\n' "$threads" >"$dir/engine/torvan.ini"
    HOME=$dir/home timeout $((n * 300 + 120)) xvfb-run -a -n "$display" xboard \
        -fcp "$engine" -fd "$dir/engine" "${protocol_flags[@]}" -scp "$out/fairymax.sh" -sd "$dir" \
        -matchGames "$n" -matchPause 500 "${mps_flags[@]}" -tc "$tc" -inc "$inc" -autoCallFlag true -xponder \
        -xexit -noGUI -saveSettingsOnExit false -soundProgram "" \
        -saveGameFile "$dir/games.pgn" -debug -nameOfDebugFile "$dir/xboard.debug" \
        >"$dir/xboard.out" 2>&1 || echo "games.sh: match in $dir ended with status $?" >&2
}

start=$SECONDS
# The games go to the jobs in pairs, so each match alternates colours.
pairs=$(((games + 1) / 2))
per=$(((pairs + jobs - 1) / jobs))
dirs=()
pids=()
left=$games
for ((j = 0; left > 0; j++)); do
    n=$((per * 2))
    ((n > left)) && n=$left
    left=$((left - n))
    dir=$out/match-$j
    dirs+=("$dir")
    run_match "$dir" "$n" $((300 + j * 10 + RANDOM % 5)) &
    pids+=($!)
    sleep 0.3  # xvfb-run -a picks a free display; staggered starts do not race for one
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

python3 - "$root/bench" "$protocol" "$tc" "$inc" "${dirs[@]}" <<'EOF'
import re, sys
sys.path.insert(0, sys.argv[1])
from match_summary import Tally, games
protocol, tc, inc = sys.argv[2], sys.argv[3], max(0.0, float(sys.argv[4]))
tally = Tally()
used = []          # seconds per torvan move
at60 = []          # torvan's clock at its 60th move, seconds
ends = []          # torvan's clock before its last move, seconds
for dir in sys.argv[5:]:
    try:
        pgn = open(f"{dir}/games.pgn", errors="replace").read()
    except OSError:
        pgn = ""
    for tags, body in games(pgn):
        tally.add(tags, body, tags.get("White", "").startswith("torvan"), f"{dir}: ")
    # The clock xboard gives torvan ("first") before each of its moves, in
    # centiseconds; a new game starts with "new".
    try:
        debug = open(f"{dir}/xboard.debug", errors="replace").read().splitlines()
    except OSError:
        debug = []
    clocks = []
    def close_game():
        if clocks:
            ends.append(clocks[-1] / 100)
        for a, b in zip(clocks, clocks[1:]):
            if b <= a + inc * 100:  # not across a new time control
                used.append((a - b) / 100 + inc)
        if len(clocks) >= 60:
            at60.append(clocks[59] / 100)
    for line in debug:
        m = re.match(r"^\d+ >first : (\S+)(?: (-?\d+))?", line)
        if not m:
            continue
        if m.group(1) == "new":
            close_game()
            clocks = []
        elif m.group(1) == "time" and m.group(2) is not None:
            clocks.append(int(m.group(2)))
    close_game()
print(f"protocol {protocol}, {tc} + {inc} s, against Fairy-Max: {tally.games()} games, "
      f"torvan +{tally.w} ={tally.d} -{tally.l}")
print(tally.badLine())
if used:
    print(f"  time per move: average {sum(used) / len(used):.2f} s over {len(used)} moves, longest {max(used):.2f} s")
if at60:
    print(f"  clock at move 60: average {sum(at60) / len(at60):.1f} s, lowest {min(at60):.1f} s ({len(at60)} games reached it)")
else:
    print("  clock at move 60: no game reached move 60")
if ends:
    ends.sort()
    print(f"  clock before the last move: median {ends[len(ends) // 2]:.2f} s, lowest {ends[0]:.2f} s")
for note in tally.notes:
    print("   ", note)
EOF
((mps > 0)) && echo "  (time control: $mps moves in $tc, repeating)"
echo "  $((SECONDS - start)) s, ${#pids[@]} parallel matches, output in $out"
