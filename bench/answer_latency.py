#!/usr/bin/env python3
"""How long the answer takes to get out once the search must stop.

Drives an engine over UCI through pipes with "go movetime T" and measures, on
the client's side, the wall time from writing "go" to reading "bestmove"; the
excess over T is the stop check's lag, the unwinding of the search, writing
the answer and the pipe: what a clock margin must cover. Run it on a loaded
machine (beside a match, say) to see the tail.

    bench/answer_latency.py ENGINE [COUNT [MOVETIME_MS [OPTION=VALUE ...]]]

Prints the median, 90th and 99th percentile and the largest excess in ms.
With the name of a second engine in PEER (say /usr/games/glaurung) its
figures follow, from the same run.
"""
import os
import subprocess
import sys
import time


def measure(cmd, count, movetime, options):
    p = subprocess.Popen([cmd], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
                         cwd=os.environ.get("WORKDIR", "/tmp"))

    def send(line):
        p.stdin.write(line + "\n")
        p.stdin.flush()

    def wait_for(prefix):
        for line in p.stdout:
            if line.startswith(prefix):
                return line
        raise SystemExit(f"{cmd}: ended before '{prefix}'")

    send("uci")
    wait_for("uciok")
    for o in options:
        name, _, value = o.partition("=")
        send(f"setoption name {name} value {value}")
    excess = []
    positions = ["startpos", "startpos moves e2e4 e7e5 g1f3 b8c6 f1b5",
                 "fen r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1 w - - 0 8"]
    for i in range(count):
        send("position " + positions[i % len(positions)])
        send("isready")
        wait_for("readyok")
        start = time.monotonic()
        send(f"go movetime {movetime}")
        wait_for("bestmove")
        excess.append((time.monotonic() - start) * 1000 - movetime)
    send("quit")
    p.wait(timeout=10)
    excess.sort()
    pick = lambda q: excess[min(len(excess) - 1, int(q * len(excess)))]
    return f"median {pick(0.5):.1f} ms, 90% {pick(0.9):.1f} ms, 99% {pick(0.99):.1f} ms, largest {excess[-1]:.1f} ms"


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    engine = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    movetime = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    options = sys.argv[4:] or ["Threads=1"]
    load = os.getloadavg()[0]
    print(f"go movetime {movetime}, {count} searches, load average {load:.1f}:")
    print(f"  {os.path.basename(engine)}: excess over the movetime {measure(engine, count, movetime, options)}")
    peer = os.environ.get("PEER")
    if peer:
        print(f"  {os.path.basename(peer)}: excess over the movetime {measure(peer, count, movetime, options)}")


if __name__ == "__main__":
    main()
