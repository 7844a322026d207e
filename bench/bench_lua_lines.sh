#!/bin/sh
# Times io.lines over a 100 MiB text file under "qvsh lua" and under Debian's lua5.4
# and prints both times and their ratio (qvsh / lua5.4; the goal is <= 1.0).
#
# usage: bench/bench_lua_lines.sh [QVSH_BINARY] [FILE]
#   QVSH_BINARY defaults to build/release/bin/qvsh, FILE to /tmp/qv_bench_lines.txt
#   (made when missing).
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
QVSH=${1:-$HERE/../build/release/bin/qvsh}
FILE=${2:-/tmp/qv_bench_lines.txt}
SCRIPT=$HERE/bench_lua_lines.lua
SIZE=104857600

if [ ! -x "$QVSH" ]; then
    echo "no qvsh binary at $QVSH (build a release first)" >&2
    exit 1
fi
command -v lua5.4 >/dev/null 2>&1 || { echo "lua5.4 not installed" >&2; exit 1; }

if [ ! -f "$FILE" ] || [ "$(wc -c < "$FILE")" -ne "$SIZE" ]; then
    echo "making $FILE (100 MiB)"
    awk 'BEGIN { s = "";
                 for (i = 0; ; i++) {
                     line = sprintf("%08d the quick brown fox jumps over the lazy dog %s", i,
                                    substr("0123456789abcdefghijklmnopqrstuvwxyz", 1, i % 37));
                     print line } }' | head -c $SIZE > "$FILE"
fi

now_ns() { date +%s%N; }

run() {
    t0=$(now_ns)
    out=$("$@")
    t1=$(now_ns)
    echo "$out" >&2
    echo $(( (t1 - t0) / 1000000 ))
}

# One warm-up read so that both runs find the file in the page cache.
cat "$FILE" > /dev/null

# Best of ROUNDS alternating runs, so that other load on the machine weighs less.
ROUNDS=${ROUNDS:-5}
ms_qv=""
ms_lua=""
i=0
while [ $i -lt "$ROUNDS" ]; do
    a=$(run "$QVSH" lua "$SCRIPT" "$FILE")
    b=$(run lua5.4 "$SCRIPT" "$FILE")
    if [ -z "$ms_qv" ] || [ "$a" -lt "$ms_qv" ]; then ms_qv=$a; fi
    if [ -z "$ms_lua" ] || [ "$b" -lt "$ms_lua" ]; then ms_lua=$b; fi
    i=$((i + 1))
done
echo "qvsh lua: ${ms_qv} ms (best of $ROUNDS)"
echo "lua5.4:   ${ms_lua} ms (best of $ROUNDS)"
awk -v a="$ms_qv" -v b="$ms_lua" 'BEGIN { if (b > 0) printf("ratio:    %.3f\n", a / b) }'
