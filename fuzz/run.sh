#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/build.sh) and runs each for FUZZ_SECONDS
# (default 60). Fails when any target finds a crash, a leak, undefined
# behaviour or an input that takes longer than FUZZ_TIMEOUT seconds (default
# 10); the offending inputs are kept in build-fuzz/crashes/.
#
#   fuzz/run.sh                 every target
#   fuzz/run.sh fuzz_setfen     only the named ones
#
# Seeds: fuzz_setfen gets the FEN fields of the ../shared/data perft files
# and the whole lines of its epd files (at most FUZZ_SEED_LINES lines of each
# file), fuzz_linereader a few small pgn and epd files, fuzz_polyglot a book
# made by Debian's polyglot from a pgn file (when polyglot is
# installed), and every fuzz_<name>
# the files in fuzz/seeds/<name>/ when that folder exists. Inputs in
# fuzz/regressions/<name>/ are replayed first, and so are the shared inputs
# that once broke the engine, ../shared/regressions/<short name>-* (read from
# there; they also seed the run). fuzz/<name>.dict, when present, is passed as
# the dictionary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BUILD_FUZZ:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
timeout_s=${FUZZ_TIMEOUT:-10}
data=${TORVAN_SHARED_DATA:-$root/../shared/data}
shared_regressions=${TORVAN_SHARED_REGRESSIONS:-$root/../shared/regressions}

"$root/fuzz/build.sh"

shopt -s nullglob
if (($#)); then
    names=("$@")
else
    names=()
    for src in "$root"/fuzz/fuzz_*.cpp; do names+=("$(basename "$src" .cpp)"); done
fi
if ((${#names[@]} == 0)); then
    echo "fuzz/run.sh: no targets"
    exit 0
fi
if [[ ! -d $data ]]; then
    if [[ ${REQUIRE_SHARED_DATA:-0} == 1 ]]; then
        echo "fuzz/run.sh: shared data missing: $data" >&2
        exit 1
    fi
    echo "fuzz/run.sh: shared data missing ($data): fuzzing without data seeds"
fi

# One seed file per line of the given files (the text before the first ';'
# when cut is 1), CR and NUL bytes left as they are. From a long file only
# FUZZ_SEED_LINES lines (default 120), spread evenly, are taken: every seed
# runs once before fuzzing starts, and slow targets would spend their time
# on the seeds.
seed_lines() {
    local dest=$1 cut=$2 cap=${FUZZ_SEED_LINES:-120} f line file n count step idx
    shift 2
    n=$(find "$dest" -type f | wc -l)
    for f in "$@"; do
        [[ -f $f ]] || continue
        count=$(grep -c -v -e '^$' -e '^#' "$f" || true)
        step=$(((count + cap - 1) / cap))
        ((step > 0)) || step=1
        idx=0
        while IFS= read -r line || [[ -n $line ]]; do
            [[ -z $line || $line == \#* ]] && continue
            idx=$((idx + 1))
            (((idx - 1) % step == 0)) || continue
            if ((cut)); then line=${line%%;*}; fi
            printf -v file '%s/%05d' "$dest" "$n"
            printf '%s' "$line" >"$file"
            n=$((n + 1))
        done <"$f"
    done
}

make_seeds() {
    local name=$1 dest=$2 short=${1#fuzz_}
    rm -rf "$dest"
    mkdir -p "$dest"
    case $name in
    fuzz_setfen)
        seed_lines "$dest" 1 "$data"/perft/*.epd "$data"/perft/standard6.txt
        seed_lines "$dest" 0 "$data"/epd/*.epd
        ;;
    fuzz_linereader)
        local f
        for f in "$data"/epd/bratko-kopec_whittington_quirky.epd "$data"/epd/destruction-test.epd \
            "$data"/perft/ferdy_double_checks.epd "$data"/perft/perftsuite_ethereal.epd \
            "$data"/pgn/edge/torture_carlowood.pgn "$data"/pgn/edge/notnil_0007.pgn \
            "$data"/pgn/edge/pychess_badpgn.pgn "$data"/pgn/edge/python-chess_chessbase-empty-line.pgn; do
            [[ -f $f ]] && cp "$f" "$dest/"
        done
        ;;
    fuzz_pgn | fuzz_buildbook)
        # The edge cases of the PGN collections; the builder only small ones.
        local f
        while IFS= read -r -d '' f; do
            if [[ $name == fuzz_pgn ]] || (($(stat -c %s "$f") <= 8192)); then
                cp "$f" "$dest/$(basename "$f")"
            fi
        done < <(find "$data/pgn/edge" -type f -name '*.pgn' -print0 2>/dev/null)
        ;;
    fuzz_polyglot)
        # The target reads the first byte as its mode: 0, the bytes as a file.
        local pg=/usr/games/polyglot pgn=$data/pgn/twic0920.pgn
        if [[ -x $pg && -f $pgn ]]; then
            (cd "$dest" && "$pg" make-book -pgn "$pgn" -bin made.bin >/dev/null 2>&1) || true
            if [[ -s $dest/made.bin ]]; then
                { printf '\0'; cat "$dest/made.bin"; } >"$dest/made_book"
            fi
            rm -f "$dest/made.bin"
        fi
        ;;
    esac
    if [[ -d $root/fuzz/seeds/$short ]]; then
        cp -r "$root/fuzz/seeds/$short/." "$dest/"
    fi
    return 0
}

mkdir -p "$out/crashes"
failed=()
for name in "${names[@]}"; do
    exe=$out/$name
    short=${name#fuzz_}
    if [[ ! -x $exe ]]; then
        echo "fuzz/run.sh: $name was not built" >&2
        failed+=("$name")
        continue
    fi
    corpus=$out/corpus/$name
    seeds=$out/seeds/$name
    mkdir -p "$corpus"
    make_seeds "$name" "$seeds"
    opts=(-timeout="$timeout_s" -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$out/crashes/$name-")
    [[ -f $root/fuzz/$short.dict ]] && opts+=(-dict="$root/fuzz/$short.dict")

    regressions=("$root/fuzz/regressions/$short"/* "$shared_regressions/$short"-*)
    if ((${#regressions[@]})); then
        echo "== $name: replaying ${#regressions[@]} regression input(s)"
        if ! "$exe" "${opts[@]}" "${regressions[@]}" >"$out/$name.regressions.log" 2>&1; then
            echo "fuzz/run.sh: $name fails on a regression input, see $out/$name.regressions.log" >&2
            tail -n 30 "$out/$name.regressions.log" >&2
            failed+=("$name")
            continue
        fi
    fi

    nseeds=$(find "$seeds" -type f | wc -l)
    echo "== $name: ${seconds}s, $nseeds seed(s)"
    # The shared regression inputs seed the run where they are: libFuzzer
    # reads seed folders, so a folder of links to them is made.
    shared_seeds=$out/shared-seeds/$name
    rm -rf "$shared_seeds"
    mkdir -p "$shared_seeds"
    for f in "$shared_regressions/$short"-*; do ln -s "$f" "$shared_seeds/"; done
    if "$exe" "${opts[@]}" -max_total_time="$seconds" "$corpus" "$seeds" "$shared_seeds" >"$out/$name.log" 2>&1; then
        grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$out/$name.log" | tr '\n' ' '
        echo
    else
        echo "fuzz/run.sh: $name FAILED, see $out/$name.log; inputs in $out/crashes/" >&2
        grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$out/$name.log" | head -n 20 >&2 || true
        failed+=("$name")
    fi
done

if ((${#failed[@]})); then
    echo "fuzz/run.sh: failed: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz/run.sh: all ${#names[@]} target(s) passed"
