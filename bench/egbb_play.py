#!/usr/bin/env python3
"""Play-out of won endgames: torvan plays the winning side of won positions of
at most four men, stockfish defends, and torvan must mate (a capture or a
promotion simply plays on) within the fifty-move rule.

The positions are sampled with a fixed seed from the project's own tables:
for every material of three and four men that has wins, positions won for the
side to move at least --min-plies plies from mate or conversion (so no mate
in one), half of them with colours swapped; --per-material of each, and
--named of rook against knight, rook against bishop, bishop and knight, two
bishops, queen against rook and king and pawn against king and pawn.
--from-epd plays the won positions of the shared endgame files instead.

  bench/egbb_play.py [--torvan build/torvan] [--egbb DIR] [--movetime MS ...]
                     [--defender-ms MS] [--jobs N] [--seed N] [--per-material N]
                     [--named N] [--match TEXT] [--only with|without|both] [--quiet]

DIR defaults to $TORVAN_EGBB_DIR. Each --movetime (default 100 and 20) is a
round of its own. stockfish referees every position: its "go perft 1" gives
the legal moves and "d" the FEN and the checkers. The tables themselves only
say, after each of torvan's moves, whether it kept the win (a move into a
table draw is reported). Prints the conversions per material with the average
plies to the first capture or promotion beside the tables' distance, and the
average length of the converted games.
"""
import argparse
import concurrent.futures
import ctypes
import os
import random
import re
import subprocess
import sys
import tempfile
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "..", "shared", "data", "endgame")
FILES = [("syzygy_wdl_dtz_python-chess.epd", "wdl"), ("gaviota_dm_4piece_python-chess.epd", "dm"),
         ("long_endgames_dm_python-chess.epd", "dm")]
NAMED = ["KRKN", "KRKB", "KBNK", "KBBK", "KQKR", "KPKP"]
KINDS = "QRBNP"
CODES = {"Q": 2, "R": 3, "B": 4, "N": 5, "P": 6}
NOT_AVAILABLE = 99999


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


class Tables:
    """The project's bitbase library, probed through its interface."""

    def __init__(self, directory):
        self.lib = ctypes.CDLL(os.path.join(directory, "torvanegbb.so"))
        self.lib.load_egbb_5men(ctypes.c_char_p((directory.rstrip("/") + "/").encode()), 16 << 20, 1)
        self.base = self.lib.torvan_egbb_distance_base()

    def probe(self, fen):
        """The library's result for a FEN (side to move's view), NOT_AVAILABLE when it has none."""
        fields = fen.split()
        if fields[3] != "-":
            return NOT_AVAILABLE
        kings, men = {}, []
        for r, row in enumerate(fields[0].split("/")):
            f = 0
            for ch in row:
                if ch.isdigit():
                    f += int(ch)
                    continue
                sq = f + 8 * (7 - r)
                if ch in "Kk":
                    kings[ch] = sq
                else:
                    men += [CODES[ch.upper()] + (0 if ch.isupper() else 6), sq]
                f += 1
        if len(men) > 6 or len(kings) != 2:
            return NOT_AVAILABLE
        men += [0] * (6 - len(men))
        return self.lib.probe_egbb_5men(0 if fields[1] == "w" else 1, kings["K"], kings["k"], *men)

    def plies(self, result):
        """The distance in a result, or None without one."""
        m = abs(result)
        return self.base - m if result not in (0, NOT_AVAILABLE) and 1 < m <= self.base else None


def materials():
    """Every material of three and four men as stored (White's men, then Black's)."""
    out = [(a,) for a in KINDS]
    out += [(a, b) for i, a in enumerate(KINDS) for b in KINDS[i:]]
    out += [(a, b.lower()) for i, a in enumerate(KINDS) for b in KINDS[i:]]
    return out


def name_of(material):
    return "K" + "".join(m for m in material if m.isupper()) + "K" + "".join(m.upper() for m in material if m.islower())


def fen_of(placement, side):
    rows = []
    for r in range(7, -1, -1):
        row, empty = "", 0
        for f in range(8):
            ch = placement.get(f + 8 * r)
            if ch is None:
                empty += 1
                continue
            if empty:
                row += str(empty)
                empty = 0
            row += ch
        rows.append(row + (str(empty) if empty else ""))
    return "/".join(rows) + " " + side + " - - 0 1"


def swapped(placement, side):
    """The same position with colours swapped (board mirrored top to bottom)."""
    return {sq ^ 56: ch.swapcase() for sq, ch in placement.items()}, "b" if side == "w" else "w"


def sample(tables, material, count, rng, min_plies):
    """count positions of the material won for the side to move, min_plies or more from conversion."""
    out, tries = [], 0
    while len(out) < count and tries < 200000:
        tries += 1
        men = ["K", "k"] + list(material)
        squares = rng.sample(range(64), len(men))
        if any(m in "Pp" and not 8 <= sq < 56 for m, sq in zip(men, squares)):
            continue
        placement, side = dict(zip(squares, men)), rng.choice("wb")
        v = tables.probe(fen_of(placement, side))
        d = tables.plies(v)
        if v == NOT_AVAILABLE or v <= 0 or d is None or d < min_plies:
            continue
        if rng.random() < 0.5:
            placement, side = swapped(placement, side)
        fen = fen_of(placement, side)
        if fen not in [f for f, _, _, _ in out]:
            out.append((fen, side, name_of(material), d))
    return out


def sampled_positions(tables, args):
    rng = random.Random(args.seed)
    todo = []
    for material in materials():
        want = args.named if name_of(material) in NAMED else args.per_material
        todo += sample(tables, material, want, rng, args.min_plies)
    return todo


def epd_positions(tables):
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
            pieces = "".join(c for c in fields[0] if c.isalpha() and c not in "Kk")
            strong = [c for c in pieces if (c.isupper() if winner == "w" else c.islower())]
            weak = [c for c in pieces if c not in strong]
            label = "K" + "".join(sorted(x.upper() for x in strong)) + "K" + "".join(sorted(x.upper() for x in weak))
            v = tables.probe(fen) if tables else NOT_AVAILABLE
            d = tables.plies(v) if tables else None
            out.append((fen, winner, label, d))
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


class Players:
    """One torvan and two stockfish for a worker thread and round, kept from game to game."""

    def __init__(self, args, with_egbb):
        workdir = tempfile.mkdtemp(prefix="torvan-play-")
        with open(os.path.join(workdir, "torvan.ini"), "w") as f:
            f.write("search.nthreads=1\ntt.cachemb=32\n")
            if with_egbb:
                f.write("egbb.dir=%s\n" % args.egbb)
        self.engines = (Engine([args.torvan, os.path.join(workdir, "torvan.ini")], cwd=workdir),
                        Engine([args.stockfish]), Engine([args.stockfish]))
        for e in self.engines:
            e.send("uci")
            e.until("uciok")

    def close(self):
        for e in self.engines:
            e.close()


LOCAL = threading.local()
ALL_PLAYERS, ALL_LOCK = [], threading.Lock()


def players(args, with_egbb, movetime):
    key = (with_egbb, movetime)
    if getattr(LOCAL, "key", None) != key:
        LOCAL.players = Players(args, with_egbb)
        LOCAL.key = key
        with ALL_LOCK:
            ALL_PLAYERS.append(LOCAL.players)
    return LOCAL.players.engines


def men_of(fen):
    placement = fen.split()[0]
    return sum(c.isalpha() for c in placement), sum(c in "Pp" for c in placement)


def play(fen, winner, args, with_egbb, movetime, tables):
    """(result, plies, plies to the first capture or promotion, moves into a table draw)."""
    tv, sf_def, sf_ref = players(args, with_egbb, movetime)
    for e in (tv, sf_def):
        e.send("ucinewgame")
        e.send("isready")
        e.until("readyok")
    moves, seen = [], {}
    result, first_conversion, into_draw = "unfinished", None, 0
    start_men = men_of(fen)
    for ply in range(400):
        now, legal, check = referee_state(sf_ref, fen, moves)
        parts = now.split()
        to_move = parts[1]
        if first_conversion is None and men_of(now) != start_men:
            first_conversion = ply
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
        if men_of(now)[0] <= 2:
            result = "material"
            break
        engine = tv if to_move == winner else sf_def
        engine.send("position fen " + fen + (" moves " + " ".join(moves) if moves else ""))
        engine.send("go movetime %d" % (movetime if engine is tv else args.defender_ms))
        best = engine.until("bestmove")[-1].split()[1]
        if engine is tv and tables and tables.probe(now) > 0:
            after, _, _ = referee_state(sf_ref, fen, moves + [best])
            if tables.probe(after) == 0:
                into_draw += 1
        moves.append(best)
    return result, len(moves), first_conversion, into_draw


def mean(xs):
    """The mean, as text ("-" for none)."""
    return "%.1f" % (sum(xs) / len(xs)) if xs else "-"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--torvan", default=os.path.join(ROOT, "build", "torvan"))
    ap.add_argument("--stockfish", default="/usr/games/stockfish")
    ap.add_argument("--egbb", default=os.environ.get("TORVAN_EGBB_DIR", ""))
    ap.add_argument("--movetime", type=int, action="append", default=None)
    ap.add_argument("--defender-ms", type=int, default=50)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--per-material", type=int, default=11)
    ap.add_argument("--named", type=int, default=25)
    ap.add_argument("--min-plies", type=int, default=3)
    ap.add_argument("--from-epd", action="store_true")
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--only", choices=["with", "without", "both"], default="with")
    ap.add_argument("--match", action="append", default=[], help="only positions whose FEN or material contains this text")
    ap.add_argument("--quiet", action="store_true")
    args = ap.parse_args()
    movetimes = args.movetime or [100, 20]
    if not os.path.exists(args.stockfish):
        sys.exit("stockfish missing: apt-get install stockfish")
    if not args.egbb or not os.path.exists(os.path.join(args.egbb, "torvanegbb.so")):
        sys.exit("no bitbases: give --egbb DIR or set TORVAN_EGBB_DIR (./run-tests generates them)")
    tables = Tables(args.egbb)
    todo = epd_positions(tables) if args.from_epd else sampled_positions(tables, args)
    if args.match:
        todo = [p for p in todo if any(m in p[0] or m == p[2] for m in args.match)]
    if args.limit:
        todo = todo[:args.limit]
    names = sorted({p[2] for p in todo}, key=lambda n: (len(n), n))
    print("%d won positions of %d materials (seed %d); stockfish defends at %d ms"
          % (len(todo), len(names), args.seed, args.defender_ms))
    modes = [m for m in (True, False) if args.only == "both" or args.only == ("with" if m else "without")]
    for with_egbb in modes:
        for movetime in movetimes:
            games = {}
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
                jobs = {pool.submit(play, p[0], p[1], args, with_egbb, movetime, tables): p for p in todo}
                for job in concurrent.futures.as_completed(jobs):
                    p = jobs[job]
                    games[p] = job.result()
                    if not args.quiet:
                        r = games[p]
                        print("  %-5s %-40s %-16s %3d plies" % (p[2], p[0], r[0], r[1]), flush=True)
            with ALL_LOCK:
                for p in ALL_PLAYERS:
                    p.close()
                ALL_PLAYERS.clear()
            label = "with bitbases" if with_egbb else "without bitbases"
            print("\n%s, torvan %d ms a move:" % (label, movetime))
            print("  %-6s %9s %10s %12s %12s %8s" % ("", "converted", "distance", "to convert", "game plies", "to draw"))
            total, won, drawn = 0, 0, 0
            for n in names:
                rows = [(p, games[p]) for p in todo if p[2] == n]
                ok = [(p, g) for p, g in rows if g[0] == "mate"]
                into = sum(g[3] for _, g in rows)
                print("  %-6s %4d/%-4d %10s %12s %12s %8d" % (
                    n, len(ok), len(rows), mean([p[3] for p, _ in rows if p[3] is not None]),
                    mean([g[2] for _, g in ok if g[2] is not None]), mean([g[1] for _, g in ok]), into))
                total, won, drawn = total + len(rows), won + len(ok), drawn + into
            print("  %d/%d converted (%.1f%%), %d moves into a table draw"
                  % (won, total, 100.0 * won / max(1, total), drawn))
            for p in todo:
                g = games[p]
                if g[0] != "mate":
                    print("    not converted: %s %s (%s after %d plies)" % (p[2], p[0], g[0], g[1]))


if __name__ == "__main__":
    main()
