#!/usr/bin/env bash
# Input handling at size: how long torvan takes over
#   - a UCI "go" line of 1 MB (about 90,000 words, ending in "depth 1"),
#     from sending it to "bestmove";
#   - "position startpos moves" with 200,000 legal moves and "go depth 1",
#     from sending the position to "bestmove";
#   - a configuration file of 200,000 key=value lines, from start-up to
#     "uciok", beside the same start with an empty configuration file.
# The first two are timed beside stockfish on the same lines in the same run
# (no peer reads torvan's configuration file, so the third is set beside
# torvan's own start-up).
#
#   bench/input.sh            builds the Release binary in build/ when needed
#   BIN=path bench/input.sh   measures another torvan binary
#
# Needs cmake and g++ for the build, python3, and /usr/games/stockfish
# (apt-get install stockfish) for the comparison. Runs a few seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-build}
bin=${BIN:-$build/torvan}
stockfish=${STOCKFISH:-/usr/games/stockfish}

if [[ -z ${BIN:-} && (! -x $bin || ${REBUILD:-0} == 1) ]]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target torvan -j"$(nproc)" >/dev/null
fi
[[ -x $bin ]] || { echo "bench/input.sh: $bin was not built" >&2; exit 1; }
[[ -x $stockfish ]] || { echo "bench/input.sh: no $stockfish: torvan figures only" >&2; stockfish=; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")

python3 - "$bin" "$stockfish" "$tmp" <<'EOF'
import os, subprocess, sys, time

torvan, stockfish, tmp = sys.argv[1], sys.argv[2], sys.argv[3]
LIMIT = 600  # seconds; a run beyond it is reported as such


class Engine:
    def __init__(self, argv, cwd):
        self.p = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, bufsize=1)

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def wait_for(self, prefix):
        for line in self.p.stdout:
            if line.startswith(prefix):
                return True
        return False

    def close(self):
        try:
            self.send("quit")
            self.p.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.p.wait(10)
        except subprocess.TimeoutExpired:
            self.p.kill()


def workdir(name, ini_lines=None):
    d = os.path.join(tmp, name)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "torvan.ini"), "w") as f:
        for i in range(ini_lines or 0):
            f.write("bench.key%d=%d\n" % (i, i))
    return d


def timed_answer(argv, cwd, setup, line, answer):
    """Seconds from sending `line` (after the `setup` lines are answered) to `answer`."""
    e = Engine(argv, cwd)
    try:
        e.send("uci")
        e.wait_for("uciok")
        for s in setup:
            e.send(s)
        e.send("isready")
        e.wait_for("readyok")
        t = time.monotonic()
        for part in line:
            e.send(part)
        ok = e.wait_for(answer)
        return time.monotonic() - t if ok else None
    finally:
        e.close()


def startup(argv, cwd):
    t = time.monotonic()
    e = Engine(argv, cwd)
    try:
        e.send("uci")
        ok = e.wait_for("uciok")
        return time.monotonic() - t if ok else None
    finally:
        e.close()


words = []
size = 3
while size < 1_000_000:
    words.append("wtime 1000")
    size += 11
go_line = "go " + " ".join(words) + " depth 1"
moves = " ".join(["g1f3 g8f6 f3g1 f6g8"] * 50_000)
position_line = "position startpos moves " + moves

plain = workdir("plain")
cases = [
    ("go line of %d bytes" % len(go_line), lambda argv: timed_answer(argv, plain, ["position startpos"], [go_line], "bestmove")),
    ("200,000 moves + go depth 1", lambda argv: timed_answer(argv, plain, [], [position_line, "go depth 1"], "bestmove")),
]


def fmt(s):
    return "%9.3f" % s if s is not None else "   failed"


print("%-34s %10s %10s %7s" % ("case", "torvan s", "peer s", "ratio"))
for name, run in cases:
    mine = run([torvan])
    peer = run([stockfish]) if stockfish else None
    ratio = "%7.2f" % (mine / peer) if mine is not None and peer else "      -"
    print("%-34s %10s %10s %s" % (name, fmt(mine), fmt(peer) if stockfish else "         -", ratio))

big = workdir("big", 200_000)
mine = startup([torvan], big)
base = startup([torvan], plain)
ratio = "%7.2f" % (mine / base) if mine is not None and base else "      -"
print("%-34s %10s %10s %s   (beside: torvan, empty ini)" % ("start-up, 200,000-line ini", fmt(mine), fmt(base), ratio))
EOF
