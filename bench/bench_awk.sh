#!/bin/sh
# Times awk programs over a 100 MiB text file under "qvsh awk" and under Debian's mawk,
# checks that both give the same output, and prints both times and their ratio
# (qvsh / mawk; the goal is <= 1.0 for every row).
#
# usage: bench/bench_awk.sh [QVSH_BINARY] [FILE]
#   QVSH_BINARY defaults to build/release/bin/qvsh, FILE to /tmp/qv_bench_lines.txt
#   (made when missing, the same text as bench_lua_lines.sh uses).
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
QVSH=${1:-$HERE/../build/release/bin/qvsh}
FILE=${2:-/tmp/qv_bench_lines.txt}
SIZE=104857600
ROUNDS=${ROUNDS:-3}

if [ ! -x "$QVSH" ]; then
    echo "no qvsh binary at $QVSH (build a release first)" >&2
    exit 1
fi
command -v mawk >/dev/null 2>&1 || { echo "mawk not installed (scripts/setup.sh)" >&2; exit 1; }

if [ ! -f "$FILE" ] || [ "$(wc -c < "$FILE")" -ne "$SIZE" ]; then
    echo "making $FILE (100 MiB)"
    mawk 'BEGIN { for (i = 0; ; i++) {
                     line = sprintf("%08d the quick brown fox jumps over the lazy dog %s", i,
                                    substr("0123456789abcdefghijklmnopqrstuvwxyz", 1, i % 37));
                     print line } }' | head -c $SIZE > "$FILE"
fi
# Both runs find the file in the page cache.
cat "$FILE" > /dev/null

TMP=${TMPDIR:-/tmp}/qv_bench_awk.$$
mkdir -p "$TMP"
trap 'rm -rf "$TMP"' EXIT

now_ns() { date +%s%N; }

# Milliseconds of one run of "$@" with its output in $OUT.
run_ms() {
    t0=$(now_ns)
    "$@" > "$OUT"
    t1=$(now_ns)
    echo $(( (t1 - t0) / 1000000 ))
}

printf '%-22s %10s %10s %7s\n' "case" "qvsh ms" "mawk ms" "ratio"
bench() {
    name=$1
    prog=$2
    best_q=""
    best_m=""
    i=0
    while [ $i -lt "$ROUNDS" ]; do
        OUT=$TMP/q.out
        a=$(run_ms "$QVSH" awk "$prog" "$FILE")
        OUT=$TMP/m.out
        b=$(run_ms mawk "$prog" "$FILE")
        if [ -z "$best_q" ] || [ "$a" -lt "$best_q" ]; then best_q=$a; fi
        if [ -z "$best_m" ] || [ "$b" -lt "$best_m" ]; then best_m=$b; fi
        i=$((i + 1))
    done
    if cmp -s "$TMP/q.out" "$TMP/m.out"; then same=""; else same="  OUTPUT DIFFERS"; fi
    mawk -v n="$name" -v a="$best_q" -v b="$best_m" -v s="$same" \
        'BEGIN { printf("%-22s %10d %10d %7.3f%s\n", n, a, b, b > 0 ? a / b : 0, s) }'
}

bench "sum of a column" '{ s += $1 } END { printf "%.0f\n", s }'
bench "field rewrite, OFS" 'BEGIN { OFS = "-" } { $1 = $1; print }'
bench "gsub" '{ gsub(/o/, "0"); print }'
bench "regex match filter" '/lazy dog [0-9]+[a-f]$/'
bench "word count (array)" '{ for (i = 1; i <= NF; i++) c[$i]++ } END { for (w in c) n++; print n, c["fox"] }'
bench "printf formatting" '{ printf "%-10s %08d %.2f\n", $2, $1, $1 / 7 }'
