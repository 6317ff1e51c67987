#!/usr/bin/env bash
# Games against Fairy-Max under a real client: headless xboard matches in
# parallel over the cores, torvan playing either as a UCI engine (through
# polyglot, which xboard starts itself with -fUCI) or as a WinBoard engine.
#
#   bench/games.sh [uci|xboard]      protocol, default uci
#
# Prints torvan's wins/draws/losses, the games lost on time (must be none),
# the other bad endings (illegal move, false claim, crash, disconnect: none),
# the average time torvan used per move and its remaining clock at move 60,
# both read from the "time" commands xboard sends to torvan before each of its
# moves (xboard's debug file). The PGN files and debug logs stay in the output
# directory.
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

case $protocol in
uci) protocol_flags=(-fUCI); tools=(xboard xvfb-run fairymax polyglot python3) ;;
xboard) protocol_flags=(); tools=(xboard xvfb-run fairymax python3) ;;
*) echo "games.sh: unknown protocol $protocol (uci, xboard)" >&2; exit 1 ;;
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

python3 - "$protocol" "$tc" "$inc" "${dirs[@]}" <<'EOF'
import re, sys
protocol, tc, inc = sys.argv[1], sys.argv[2], max(0.0, float(sys.argv[3]))
w = d = l = forfeits = bad = 0
used = []          # seconds per torvan move
at60 = []          # torvan's clock at its 60th move, seconds
bad_games = []
for dir in sys.argv[4:]:
    try:
        pgn = open(f"{dir}/games.pgn", errors="replace").read()
    except OSError:
        pgn = ""
    for game in re.split(r"\n(?=\[Event )", pgn):
        tags = dict(re.findall(r'^\[(\w+) "(.*)"\]', game, re.M))
        if "Result" not in tags:
            continue
        body = "\n".join(x for x in game.splitlines() if not x.startswith("["))
        comments = re.findall(r"\{([^}]*)\}", body)
        last = comments[-1] if comments else ""
        white = tags.get("White", "").startswith("torvan")
        r = tags["Result"]
        lost = r in ("1-0", "0-1") and (r == "1-0") != white
        if r == "1/2-1/2":
            d += 1
        elif r in ("1-0", "0-1"):
            w += not lost
            l += lost
        else:
            bad += 1
            bad_games.append(f"{dir}: unfinished {r} {{{last}}}")
            continue
        if lost and re.search(r"time|forfeit|flag", last, re.I):
            forfeits += 1
            bad_games.append(f"{dir}: {tags.get('White')} - {tags.get('Black')} {r} {{{last}}}")
        elif lost and re.search(r"illegal|claim|crash|disconnect|exit", last, re.I):
            bad += 1
            bad_games.append(f"{dir}: {tags.get('White')} - {tags.get('Black')} {r} {{{last}}}")
    # The clock xboard gives torvan ("first") before each of its moves, in
    # centiseconds; a new game starts with "new".
    try:
        debug = open(f"{dir}/xboard.debug", errors="replace").read().splitlines()
    except OSError:
        debug = []
    clocks = []
    def close_game():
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
n = w + d + l
print(f"protocol {protocol}, {tc} + {inc} s, against Fairy-Max: {n} games, torvan +{w} ={d} -{l}")
print(f"  lost on time: {forfeits}   other bad endings (illegal, claim, crash, disconnect, unfinished): {bad}")
if used:
    print(f"  time per move: average {sum(used) / len(used):.2f} s over {len(used)} moves, longest {max(used):.2f} s")
if at60:
    print(f"  clock at move 60: average {sum(at60) / len(at60):.1f} s, lowest {min(at60):.1f} s ({len(at60)} games reached it)")
else:
    print("  clock at move 60: no game reached move 60")
for g in bad_games:
    print("   ", g)
EOF
((mps > 0)) && echo "  (time control: $mps moves in $tc, repeating)"
echo "  $((SECONDS - start)) s, ${#pids[@]} parallel matches, output in $out"
