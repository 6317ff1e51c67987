#!/usr/bin/env bash
# Games under a real WinBoard client: torvan against Fairy-Max in headless
# xboard matches, run in parallel over the cores, at two time controls:
#   classic   40 moves in 1 minute (repeating)
#   blitz     10 seconds + 0.1 s per move
# Prints, per control, torvan's wins/draws/losses, the games lost on time or
# by an illegal move, a false claim, a crash or a disconnect (all must be 0),
# and the average game length; the PGN files and xboard debug logs stay in
# the output directory.
#
# Needs: a Release build (build/torvan, or TORVAN=path), the Debian packages
# xboard, xvfb, xauth and fairymax, and python3. Run time with the defaults
# on 16 cores: about 10 minutes (classic ~8, blitz ~2).
#
#   bench/games_xboard.sh                 both controls, 20 games each
#   bench/games_xboard.sh blitz           one control
#
# Environment: TORVAN (engine), GAMES (per control, default 20), JOBS
# (parallel matches, default processors/2; each match runs two engines),
# OUT (output directory, default a new one under /tmp), PONDER=1 to let both
# engines ponder (then use fewer JOBS).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
engine=${TORVAN:-$root/build/torvan}
games=${GAMES:-20}
jobs=${JOBS:-$(( $(nproc) / 2 ))}
((jobs >= 1)) || jobs=1
out=${OUT:-$(mktemp -d /tmp/torvan-games.XXXXXX)}
export PATH=/usr/games:$PATH

for tool in xboard xvfb-run fairymax python3; do
    command -v "$tool" >/dev/null || { echo "games_xboard.sh: $tool missing (apt-get install xboard xvfb xauth fairymax)" >&2; exit 1; }
done
[[ -x $engine ]] || { echo "games_xboard.sh: engine not found: $engine (build Release into build/ or set TORVAN)" >&2; exit 1; }

controls=("$@")
((${#controls[@]})) || controls=(classic blitz)

# Fairy-Max crashes now and then after "computer": drop that line, keep the pid.
mkdir -p "$out"
cat >"$out/fairymax.sh" <<'EOF'
#!/bin/bash
exec /usr/games/fairymax < <(exec sed -u '/^computer$/d')
EOF
chmod +x "$out/fairymax.sh"

ponder_flag=-xponder
[[ ${PONDER:-0} == 1 ]] && ponder_flag=-ponder

# run_match <dir> <games> <xboard time-control arguments...>
run_match() {
    local dir=$1 n=$2
    shift 2
    mkdir -p "$dir/home" "$dir/engine"
    HOME=$dir/home timeout $((n * 600 + 120)) xvfb-run -a xboard \
        -fcp "$engine" -fd "$dir/engine" -scp "$out/fairymax.sh" -sd "$dir" \
        -matchGames "$n" -matchPause 500 "$@" -autoCallFlag true "$ponder_flag" \
        -xexit -saveSettingsOnExit false -soundProgram "" \
        -saveGameFile "$dir/games.pgn" -debug -nameOfDebugFile "$dir/xboard.debug" \
        >"$dir/xboard.out" 2>&1 || echo "games_xboard.sh: match in $dir ended with status $?" >&2
}

summarise() {
    python3 - "$@" <<'EOF'
import re, sys
label, files = sys.argv[1], sys.argv[2:]
w = d = l = bad = 0
plies = []
bad_games = []
for f in files:
    try:
        text = open(f, errors="replace").read()
    except OSError:
        continue
    for game in re.split(r"\n(?=\[Event )", text):
        tags = dict(re.findall(r'^\[(\w+) "(.*)"\]', game, re.M))
        if "Result" not in tags:
            continue
        body = "\n".join(x for x in game.splitlines() if not x.startswith("["))
        comments = re.findall(r"\{([^}]*)\}", body)
        last = comments[-1] if comments else ""
        moves = [t for t in re.sub(r"\{[^}]*\}", " ", body).split()
                 if not re.fullmatch(r"\d+\.+|1-0|0-1|1/2-1/2|\*", t)]
        plies.append(len(moves))
        white = tags.get("White", "").startswith("torvan")
        r = tags["Result"]
        if r == "1/2-1/2":
            d += 1
        elif (r == "1-0") == white and r in ("1-0", "0-1"):
            w += 1
        elif r in ("1-0", "0-1"):
            l += 1
            if re.search(r"time|forfeit|illegal|claim|crash|disconnect|exit", last, re.I):
                bad += 1
                bad_games.append(f"{f}: {tags.get('White')} - {tags.get('Black')} {r} {{{last}}}")
        else:
            bad += 1
            bad_games.append(f"{f}: unfinished {r} {{{last}}}")
n = w + d + l
avg = sum(plies) / len(plies) / 2 if plies else 0
print(f"{label:8s} games={n} torvan +{w} ={d} -{l}  lost by time/illegal/claim/crash/disconnect: {bad}  "
      f"average length: {avg:.0f} moves")
for g in bad_games:
    print("   ", g)
EOF
}

for control in "${controls[@]}"; do
    case $control in
    classic) tc=(-mps 40 -tc 1 -inc -1) ;;
    blitz) tc=(-tc 0:10 -inc 0.1) ;;
    *) echo "games_xboard.sh: unknown control $control (classic, blitz)" >&2; exit 1 ;;
    esac
    start=$SECONDS
    # Split the games over the jobs, in pairs so each match alternates colours.
    pairs=$(((games + 1) / 2))
    per=$(((pairs + jobs - 1) / jobs))
    pgns=()
    pids=()
    left=$games
    for ((j = 0; left > 0; j++)); do
        n=$((per * 2))
        ((n > left)) && n=$left
        left=$((left - n))
        dir=$out/$control-$j
        pgns+=("$dir/games.pgn")
        run_match "$dir" "$n" "${tc[@]}" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || true; done
    summarise "$control" "${pgns[@]}"
    echo "         $((SECONDS - start)) s, ${#pids[@]} parallel matches, output in $out"
done
