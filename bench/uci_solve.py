#!/usr/bin/env python3
"""Test-suite runner for a UCI engine: mate puzzles from PGN, best-move suites from EPD.

  uci_solve.py mates --engine BIN --pgn FILE [--nodes N] [--jobs J]
  uci_solve.py epd   --engine BIN --epd FILE [--movetime MS] [--jobs J]

Standard library only. Legal moves come from a referee engine (stockfish's
"go perft 1", one referee process per worker), and the suites' moves in SAN
are matched against them with the small SAN reader below, which looks at the
piece on each from-square of the position's board.

mates: every record with a [FEN] set-up and [Termination "mate in N"] is
searched with "go nodes N"; a solve is a last reported score of "mate M" with
1 <= M <= N for the side to move. The first move of the movetext is decoded
too and compared with the engine's move (reported, not needed for a solve).
A claimed mate is checked by playing its principal variation on the referee:
every move legal and the last position checkmate. Broken records (no set-up,
a board that cannot be, the side not to move in check) are skipped and
counted.

epd: every position is searched with "go movetime MS"; a solve is a bestmove
equal to one of the "bm" moves.

Each engine runs with one thread, no own book and a new game per position.
Anything wrong on the engine's side (no answer in time, the process gone, an
illegal bestmove, a mate claim its own line does not show, a mate score of
the wrong sign in a mate puzzle) is listed under "engine problems" with the
FEN and the commands that show it. With --reference the referee engine itself
is run on the same positions and limits and its score is printed beside.
"""

import argparse
import concurrent.futures
import os
import queue
import re
import subprocess
import sys
import threading
import time

# ---------------------------------------------------------------------------
# A UCI process with a reader thread, so that every wait has a time-out.


class EngineGone(Exception):
    pass


class EngineTimeout(Exception):
    pass


class Uci:
    def __init__(self, command, options=()):
        self.command = command
        self.options = options
        self.start()

    def start(self):
        self.proc = subprocess.Popen(
            self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True, bufsize=1, encoding="latin-1", cwd=os.environ.get("UCI_SOLVE_CWD") or None)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, args=(self.proc, self.lines), daemon=True).start()
        self.send("uci")
        self.wait_for(lambda l: l == "uciok", 30)
        for name, value in self.options:
            self.send(f"setoption name {name} value {value}")
        self.ready()

    @staticmethod
    def _read(proc, lines):
        for line in proc.stdout:
            lines.put(line.rstrip("\r\n"))
        lines.put(None)

    def send(self, text):
        try:
            self.proc.stdin.write(text + "\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            raise EngineGone(f"exit status {self.proc.poll()}")

    def wait_for(self, done, timeout, collect=None):
        """Reads lines until done(line); each line goes to collect. Returns that line."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise EngineTimeout(f"no answer in {timeout:g} s")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                self.proc.wait()
                raise EngineGone(f"exit status {self.proc.returncode}")
            if collect:
                collect(line)
            if done(line):
                return line

    def ready(self, timeout=30):
        self.send("isready")
        self.wait_for(lambda l: l == "readyok", timeout)

    def restart(self):
        self.close()
        self.start()

    def close(self):
        if self.proc.poll() is None:
            try:
                self.send("quit")
                self.proc.wait(timeout=3)
            except (EngineGone, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


class Search:
    """The outcome of one "go": last score, last pv, bestmove."""

    def __init__(self):
        self.kind = None  # "cp" or "mate"
        self.value = None
        self.pv = []
        self.bestmove = None
        self.depth = 0
        self.nodes = 0
        self.late = False
        self.ms = None

    def take(self, line):
        if line.startswith("info "):
            words = line.split()
            if "score" in words:
                i = words.index("score")
                if i + 2 < len(words) and words[i + 1] in ("cp", "mate"):
                    try:
                        self.kind, self.value = words[i + 1], int(words[i + 2])
                    except ValueError:
                        pass
                if "pv" in words:
                    self.pv = words[words.index("pv") + 1:]
            for key in ("depth", "nodes"):
                if key in words:
                    i = words.index(key)
                    if i + 1 < len(words) and words[i + 1].isdigit():
                        setattr(self, key, int(words[i + 1]))
        elif line.startswith("bestmove"):
            words = line.split()
            self.bestmove = words[1] if len(words) > 1 else ""

    def score_text(self):
        return f"{self.kind} {self.value}" if self.kind else "no score"


def search(engine, fen, go, wait):
    """position fen + go; waits `wait` s for bestmove, then "stop" and 5 s more."""
    result = Search()
    engine.send("ucinewgame")
    engine.ready()
    engine.send(f"position fen {fen}")
    engine.send(go)
    t0 = time.monotonic()
    try:
        engine.wait_for(lambda l: l.startswith("bestmove"), wait, result.take)
        result.ms = (time.monotonic() - t0) * 1000
    except EngineTimeout:
        engine.send("stop")
        engine.wait_for(lambda l: l.startswith("bestmove"), 5, result.take)
        result.late = True
    return result


# ---------------------------------------------------------------------------
# Referee: legal moves and checks from stockfish.


class Referee:
    def __init__(self, command):
        self.uci = Uci([command], (("Threads", 1), ("Hash", 16)))

    def legal_moves(self, fen, moves=()):
        tail = " moves " + " ".join(moves) if moves else ""
        self.uci.send(f"position fen {fen}{tail}")
        self.uci.send("go perft 1")
        found = []

        def take(line):
            m = re.match(r"^([a-h][1-8][a-h][1-8][nbrq]?): \d+$", line)
            if m:
                found.append(m.group(1))

        self.uci.wait_for(lambda l: l.startswith("Nodes searched"), 30, take)
        return found

    def in_check(self, fen, moves=()):
        tail = " moves " + " ".join(moves) if moves else ""
        self.uci.send(f"position fen {fen}{tail}")
        self.uci.send("d")
        checkers = []

        def take(line):
            if line.startswith("Checkers:"):
                checkers.extend(line.split()[1:])

        self.uci.wait_for(lambda l: l.startswith("Checkers:"), 30, take)
        return bool(checkers)

    def line_ends_in_mate(self, fen, pv):
        """None when every move of pv is legal and the last position is checkmate, else the reason."""
        for i, move in enumerate(pv):
            if move not in self.legal_moves(fen, pv[:i]):
                return f"pv move {i + 1} {move} is illegal"
        if self.legal_moves(fen, pv):
            return "the position after the pv has legal moves"
        if not self.in_check(fen, pv):
            return "the pv ends in stalemate"
        return None

    def close(self):
        self.uci.close()


# ---------------------------------------------------------------------------
# Boards, FEN checks and SAN.

FILES = "abcdefgh"


def board_of(fen):
    """{square name: piece letter} from the FEN's first field; None when it is not 8x8."""
    rows = fen.split()[0].split("/")
    if len(rows) != 8:
        return None
    board = {}
    for r, row in enumerate(rows):
        f = 0
        for c in row:
            if c.isdigit():
                f += int(c)
            elif c in "pnbrqkPNBRQK":
                if f < 8:
                    board[FILES[f] + str(8 - r)] = c
                f += 1
            else:
                return None
        if f != 8:
            return None
    return board


def fen_problem(fen):
    """None for a FEN whose board can be, else what is wrong with it."""
    fields = fen.split()
    if len(fields) < 4:
        return "fewer than 4 fields"
    board = board_of(fen)
    if board is None:
        return "the board field is not 8 ranks of 8 squares"
    pieces = list(board.values())
    if pieces.count("K") != 1 or pieces.count("k") != 1:
        return "not one king each"
    if any(p in "pP" and sq[1] in "18" for sq, p in board.items()):
        return "a pawn on the first or last rank"
    if fields[1] not in ("w", "b"):
        return f"side to move {fields[1]!r}"
    if not re.fullmatch(r"-|K?Q?k?q?", fields[2]) or fields[2] == "":
        return f"castling field {fields[2]!r}"
    if not re.fullmatch(r"-|[a-h][36]", fields[3]):
        return f"en passant field {fields[3]!r}"
    return None


def other_side(fen):
    fields = fen.split()
    fields[1] = "b" if fields[1] == "w" else "w"
    fields[3] = "-"
    return " ".join(fields[:4] + ["0", "1"])


SAN_RE = re.compile(r"^([NBRQK])?([a-h])?([1-8])?x?([a-h][1-8])(?:=?([NBRQ]))?$")


def san_to_uci(san, fen, legal):
    """The legal move (coordinates) that `san` names in the position, or None."""
    board = board_of(fen)
    white = fen.split()[1] == "w"
    text = re.sub(r"(e\.p\.|[+#!?])+$", "", san.strip()).replace("0", "O")
    if text in ("O-O", "O-O-O"):
        home = "e1" if white else "e8"
        to = ("g" if text == "O-O" else "c") + home[1]
        return home + to if home + to in legal and board.get(home, "").upper() == "K" else None
    m = SAN_RE.match(text)
    if not m:
        return None
    piece, file_, rank, to, promo = m.groups()
    piece = piece or "P"
    found = []
    for move in legal:
        frm, dst, pro = move[:2], move[2:4], move[4:].upper()
        if dst != to or (board.get(frm, "").upper() != piece):
            continue
        if (file_ and frm[0] != file_) or (rank and frm[1] != rank):
            continue
        if (promo or "") != pro:
            continue
        found.append(move)
    return found[0] if len(found) == 1 else None


# ---------------------------------------------------------------------------
# Suites.


def read_pgn_puzzles(path):
    """[(number, fen or None, mate in N or None, first SAN or None, problem or None)]"""
    text = open(path, encoding="latin-1").read().replace("\r\n", "\n").lstrip("\ufeff")
    records = [r for r in re.split(r"\n\s*\n(?=\s*\[)", text) if r.strip()]
    out = []
    for n, record in enumerate(records, 1):
        tags = dict(re.findall(r'^\s*\[(\w+)\s+"([^"]*)"\s*\]', record, re.M))
        fen = tags.get("FEN")
        mate = re.fullmatch(r"\s*mate in (\d+)\s*", tags.get("Termination", ""))
        movetext = re.sub(r"^\s*\[.*\]\s*$", "", record, flags=re.M)
        movetext = re.sub(r"\{[^}]*\}|;[^\n]*", " ", movetext)
        first = None
        for token in movetext.split():
            token = re.sub(r"^\d+\.(\.\.)?", "", token)
            if token and not re.fullmatch(r"\.+|\*|1-0|0-1|1/2-1/2|\$\d+", token):
                first = token
                break
        problem = None
        if fen is None:
            problem = "no FEN tag"
        elif not mate:
            problem = f"Termination {tags.get('Termination')!r}"
        else:
            problem = fen_problem(fen)
        out.append((n, fen, int(mate.group(1)) if mate else None, first, problem))
    return out


def read_epd(path):
    """[(id, fen, [bm SAN])]"""
    out = []
    for n, line in enumerate(open(path, encoding="latin-1"), 1):
        line = line.replace("\0", "").strip()
        if not line or line.startswith("#"):
            continue
        fields = line.split(None, 4)
        if len(fields) < 4:
            continue
        fen = " ".join(fields[:4]) + " 0 1"
        ops = fields[4] if len(fields) > 4 else ""
        bm = re.search(r"\bbm\s+([^;]*)", ops)
        ident = re.search(r'\bid\s+"([^"]*)"', ops)
        out.append((ident.group(1) if ident else f"line {n}", fen, bm.group(1).split() if bm else []))
    return out


class Worker:
    """One engine and one referee per thread."""

    local = threading.local()

    @classmethod
    def get(cls, args):
        w = getattr(cls.local, "w", None)
        if w is None:
            w = cls.local.w = Worker(args)
            with ALL_LOCK:
                ALL_WORKERS.append(w)
        return w

    def __init__(self, args):
        opts = (("Threads", 1), ("Hash", args.hash), ("OwnBook", "false"))
        self.engine = Uci([args.engine], opts)
        self.referee = Referee(args.referee)
        self.reference = Uci([args.referee], (("Threads", 1), ("Hash", args.hash))) if args.reference else None

    def close(self):
        self.engine.close()
        self.referee.close()
        if self.reference:
            self.reference.close()


ALL_WORKERS = []
ALL_LOCK = threading.Lock()


def engine_search(worker, fen, go, wait, problems, label):
    """Searches; an engine that hangs or dies is noted, restarted and the result is None."""
    try:
        result = search(worker.engine, fen, go, wait)
        if result.late:
            problems.append(f"{label}: no bestmove within {wait:g} s; it came after \"stop\"\n    position fen {fen}\n    {go}")
        return result
    except (EngineGone, EngineTimeout) as e:
        what = "died" if isinstance(e, EngineGone) else "hung (no bestmove even after stop)"
        problems.append(f"{label}: engine {what}: {e}\n    position fen {fen}\n    {go}")
        worker.engine.restart()
        return None


def check_bestmove(result, legal, fen, go, problems, label):
    if result.bestmove not in legal:
        problems.append(f"{label}: illegal bestmove {result.bestmove!r} "
                        f"(legal: {len(legal)} moves)\n    position fen {fen}\n    {go}")
        return False
    return True


def check_mate_claim(worker, r, fen, go, problems, label):
    """Plays a "mate M" line on the referee; False when the pv is too short to check."""
    pv = r.pv
    if pv and pv[0] != r.bestmove:
        problems.append(f"{label}: pv starts {pv[0]}, bestmove {r.bestmove}\n    position fen {fen}\n    {go}")
    elif len(pv) == 2 * r.value - 1:
        why = worker.referee.line_ends_in_mate(fen, pv)
        if why:
            problems.append(f"{label}: score {r.score_text()} but {why}: pv {' '.join(pv)}"
                            f"\n    position fen {fen}\n    {go}")
    else:
        return False
    return True


def run_mates(args):
    records = read_pgn_puzzles(args.pgn)
    broken = [(n, fen, why) for n, fen, _, _, why in records if why]
    todo = [(n, fen, mate, first) for n, fen, mate, first, why in records if not why]
    go = f"go nodes {args.nodes}"

    def one(item):
        n, fen, mate, first = item
        w = Worker.get(args)
        label = f"#{n}"
        problems = []
        if w.referee.in_check(other_side(fen)):
            return dict(n=n, fen=fen, broken="the side not to move is in check")
        legal = w.referee.legal_moves(fen)
        if not legal:
            return dict(n=n, fen=fen, broken="no legal move")
        first_uci = san_to_uci(first, fen, legal) if first else None
        r = engine_search(w, fen, go, args.wait, problems, label)
        out = dict(n=n, fen=fen, mate=mate, first=first, first_uci=first_uci, problems=problems,
                   solved=False, match=False, score="no answer", move=None, ref=None)
        if r is None:
            return out
        out["score"], out["move"] = r.score_text(), r.bestmove
        if not check_bestmove(r, legal, fen, go, problems, label):
            return out
        out["match"] = first_uci is not None and r.bestmove == first_uci
        if r.kind == "mate" and r.value is not None:
            if r.value <= 0:
                problems.append(f"{label}: score {r.score_text()} for the side that mates in {mate}"
                                f"\n    position fen {fen}\n    {go}")
            elif r.value <= mate:
                out["solved"] = True
            if r.value > 0 and not check_mate_claim(w, r, fen, go, problems, label):
                out["short_pv"] = True
        if w.reference:
            try:
                ref = search(w.reference, fen, go, args.wait)
                out["ref"] = ref.score_text()
                out["ref_solved"] = ref.kind == "mate" and ref.value is not None and 0 < ref.value <= mate
            except (EngineGone, EngineTimeout) as e:
                out["ref"] = f"referee failed: {e}"
        return out

    results = run_parallel(one, todo, args.jobs)
    broken += [(r["n"], r["fen"], r["broken"]) for r in results if r.get("broken")]
    results = [r for r in results if not r.get("broken")]
    results.sort(key=lambda r: r["n"])
    if args.verbose:
        for r in results:
            flag = "solved" if r["solved"] else "FAILED"
            ref = f"  reference {r['ref']}" if r["ref"] is not None else ""
            first = f"{r['first']}={r['first_uci'] or '?'}"
            print(f"#{r['n']:<4} {flag:6}  {r['score']:<9} best {r['move']}  pgn {first}"
                  f"{'  (same)' if r['match'] else ''}{ref}  {r['fen']}")
    solved = sum(r["solved"] for r in results)
    matched = sum(r["match"] for r in results)
    decoded = sum(r["first_uci"] is not None for r in results)
    total = len(records)
    print()
    print(f"suite: {args.pgn}")
    print(f"records: {total}, broken (skipped): {len(broken)}, searched: {len(results)}, limit: {go}")
    for n, fen, why in sorted(broken):
        print(f"  broken #{n}: {why}: {fen}")
    print(f"solved (score mate <= N for the side to move): {solved}/{len(results)}")
    print(f"bestmove = the PGN's first move: {matched}/{decoded} (first move decoded in {decoded} records)")
    if args.reference:
        rs = sum(bool(r.get("ref_solved")) for r in results)
        print(f"reference ({args.referee}, same limit) solved: {rs}/{len(results)}")
    failed = [r for r in results if not r["solved"]]
    if failed:
        print("not solved: " + " ".join(f"#{r['n']}({r['score']})" for r in failed))
    claims = sum(r["score"].startswith("mate ") and not r["score"].startswith("mate -") for r in results)
    short = [f"#{r['n']}" for r in results if r.get("short_pv")]
    print(f"mate claims: {claims}, played out to checkmate: {claims - len(short)}"
          + (f"; pv too short to check: {' '.join(short)}" if short else ""))
    report_problems(results)
    return solved, len(results)


def run_epd(args):
    positions = read_epd(args.epd)
    go = f"go movetime {args.movetime}"

    def one(item):
        ident, fen, bms = item
        w = Worker.get(args)
        problems = []
        out = dict(id=ident, fen=fen, bm=bms, problems=problems, solved=False, move=None, score="no answer", ref=None)
        why = fen_problem(fen)
        if why or w.referee.in_check(other_side(fen)):
            out["broken"] = why or "the side not to move is in check"
            return out
        legal = w.referee.legal_moves(fen)
        bm_uci = [san_to_uci(san, fen, legal) for san in bms]
        out["bm_uci"] = bm_uci
        if None in bm_uci:
            out["undecoded"] = [s for s, u in zip(bms, bm_uci) if u is None]
        r = engine_search(w, fen, go, args.movetime / 1000 + args.wait, problems, ident)
        if r is None:
            return out
        out["score"], out["move"], out["ms"] = r.score_text(), r.bestmove, r.ms
        if not check_bestmove(r, legal, fen, go, problems, ident):
            return out
        out["solved"] = r.bestmove in bm_uci
        if r.kind == "mate" and r.value is not None and r.value > 0:
            out["mate_claim"] = True
            if not check_mate_claim(w, r, fen, go, problems, ident):
                out["short_pv"] = True
        if w.reference:
            try:
                ref = search(w.reference, fen, go, args.movetime / 1000 + args.wait)
                out["ref"] = ref.bestmove
                out["ref_solved"] = ref.bestmove in bm_uci
            except (EngineGone, EngineTimeout) as e:
                out["ref"] = f"referee failed: {e}"
        return out

    results = run_parallel(one, positions, args.jobs)
    if args.verbose:
        for r in results:
            flag = "solved" if r["solved"] else "FAILED"
            ref = f"  reference {r['ref']}" if r["ref"] is not None else ""
            print(f"{r['id']:<9} {flag:6}  best {r['move']}  bm {' '.join(r['bm'])}"
                  f"={' '.join(m or '?' for m in r.get('bm_uci', []))}  {r['score']}"
                  f"  {r['ms'] if r.get('ms') is None else round(r['ms'])} ms{ref}")
    solved = sum(r["solved"] for r in results)
    print()
    print(f"suite: {args.epd}")
    print(f"positions: {len(results)}, limit: {go}")
    for r in results:
        if r.get("broken"):
            print(f"  broken {r['id']}: {r['broken']}: {r['fen']}")
        if r.get("undecoded"):
            print(f"  {r['id']}: bm {' '.join(r['undecoded'])} matches no legal move: {r['fen']}")
    print(f"solved (bestmove is a bm move): {solved}/{len(results)}")
    if args.reference:
        rs = sum(bool(r.get("ref_solved")) for r in results)
        print(f"reference ({args.referee}, same limit) solved: {rs}/{len(results)}")
    times = sorted(r["ms"] for r in results if r.get("ms") is not None)
    if times:
        print(f"time from go to bestmove: min {times[0]:.0f} ms, median {times[len(times) // 2]:.0f} ms, "
              f"max {times[-1]:.0f} ms")
    claims = sum(bool(r.get("mate_claim")) for r in results)
    short = [r["id"] for r in results if r.get("short_pv")]
    print(f"mate claims: {claims}, played out to checkmate: {claims - len(short)}"
          + (f"; pv too short to check: {' '.join(short)}" if short else ""))
    failed = [r["id"] for r in results if not r["solved"]]
    print(f"failed ({len(failed)}): {' '.join(failed)}")
    if args.reference:
        both = [r["id"] for r in results if not r["solved"] and r.get("ref_solved")]
        print(f"failed here but solved by the reference ({len(both)}): {' '.join(both)}")
    report_problems(results)
    return solved, len(results)


def run_parallel(one, items, jobs):
    done = 0
    results = []
    t0 = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for r in pool.map(one, items):
            results.append(r)
            done += 1
            if sys.stderr.isatty() and (done % 10 == 0 or done == len(items)):
                print(f"\r{done}/{len(items)}  {time.monotonic() - t0:.0f} s", end="", file=sys.stderr)
    if sys.stderr.isatty():
        print(file=sys.stderr)
    for w in ALL_WORKERS:
        w.close()
    print(f"wall time: {time.monotonic() - t0:.1f} s with {jobs} workers")
    return results


def report_problems(results):
    problems = [p for r in results for p in r["problems"]]
    print(f"engine problems: {len(problems)}")
    for p in problems:
        print("  " + p)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("mode", choices=("mates", "epd"))
    ap.add_argument("--engine", required=True)
    ap.add_argument("--referee", default="/usr/games/stockfish")
    ap.add_argument("--pgn")
    ap.add_argument("--epd")
    ap.add_argument("--nodes", type=int, default=200000)
    ap.add_argument("--movetime", type=int, default=1000)
    ap.add_argument("--hash", type=int, default=64)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--wait", type=float, default=60, help="seconds past the limit before an engine counts as hung")
    ap.add_argument("--reference", action="store_true", help="run the referee on the same positions too")
    ap.add_argument("--verbose", "-v", action="store_true", help="one line per position")
    args = ap.parse_args()
    if args.mode == "mates":
        if not args.pgn:
            ap.error("mates needs --pgn")
        run_mates(args)
    else:
        if not args.epd:
            ap.error("epd needs --epd")
        run_epd(args)


if __name__ == "__main__":
    main()
