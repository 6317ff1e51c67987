#!/usr/bin/env bash
# Five-men bitbase figures: generation of the named materials (with the
# five-men tables they need) on THREADS threads, seconds and core-seconds per
# table, their size on disk against their packed size, the library's five-men
# probes per second and thread (random legal positions, and positions as a
# search visits them), each with a 64 MB cache, and an extrapolation of time
# and disk to every five-men material from the positions of each table.
#
#   bench/egbb5.sh [MATERIALS]        default KRRRK,KRPKR; 4 threads
#   THREADS=8 TABLES=/path/to/3-4men bench/egbb5.sh KQPKQ
#
# TABLES names three- and four-men tables already made (else they are made
# here); WORK (default a fresh temporary directory, removed at the end) is
# where the tables go, so that WORK=dir keeps them and resumes. There is no
# peer figure: no Debian package generates bitbases of this kind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
threads=${THREADS:-4}
materials=${1:-KRRRK,KRPKR}
build=$root/build-egbb/build
gen=$build/torvan-egbbgen
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTORVAN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$threads" --target torvan-egbbgen >/dev/null
if [[ -n ${WORK:-} ]]; then
    out=$WORK
    mkdir -p "$out"
else
    out=$(mktemp -d /tmp/torvan-egbb5-bench.XXXXXX)
    trap 'rm -rf "$out"' EXIT
fi
if [[ -n ${TABLES:-} ]]; then
    for f in "$TABLES"/*.tvb "$TABLES"/*.tvd; do ln -sf "$f" "$out/"; done
fi
log=$out/generate.txt
"$gen" "$out" --threads "$threads" --materials "$materials" | tee "$log" | grep -v '^K.K\?. ' || true
echo
echo "five-men tables (threads $threads):"
# name positions seconds, from the generator's lines of five-men tables.
awk 'length($1) == 5 && $3 == "positions" && $4 != "present" { print $1, $2, $(NF-1) }' "$log" >"$out/done.txt"
total_positions=0 total_seconds=0 total_packed=0 total_disk=0
while read -r name positions secs; do
    disk=$(stat -c %s "$out/$name.tvz")
    packed=$(((positions + 4) / 5))
    printf '  %-6s %11d positions  %7.1f s  %6.1f core-s per million  %7.1f MB on disk (%.1f%% of packed)\n' \
        "$name" "$positions" "$secs" "$(echo "$secs * $threads * 1000000 / $positions" | bc -l)" \
        "$(echo "$disk / 1000000" | bc -l)" "$(echo "100 * $disk / $packed" | bc -l)"
    total_positions=$((total_positions + positions))
    total_seconds=$(echo "$total_seconds + $secs" | bc -l)
    total_packed=$((total_packed + packed))
    total_disk=$((total_disk + disk))
done <"$out/done.txt"
if ((total_positions > 0)); then
    # Every five-men table: 2 sides x White king (10 without pawns, 32 with)
    # x Black king 64 x the places of each group of identical men.
    all=$(python3 - <<'PY'
from math import comb
kinds = "QRBNP"
total = 0
def size(white, black):
    men = [(k, 0) for k in white] + [(k, 1) for k in black]
    n = 2 * (32 if "P" in white + black else 10) * 64
    groups = {}
    for m in men: groups[m] = groups.get(m, 0) + 1
    for (k, _), c in groups.items(): n *= comb(48 if k == "P" else 64, c)
    return n
for x in range(5):
    for y in range(x, 5):
        for z in range(y, 5): total += size(kinds[x] + kinds[y] + kinds[z], "")
        for z in range(5): total += size(kinds[x] + kinds[y], kinds[z])
print(total)
PY
)
    rate=$(echo "$total_seconds * $threads / $total_positions" | bc -l)
    ratio=$(echo "$total_disk / $total_packed" | bc -l)
    printf 'every five-men material: %d positions; at the rate above %.1f core-hours, %.0f MB on disk\n' \
        "$all" "$(echo "$all * $rate / 3600" | bc -l)" "$(echo "$all / 5 * $ratio / 1000000" | bc -l)"
fi
echo
cp "$build/torvanegbb.so" "$out/"
"$gen" --measure "$out" --threads "$threads"
