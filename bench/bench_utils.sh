#!/bin/sh
# Times the in-process text utilities of qvsh against the GNU tools on this machine over
# a 100 MiB text file, alternating the two in one run, checks that both outputs are
# equal, and prints each time, the ratio qvsh/peer (the goal is <= 1.0) and qvsh's
# peak resident memory.
#
# usage: bench/bench_utils.sh [QVSH_BINARY] [FILE]
#   QVSH_BINARY defaults to build/release/bin/qvsh, FILE to /tmp/qv_bench_utils.txt
#   (made when missing). ROUNDS (default 3) sets the runs per side; the best counts.
#   Both sides run with LC_ALL=C, so that GNU sort compares bytes as qvsh does.
#   od: qvsh's od has no -A/-t options, so "od -b" (octal bytes, the same layout in
#   both) stands in for "od -An -tx1".
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
QVSH=${1:-$HERE/../build/release/bin/qvsh}
FILE=${2:-/tmp/qv_bench_utils.txt}
ROUNDS=${ROUNDS:-3}
OUT=${TMPDIR:-/tmp}/qv_bench_utils.$$
export LC_ALL=C

if [ ! -x "$QVSH" ]; then
    echo "no qvsh binary at $QVSH (build a release first)" >&2
    exit 1
fi

"$HERE/make_utils_text.sh" "$FILE"
mkdir -p "$OUT"
trap 'rm -rf "$OUT"' EXIT

now_ns() { date +%s%N; }

# ms OUTFILE CMD...: the wall time of one run, output into OUTFILE.
ms() {
    outf=$1
    shift
    t0=$(now_ns)
    "$@" > "$outf"
    t1=$(now_ns)
    echo $(( (t1 - t0) / 1000000 ))
}

# Peak resident set of one qvsh run, in KiB.
peak_kib() {
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
}

cat "$FILE" > /dev/null  # into the page cache

printf '%-22s %9s %9s %7s %9s %s\n' test qvsh_ms peer_ms ratio qvsh_KiB output
row() {
    name=$1
    qcmd=$2
    pcmd=$3
    qbest=
    pbest=
    i=0
    while [ $i -lt "$ROUNDS" ]; do
        q=$(ms "$OUT/q" sh -c "$qcmd")
        p=$(ms "$OUT/p" sh -c "$pcmd")
        if [ -z "$qbest" ] || [ "$q" -lt "$qbest" ]; then qbest=$q; fi
        if [ -z "$pbest" ] || [ "$p" -lt "$pbest" ]; then pbest=$p; fi
        i=$((i + 1))
    done
    if cmp -s "$OUT/q" "$OUT/p"; then same=equal; else same=DIFFERENT; fi
    kib=$(peak_kib sh -c "exec $qcmd")
    ratio=$(awk -v a="$qbest" -v b="$pbest" 'BEGIN { if (b == 0) b = 1; printf "%.2f", a / b }')
    printf '%-22s %9s %9s %7s %9s %s\n' "$name" "$qbest" "$pbest" "$ratio" "$kib" "$same"
}

row "cat" "$QVSH cat $FILE" "cat $FILE"
row "sort" "$QVSH sort $FILE" "sort --parallel=1 $FILE"
row "sort -n -k2,2" "$QVSH sort -n -k2,2 $FILE" "sort --parallel=1 -n -k2,2 $FILE"
row "cut -d' ' -f2,4" "$QVSH cut -d' ' -f2,4 $FILE" "cut -d' ' -f2,4 $FILE"
row "tr a-z A-Z" "$QVSH tr a-z A-Z < $FILE" "tr a-z A-Z < $FILE"
row "uniq" "$QVSH uniq $FILE" "uniq $FILE"
row "od -b" "$QVSH od -b $FILE" "od -b $FILE"

# BIG=1: peak memory of the streaming utilities over a 1 GiB input read from a pipe
# (the goal: under 32 MiB each).
if [ "${BIG:-0}" = 1 ]; then
    echo
    printf '%-22s %9s\n' "1 GiB stream" qvsh_KiB
    big() {
        name=$1
        shift
        kib=$( { i=0; while [ $i -lt 10 ]; do cat "$FILE"; i=$((i + 1)); done; head -c 25165824 "$FILE"; } |
               /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1)
        printf '%-22s %9s\n' "$name" "$kib"
    }
    big "cat" "$QVSH" cat
    big "cut -d' ' -f2,4" "$QVSH" cut "-d " -f2,4
    big "tr a-z A-Z" "$QVSH" tr a-z A-Z
    big "uniq" "$QVSH" uniq
    big "od -b" "$QVSH" od -b
fi
