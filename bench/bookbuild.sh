#!/usr/bin/env bash
# Book-building speed: torvan's "buildbook" against Debian's polyglot
# make-book on the same files in the same run, both replaying every game to
# ply 50 (torvan with every filter opened), and torvan's peak resident memory.
#
#   bench/bookbuild.sh
#
# Two files, made in a scratch directory:
#   repeated  twic0920.pgn concatenated 40 times (about 90,000 games): the
#             reading and replaying rate;
#   distinct  the games of ../shared/data/pgn/ (the files polyglot reads to
#             the end: it stops at the first broken game) plus GAMES random games
#             (bench/pgn_gen.cpp: uniformly random legal moves), so that the
#             table really grows.
# Prints games per second of each program, their ratio and torvan's peak RSS
# (/usr/bin/time -v). torvan runs with a 1 MB transposition table and one
# search thread so that its memory is the builder's.
#
# Needs: cmake, g++, /usr/games/polyglot, /usr/bin/time. Environment: GAMES
# (default 200000), COPIES (default 40), OUT (scratch directory, default a new
# one under /tmp, removed at the end unless KEEP=1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=${TORVAN_SHARED_DATA:-$root/../shared/data}
games=${GAMES:-200000}
copies=${COPIES:-40}
build=$root/build-bench
out=${OUT:-$(mktemp -d /tmp/torvan-bookbuild.XXXXXX)}
polyglot=/usr/games/polyglot
[[ -x $polyglot ]] || { echo "bench/bookbuild.sh: polyglot missing (apt-get install polyglot)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "bench/bookbuild.sh: /usr/bin/time missing (apt-get install time)" >&2; exit 1; }
[[ -f $data/pgn/twic0920.pgn ]] || { echo "bench/bookbuild.sh: shared data missing: $data" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTORVAN_TESTS=OFF >/dev/null
cmake --build "$build" --target torvan -j"${JOBS:-6}" >/dev/null
g++ -std=c++20 -O2 -no-pie -I"$root" "$root/bench/pgn_gen.cpp" "$build/libtorvan_board.a" "$build/libtorvan_foundation.a" \
    "$build/libtorvan_platform.a" -lpthread -o "$out/pgn_gen"

cd "$out"
for ((i = 0; i < copies; ++i)); do cat "$data/pgn/twic0920.pgn"; done >repeated.pgn
# polyglot stops at the first game it cannot read: the distinct file takes
# the shared files it reads to the end.
readable=()
while IFS= read -r -d '' f; do
    if "$polyglot" make-book -pgn "$f" -bin check.bin -max-ply 50 2>&1 | grep -q 'all done!'; then readable+=("$f"); fi
done < <(find "$data/pgn" -type f -name '*.pgn' -print0 | sort -z)
{
    for f in "${readable[@]}"; do
        cat "$f"
        printf '\n'
    done
    ./pgn_gen "$games" 20261218
} >distinct.pgn

cat >torvan.ini <<'INI'
tt.cachemb=1
search.nthreads=1
book.build.minelo=0
book.build.maxelodelta=0
book.build.minply=1
book.build.maxply=50
book.build.mingames=1
book.build.minquality=0
book.build.minscorew=0
book.build.minscoreb=0
book.build.keeppct=100
INI

now() { date +%s.%N; }
printf '%-9s %9s %6s %12s %12s %7s %12s %12s\n' file games "MB" "torvan g/s" "polyglot g/s" ratio "torvan RSS" "polyglot RSS"
for name in repeated distinct; do
    pgn=$name.pgn
    start=$(now)
    printf 'buildbook %s\nq\n' "$pgn" | /usr/bin/time -v "$build/torvan" >"$name.torvan.log" 2>"$name.time.log"
    t_torvan=$(echo "$(now) - $start" | bc -l)
    read_games=$(sed -n 's/^games.read  = *\([0-9]*\)$/\1/p' "$name.torvan.log")
    rss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$name.time.log")
    grep -q 'saved' "$name.torvan.log" || { echo "torvan failed on $pgn" >&2; tail "$name.torvan.log" >&2; exit 1; }
    start=$(now)
    /usr/bin/time -v "$polyglot" make-book -pgn "$pgn" -bin "$name.bin" -max-ply 50 >"$name.polyglot.log" 2>&1
    t_poly=$(echo "$(now) - $start" | bc -l)
    grep -q 'all done!' "$name.polyglot.log" || { echo "polyglot failed on $pgn" >&2; tail -3 "$name.polyglot.log" >&2; exit 1; }
    poly_rss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$name.polyglot.log")
    mb=$(($(stat -c %s "$pgn") / 1048576))
    torvan_rate=$(echo "$read_games / $t_torvan" | bc -l)
    poly_rate=$(echo "$read_games / $t_poly" | bc -l)
    printf '%-9s %9d %6d %12.0f %12.0f %7.2f %9.0f MB %9.0f MB\n' "$name" "$read_games" "$mb" "$torvan_rate" \
        "$poly_rate" "$(echo "$torvan_rate / $poly_rate" | bc -l)" "$(echo "$rss_kb / 1024" | bc -l)" \
        "$(echo "$poly_rss_kb / 1024" | bc -l)"
    grep -E '^moves-uniq|^saved' "$name.torvan.log" | sed "s/^/    torvan $name: /"
done
if [[ ${KEEP:-0} != 1 && -z ${OUT:-} ]]; then rm -rf "$out"; else echo "files kept in $out"; fi
