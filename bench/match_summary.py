#!/usr/bin/env python3
"""Summary of match PGN files from fastchess or cutechess-cli, for one engine.

    bench/match_summary.py NAME TC PGN...

NAME is the engine's name in the White/Black tags (a prefix is enough), TC
the time control as the runners write it ("10+0.1", "40/20", "40/20+0.5").
Prints the engine's score, its losses on time, the other bad endings
(illegal move, crash, disconnect, stall, unfinished), and the median and
lowest time left on its clock at the end of the games: fastchess's "tl="
figure where the PGN has it, otherwise the clock replayed from the time the
engine took per move (the control's time, the increment after each move,
the control's time again after every control's moves).
"""
import re
import statistics
import sys

BAD = re.compile(r"illegal|claim|crash|disconnect|abandon|stall|connection|exit", re.I)
TIME = re.compile(r"time|forfeit|flag", re.I)


class Tally:
    """Wins, draws and losses of one engine, its losses on time and its other
    bad endings (a loss by an illegal move, a false claim, a crash, a
    disconnect or a stall; an unfinished game)."""

    def __init__(self):
        self.w = self.d = self.l = self.forfeits = self.bad = 0
        self.notes = []

    def add(self, tags, body, white, where=""):
        """Counts one game; False when it did not finish."""
        r = tags["Result"]
        comments = re.findall(r"\{([^}]*)\}", body)
        ending = (tags.get("Termination", "") + " " + (comments[-1] if comments else "")).strip()
        who = f"{where}{tags.get('White')} - {tags.get('Black')} {r} ({ending})"
        lost = r in ("1-0", "0-1") and (r == "1-0") != white
        if r == "1/2-1/2":
            self.d += 1
        elif r in ("1-0", "0-1"):
            self.w += not lost
            self.l += lost
        else:
            self.bad += 1
            self.notes.append("unfinished: " + who)
            return False
        if lost and TIME.search(ending):
            self.forfeits += 1
            self.notes.append("lost on time: " + who)
        elif lost and BAD.search(ending):
            self.bad += 1
            self.notes.append("bad ending: " + who)
        return True

    def games(self):
        return self.w + self.d + self.l

    def score(self):
        n = self.games()
        return 100.0 * (self.w + self.d / 2) / n if n else 0.0

    def badLine(self):
        return (f"  lost on time: {self.forfeits}   other bad endings "
                f"(illegal, claim, crash, disconnect, stall, unfinished): {self.bad}")


def parse_tc(tc):
    m = re.fullmatch(r"(?:(\d+)/)?([\d.]+)(?:\+([\d.]+))?", tc)
    if not m:
        raise SystemExit(f"match_summary.py: cannot read the time control {tc}")
    return int(m.group(1) or 0), float(m.group(2)), float(m.group(3) or 0)


def games(text):
    for game in re.split(r"\n(?=\[Event )", text):
        tags = dict(re.findall(r'^\[(\w+) "(.*)"\]', game, re.M))
        if "Result" in tags:
            body = "\n".join(x for x in game.splitlines() if not x.startswith("["))
            yield tags, body


def end_clock(body, white, mps, base, inc):
    """The engine's clock after its last move, seconds, or None."""
    # Each move is a SAN word followed by its comment; the engine's moves are
    # the even (White) or odd (Black) ones.
    moves = re.findall(r"(?:\d+\.+\s*)?([A-Za-z][^\s{}]*)\s*\{([^}]*)\}", body)
    own = moves[0 if white else 1::2]
    clock, left, counted = base, None, 0
    for _, comment in own:
        tl = re.search(r"tl=([\d.]+)s", comment)
        if tl:
            left = float(tl.group(1))
            continue
        used = re.search(r"(?:^|\s)([\d.]+)s(?:,|\s|$)", comment)
        if comment.strip() == "book" or not used:
            continue
        counted += 1
        clock += inc - float(used.group(1))
        if mps and counted % mps == 0:
            clock += base
        left = clock
    return left


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    name, (mps, base, inc) = sys.argv[1], parse_tc(sys.argv[2])
    tally, clocks = Tally(), []
    for path in sys.argv[3:]:
        try:
            text = open(path, errors="replace").read()
        except OSError:
            continue
        for tags, body in games(text):
            white = tags.get("White", "").startswith(name)
            if not white and not tags.get("Black", "").startswith(name):
                continue
            if not tally.add(tags, body, white):
                continue
            c = end_clock(body, white, mps, base, inc)
            if c is not None:
                clocks.append(c)
    t = tally
    print(f"  {name}: {t.games()} games, +{t.w} ={t.d} -{t.l}, {t.score():.1f}%")
    print(t.badLine())
    if clocks:
        print(f"  clock at the end: median {statistics.median(clocks):.2f} s, lowest {min(clocks):.2f} s "
              f"({len(clocks)} games)")
    for note in t.notes:
        print("   ", note)


if __name__ == "__main__":
    main()
