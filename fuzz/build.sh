#!/usr/bin/env bash
# Builds every fuzz/fuzz_*.cpp as a libFuzzer target in build-fuzz/.
#
# The engine's sources (every subsystem folder, app/main.cpp aside) are built
# once with coverage instrumentation and the address and undefined-behaviour
# sanitizers into build-fuzz/libtorvan_fuzz.a; each target links against it.
# Needs clang++ with its runtime (Debian: clang, libclang-rt-14-dev).
#
# Environment: CXX_FUZZ (default clang++), BUILD_FUZZ (default <repo>/build-fuzz),
# JOBS (default: the number of processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BUILD_FUZZ:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++}
jobs=${JOBS:-$(nproc)}

command -v "$cxx" >/dev/null || { echo "fuzz/build.sh: $cxx not found (apt-get install clang libclang-rt-14-dev)" >&2; exit 1; }

shopt -s nullglob
targets=("$root"/fuzz/fuzz_*.cpp)
if ((${#targets[@]} == 0)); then
    echo "fuzz/build.sh: no fuzz/fuzz_*.cpp targets"
    exit 0
fi

# clang stops constant evaluation far sooner than g++ does; the board tables
# are built at compile time.
common=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fno-sanitize-recover=all -fconstexpr-steps=1000000000
    -I"$root" -pthread)
# The compressed formats buildbook reads, as the CMake build finds them.
link_libs=()
[[ -f /usr/include/zstd.h ]] && { common+=(-DTORVAN_HAVE_ZSTD); link_libs+=(-lzstd); }
[[ -f /usr/include/zlib.h ]] && { common+=(-DTORVAN_HAVE_ZLIB); link_libs+=(-lz); }
[[ -f /usr/include/bzlib.h ]] && { common+=(-DTORVAN_HAVE_BZIP2); link_libs+=(-lbz2); }
lib_flags=("${common[@]}" -fsanitize=fuzzer-no-link,address,undefined)
exe_flags=("${common[@]}" -fsanitize=fuzzer,address,undefined)

mkdir -p "$out/obj"
sources=()
for dir in platform foundation board eval egbb search pgn book protocol app; do
    for src in "$root/$dir"/*.cpp; do
        [[ $src == "$root/app/main.cpp" ]] && continue
        sources+=("$src")
    done
done

# Compile in parallel; an object is rebuilt when its source or any header it
# includes (from the dependency file) is newer.
compile_one() {
    local src=$1 obj=$2 dep=${2%.o}.d
    if [[ -f $obj && -f $dep ]]; then
        local stale=0 f
        for f in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$dep"); do
            if [[ ! -e $f || $f -nt $obj ]]; then stale=1; break; fi
        done
        ((stale)) || return 0
    fi
    "$cxx" "${lib_flags[@]}" -MMD -MF "$dep" -c "$src" -o "$obj"
}
export -f compile_one
export cxx
export lib_flags_str="${lib_flags[*]}"

objects=()
pairs=()
for src in "${sources[@]}"; do
    rel=${src#"$root"/}
    obj=$out/obj/${rel//\//_}
    obj=${obj%.cpp}.o
    objects+=("$obj")
    pairs+=("$src" "$obj")
done

if ((${#sources[@]})); then
    # xargs runs bash -c with the array flags rebuilt from the exported string.
    printf '%s\0' "${pairs[@]}" |
        xargs -0 -n 2 -P "$jobs" bash -c 'read -r -a lib_flags <<<"$lib_flags_str"; compile_one "$1" "$2"' _
    rm -f "$out/libtorvan_fuzz.a"
    ar rcs "$out/libtorvan_fuzz.a" "${objects[@]}"
fi

built=0
for src in "${targets[@]}"; do
    name=$(basename "$src" .cpp)
    echo "fuzz/build.sh: $name"
    libs=()
    [[ -f $out/libtorvan_fuzz.a ]] && libs=("$out/libtorvan_fuzz.a")
    "$cxx" "${exe_flags[@]}" "$src" "${libs[@]}" "${link_libs[@]}" -ldl -o "$out/$name"
    built=$((built + 1))
done
echo "fuzz/build.sh: $built target(s) in $out"
