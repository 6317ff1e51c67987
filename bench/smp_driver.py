#!/usr/bin/env python3
"""Parallel-search speed: time to depth and node rate with 1, 2, 4 and 8 threads.

  smp_driver.py --engine BIN --epd FILE [--depth D] [--runs R] [--threads 1,2,4,8]
                [--positions 12] [--reference BIN --ref-depth D] [--split-depth S]

Standard library only. The positions are the first POSITIONS middlegames of
the EPD file (at least 20 men). For each thread count one engine process is
started; each run searches every position with "ucinewgame" (a fresh table)
and "go depth D", timed from "go" to "bestmove" by this script, the same way
for both engines. torvan runs in a scratch directory of its own with a
torvan.ini that sends its log to a file, so the statistics report of each
search ("master :" and "slaveN :" lines) gives where the threads' time went:
waiting for work, administration of split points, and searching.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def positions(epd, count):
    fens = []
    with open(epd, encoding="latin-1") as f:
        for line in f:
            fields = line.split()
            if len(fields) < 4:
                continue
            fen = " ".join(fields[:4])
            men = sum(c.isalpha() for c in fields[0])
            if men >= 20:
                fens.append(fen + " 0 1")
            if len(fens) == count:
                break
    return fens


class Engine:
    def __init__(self, argv, cwd):
        self.p = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, bufsize=1)

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def until(self, prefix):
        lines = []
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise RuntimeError("engine ended before '%s'" % prefix)
            lines.append(line.rstrip("\n"))
            if line.startswith(prefix):
                return lines

    def close(self):
        try:
            self.send("quit")
            self.p.wait(timeout=30)
        except Exception:
            self.p.kill()


def search(engine, fen, depth):
    engine.send("ucinewgame")
    engine.send("isready")
    engine.until("readyok")
    engine.send("position fen " + fen)
    start = time.monotonic()
    engine.send("go depth %d" % depth)
    lines = engine.until("bestmove")
    seconds = time.monotonic() - start
    nodes = 0
    reached = 0
    for line in lines:
        m = re.search(r"\bnodes (\d+)", line)
        if m and line.startswith("info"):
            nodes = int(m.group(1))
        d = re.match(r"info depth (\d+) seldepth", line)
        if d:
            reached = max(reached, int(d.group(1)))
    return seconds, nodes, reached


def thread_times(logdir):
    """Sums of wait, admin and work percentages over the report lines."""
    sums = {"wait": 0.0, "admin": 0.0, "work": 0.0}
    lines = 0
    for path in glob.glob(os.path.join(logdir, "**", "*"), recursive=True):
        if not os.path.isfile(path):
            continue
        with open(path, errors="replace") as f:
            for line in f:
                m = re.match(r"(master|slave\d) :.*wait=([\d.]+)%, admin=([\d.]+)%, work=\s*([\d.]+)%", line)
                if m:
                    sums["wait"] += float(m.group(2))
                    sums["admin"] += float(m.group(3))
                    sums["work"] += float(m.group(4))
                    lines += 1
    if not lines:
        return None
    return {k: v / lines for k, v in sums.items()}


def measure(argv, fens, threads, depth, runs, is_torvan, split_depth):
    work = tempfile.mkdtemp(prefix="smp-bench-")
    try:
        ini = "search.nthreads=%d\ntt.cachemb=64\nuci.logdir=logs\n" % threads
        if split_depth:
            ini += "search.splitdepth=%d\n" % split_depth
        with open(os.path.join(work, "torvan.ini"), "w") as f:
            f.write(ini)
        e = Engine(argv, work)
        e.send("uci")
        e.until("uciok")
        e.send("setoption name Threads value %d" % threads)
        e.send("setoption name Hash value 64")
        total_time = 0.0
        total_nodes = 0
        short = 0
        for _ in range(runs):
            for fen in fens:
                s, n, reached = search(e, fen, depth)
                total_time += s
                total_nodes += n
                short += reached < depth
        e.close()
        split = thread_times(os.path.join(work, "logs")) if is_torvan else None
        count = runs * len(fens)
        return total_time / count, total_nodes / max(total_time, 1e-9), short, split
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", required=True)
    ap.add_argument("--epd", required=True)
    ap.add_argument("--depth", type=int, default=13)
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--positions", type=int, default=12)
    ap.add_argument("--threads", default="1,2,4,8")
    ap.add_argument("--reference")
    ap.add_argument("--ref-depth", type=int, default=20)
    ap.add_argument("--split-depth", type=int, default=0)
    a = ap.parse_args()
    fens = positions(a.epd, a.positions)
    counts = [int(x) for x in a.threads.split(",")]
    cores = os.cpu_count() or 1
    counts = [n for n in counts if n <= cores]
    print("%d positions, depth %d (reference depth %d), %d runs each, fresh table per search; %d processors, load %s"
          % (len(fens), a.depth, a.ref_depth, a.runs, cores, " ".join("%.1f" % x for x in os.getloadavg())))
    if a.split_depth:
        print("torvan minimum split depth %d" % a.split_depth)
    head = "%7s | %9s %8s %9s %8s %6s %6s %6s" % ("threads", "time/pos", "speedup", "knps", "nps/thr", "wait", "admin", "work")
    if a.reference:
        head += " | %9s %8s %9s %8s" % ("ref time", "speedup", "ref knps", "nps/thr")
    print(head)
    base = None
    ref_base = None
    for n in counts:
        t, nps, short, split = measure([a.engine], fens, n, a.depth, a.runs, True, a.split_depth)
        if base is None:
            base = (t, nps)
        row = "%7d | %8.2fs %7.2fx %9.0f %7.0f%%" % (n, t, base[0] / t, nps / 1000, 100 * nps / n / base[1])
        if split:
            row += " %5.1f%% %5.1f%% %5.1f%%" % (split["wait"], split["admin"], split["work"])
        else:
            row += " %6s %6s %6s" % ("-", "-", "-")
        if short:
            row += " (%d searches short of the depth)" % short
        if a.reference:
            rt, rnps, _, _ = measure([a.reference], fens, n, a.ref_depth, a.runs, False, 0)
            if ref_base is None:
                ref_base = (rt, rnps)
            row += " | %8.2fs %7.2fx %9.0f %7.0f%%" % (rt, ref_base[0] / rt, rnps / 1000, 100 * rnps / n / ref_base[1])
        print(row, flush=True)


if __name__ == "__main__":
    sys.exit(main())
