#!/usr/bin/env python3
"""Play-out of won endgames: torvan plays the winning side of every won
position of at most four men in the shared endgame files, stockfish defends,
and torvan must mate (a promotion simply plays on) within the fifty-move rule.
Prints the conversion rate with the bitbases and without them.

  bench/egbb_play.py [--torvan build/torvan] [--egbb DIR] [--movetime MS]
                     [--defender-ms MS] [--jobs N] [--limit N] [--match TEXT]
                     [--only with|without] [--quiet]

DIR defaults to $TORVAN_EGBB_DIR. stockfish referees every position: its
"go perft 1" gives the legal moves and "d" the FEN and the checkers.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "..", "shared", "data", "endgame")
FILES = [("syzygy_wdl_dtz_python-chess.epd", "wdl"), ("gaviota_dm_4piece_python-chess.epd", "dm"),
         ("long_endgames_dm_python-chess.epd", "dm")]


class Engine:
    def __init__(self, argv, cwd=None):
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  text=True, bufsize=1, cwd=cwd)

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def until(self, prefix):
        lines = []
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise RuntimeError("engine ended")
            line = line.rstrip("\n")
            lines.append(line)
            if line.startswith(prefix):
                return lines

    def close(self):
        try:
            self.send("quit")
            self.p.wait(timeout=5)
        except Exception:
            self.p.kill()


def positions():
    seen, out = set(), []
    for name, key in FILES:
        path = os.path.join(DATA, name)
        if not os.path.exists(path):
            continue
        for line in open(path, encoding="latin-1"):
            if line.startswith("#") or not line.strip():
                continue
            fields = line.split()
            if sum(c.isalpha() for c in fields[0]) > 4 or fields[3] != "-" or "K" not in fields[0]:
                continue
            m = re.search(r"\b" + key + r" (-?\d+)", line)
            if not m or int(m.group(1)) == 0:
                continue
            fen = " ".join(fields[:4]) + " 0 1"
            if fen in seen:
                continue
            seen.add(fen)
            winner = fields[1] if int(m.group(1)) > 0 else ("b" if fields[1] == "w" else "w")
            out.append((fen, winner))
    return out


def referee_state(sf, fen, moves):
    """(fen after the moves, legal move count, in check)."""
    sf.send("position fen " + fen + (" moves " + " ".join(moves) if moves else ""))
    sf.send("d")
    lines = sf.until("Checkers:")
    now = next(l for l in lines if l.startswith("Fen:"))[5:].strip()
    checkers = lines[-1][len("Checkers:"):].strip()
    sf.send("go perft 1")
    n = int(sf.until("Nodes searched:")[-1].split(":")[1])
    return now, n, bool(checkers)


def play(fen, winner, args, with_egbb):
    workdir = tempfile.mkdtemp(prefix="torvan-play-")
    ini = os.path.join(workdir, "torvan.ini")
    with open(ini, "w") as f:
        f.write("search.nthreads=1\ntt.cachemb=32\n")
        if with_egbb:
            f.write("egbb.dir=%s\n" % args.egbb)
    tv = Engine([args.torvan, ini], cwd=workdir)
    sf_def = Engine([args.stockfish])
    sf_ref = Engine([args.stockfish])
    try:
        tv.send("uci")
        tv.until("uciok")
        for e in (sf_def, sf_ref):
            e.send("uci")
            e.until("uciok")
        moves, seen = [], {}
        result = "unfinished"
        for ply in range(400):
            now, legal, check = referee_state(sf_ref, fen, moves)
            parts = now.split()
            to_move = parts[1]
            if legal == 0:
                result = "mate" if check and to_move != winner else ("lost" if check else "stalemate")
                break
            if int(parts[4]) >= 100:
                result = "fifty-move rule"
                break
            key = " ".join(parts[:4])
            seen[key] = seen.get(key, 0) + 1
            if seen[key] >= 3:
                result = "repetition"
                break
            pieces = sum(c.isalpha() for c in parts[0])
            if pieces <= 2:
                result = "material"
                break
            engine = tv if to_move == winner else sf_def
            ms = args.movetime if engine is tv else args.defender_ms
            engine.send("position fen " + fen + (" moves " + " ".join(moves) if moves else ""))
            engine.send("go movetime %d" % ms)
            best = engine.until("bestmove")[-1].split()[1]
            moves.append(best)
        return result, len(moves)
    finally:
        for e in (tv, sf_def, sf_ref):
            e.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--torvan", default=os.path.join(ROOT, "build", "torvan"))
    ap.add_argument("--stockfish", default="/usr/games/stockfish")
    ap.add_argument("--egbb", default=os.environ.get("TORVAN_EGBB_DIR", ""))
    ap.add_argument("--movetime", type=int, default=200)
    ap.add_argument("--defender-ms", type=int, default=50)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--only", choices=["with", "without"], default=None)
    ap.add_argument("--match", action="append", default=[], help="only positions whose FEN contains this text")
    ap.add_argument("--quiet", action="store_true")
    args = ap.parse_args()
    if not os.path.exists(args.stockfish):
        sys.exit("stockfish missing: apt-get install stockfish")
    if not args.egbb or not os.path.exists(os.path.join(args.egbb, "torvanegbb.so")):
        sys.exit("no bitbases: give --egbb DIR or set TORVAN_EGBB_DIR (./run-tests generates them)")
    todo = positions()
    if args.match:
        todo = [(f, w) for f, w in todo if any(m in f for m in args.match)]
    if args.limit:
        todo = todo[:args.limit]
    print("%d won positions of at most four men; torvan %d ms a move, stockfish defends at %d ms"
          % (len(todo), args.movetime, args.defender_ms))
    modes = [m for m in (True, False) if args.only is None or args.only == ("with" if m else "without")]
    for with_egbb in modes:
        wins, failures = 0, []
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            jobs = {pool.submit(play, fen, w, args, with_egbb): (fen, w) for fen, w in todo}
            for job in concurrent.futures.as_completed(jobs):
                fen, w = jobs[job]
                result, plies = job.result()
                if result == "mate":
                    wins += 1
                else:
                    failures.append((fen, result, plies))
                if not args.quiet:
                    print("  %-45s %-16s %3d plies" % (fen, result, plies), flush=True)
        label = "with bitbases   " if with_egbb else "without bitbases"
        print("%s: %d/%d converted (%.1f%%)" % (label, wins, len(todo), 100.0 * wins / max(1, len(todo))))
        for fen, result, plies in failures:
            print("    not converted: %s (%s after %d plies)" % (fen, result, plies))


if __name__ == "__main__":
    main()
