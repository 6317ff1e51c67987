#!/usr/bin/env bash
# Book-building speed: torvan's "buildbook" against Debian's polyglot
# make-book on the same files in the same run, both replaying every game to
# ply 50 (torvan with every filter opened), and torvan's peak resident memory.
#
#   bench/bookbuild.sh
#
# torvan builds each file with book.build.threads = each of THREADS (default
# "1 2 4 8 all"; all = the processors), and once more with 1 and 2 threads on
# two processors only (taskset), for the reading phase's gain there. Per run:
# the whole rate, the rate of the reading phase (reading, replaying and
# counting: up to the "games.read" line) and the time of the serial phase
# after it (the final merge of runs and tables, the filters and the save),
# the peak RSS; every run's book must be byte for byte the first one's.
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
# (default 1000000), COPIES (default 40), OUT (scratch directory, default a new
# one under /tmp, removed at the end unless KEEP=1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=${TORVAN_SHARED_DATA:-$root/../shared/data}
games=${GAMES:-1000000}
copies=${COPIES:-40}
build=$root/build-bench
out=${OUT:-$(mktemp -d /tmp/torvan-bookbuild.XXXXXX)}
polyglot=/usr/games/polyglot
[[ -x $polyglot ]] || { echo "bench/bookbuild.sh: polyglot missing (apt-get install polyglot)" >&2; exit 1; }
command -v taskset >/dev/null || { echo "bench/bookbuild.sh: taskset missing (apt-get install util-linux)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "bench/bookbuild.sh: /usr/bin/time missing (apt-get install time)" >&2; exit 1; }
[[ -f $data/pgn/twic0920.pgn ]] || { echo "bench/bookbuild.sh: shared data missing: $data" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTORVAN_TESTS=OFF >/dev/null
cmake --build "$build" --target torvan torvan_board torvan_foundation torvan_platform -j"${JOBS:-6}" >/dev/null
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
nproc_all=$(nproc)
threads_list=${THREADS:-"1 2 4 8 all"}

# One torvan build: threads, cpu list ("" for all); sets rate, read_rate,
# serial, rss_mb, read_games. stdout is line-buffered so each report line
# is stamped when it is written.
torvan_build() {
    local pgn=$1 threads=$2 cpus=$3 tag=$4
    cp torvan.ini run.ini
    echo "book.build.threads=$threads" >>run.ini
    local pin=()
    [[ -n $cpus ]] && pin=(taskset -c "$cpus")
    rm -f "${pgn%.pgn}.tvk"
    local start
    start=$(now)
    printf 'buildbook %s run.ini\nq\n' "$pgn" | "${pin[@]}" /usr/bin/time -v stdbuf -oL "$build/torvan" 2>"$tag.time.log" |
        while IFS= read -r line; do printf '%s %s\n' "$(now)" "$line"; done >"$tag.log"
    local t_read t_end
    t_read=$(awk '$2 == "games.read" {print $1; exit}' "$tag.log")
    t_end=$(awk '$2 == "saved" {print $1; exit}' "$tag.log")
    [[ -n $t_read && -n $t_end ]] || { echo "torvan failed on $pgn (threads $threads)" >&2; tail "$tag.log" >&2; exit 1; }
    read_games=$(sed -n 's/^[0-9.]* games.read  = *\([0-9]*\)$/\1/p' "$tag.log")
    rate=$(echo "$read_games / ($t_end - $start)" | bc -l)
    read_rate=$(echo "$read_games / ($t_read - $start)" | bc -l)
    serial=$(echo "$t_end - $t_read" | bc -l)
    rss_mb=$(echo "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$tag.time.log") / 1024" | bc -l)
    mv "${pgn%.pgn}.tvk" "$tag.tvk"
}

echo "machine: $nproc_all processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for name in repeated distinct; do
    pgn=$name.pgn
    start=$(now)
    /usr/bin/time -v "$polyglot" make-book -pgn "$pgn" -bin "$name.bin" -max-ply 50 >"$name.polyglot.log" 2>&1
    t_poly=$(echo "$(now) - $start" | bc -l)
    grep -q 'all done!' "$name.polyglot.log" || { echo "polyglot failed on $pgn" >&2; tail -3 "$name.polyglot.log" >&2; exit 1; }
    poly_rss=$(echo "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$name.polyglot.log") / 1024" | bc -l)
    mb=$(($(stat -c %s "$pgn") / 1048576))
    first=""
    poly_rate=""
    printf '\n%s: %s MB\n' "$name" "$mb"
    printf '%-14s %9s %11s %11s %9s %8s %8s\n' run games "rate g/s" "read g/s" "serial s" "x poly" "RSS MB"
    for t in $threads_list "2@0,1" "1@0"; do
        threads=${t%@*}
        cpus=""
        [[ $t == *@* ]] && cpus=${t#*@}
        [[ $threads == all ]] && threads=$nproc_all
        tag="$name.t$threads${cpus:+.cpu$cpus}"
        torvan_build "$pgn" "$threads" "$cpus" "$tag"
        [[ -z $poly_rate ]] && poly_rate=$(echo "$read_games / $t_poly" | bc -l)
        if [[ -z $first ]]; then first=$tag.tvk; else cmp -s "$first" "$tag.tvk" || echo "BOOK DIFFERS: $tag" >&2; fi
        printf '%-14s %9d %11.0f %11.0f %9.2f %8.2f %8.0f\n' "${threads}t${cpus:+ cpu $cpus}" "$read_games" "$rate" \
            "$read_rate" "$serial" "$(echo "$rate / $poly_rate" | bc -l)" "$rss_mb"
    done
    printf '%-14s %9d %11.0f %11s %9s %8s %8.0f\n' polyglot "$read_games" "$poly_rate" - - 1.00 "$poly_rss"
    grep -E ' (moves-uniq|saved) ' "$name.t1.log" | cut -d' ' -f2- | sed "s/^/    torvan $name: /"
done
if [[ ${KEEP:-0} != 1 && -z ${OUT:-} ]]; then rm -rf "$out"; else echo "files kept in $out"; fi
