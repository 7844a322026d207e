#!/bin/sh
# Times qvsh's sed, grep, find, ls and du against the GNU tools on this machine and
# prints each pair's times and their ratio (qvsh / GNU; the goal is <= 1.0).
#
# usage: bench/bench_editors.sh [QVSH_BINARY] [WORKDIR] [FILE]
#   QVSH_BINARY defaults to build/release/bin/qvsh; a tree of 100,000 files is made in
#   WORKDIR (default /tmp/qv_bench_editors) when missing; FILE is the 100 MiB text of
#   the utilities benchmark (bench_utils.sh; default /tmp/qv_bench_utils.txt, made the
#   same way when missing). ROUNDS (default 3) runs of each side, alternating; the best
#   time counts. Both sides run with LC_ALL=C.
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
QVSH=${1:-$HERE/../build/release/bin/qvsh}
WORK=${2:-/tmp/qv_bench_editors}
TEXT=${3:-/tmp/qv_bench_utils.txt}
TREE=$WORK/tree
ROUNDS=${ROUNDS:-3}
export LC_ALL=C

if [ ! -x "$QVSH" ]; then
    echo "no qvsh binary at $QVSH (build a release first)" >&2
    exit 1
fi
mkdir -p "$WORK"

"$HERE/make_utils_text.sh" "$TEXT"

if [ ! -f "$TREE/.done" ]; then
    echo "making $TREE (100,000 files)" >&2
    rm -rf "$TREE"
    python3 - "$TREE" <<'EOF'
import os, sys
root = sys.argv[1]
n = 0
for a in range(10):
    for b in range(100):
        d = os.path.join(root, "d%02d" % a, "s%03d" % b)
        os.makedirs(d)
        for c in range(100):
            with open(os.path.join(d, "f%03d.txt" % c), "w") as f:
                f.write("x" * (n % 3000))
            n += 1
open(os.path.join(root, ".done"), "w").close()
EOF
fi

now_ns() { date +%s%N; }

# Milliseconds of one run with its output sent to FILE.
time_run() {
    out=$1
    shift
    t0=$(now_ns)
    "$@" > "$out" 2>/dev/null || true
    t1=$(now_ns)
    echo $(( (t1 - t0) / 1000000 ))
}

# pair NAME COMPARE -- QVSH_ARGS... -- GNU_COMMAND...
# COMPARE: "same" (outputs equal), "sorted" (equal once sorted), "lines" (the same
# number of lines, GNU's "total" lines left out: qvsh's long form has none).
pair() {
    name=$1
    cmpmode=$2
    shift 3
    qv=""
    while [ "$1" != "--" ]; do qv="$qv '$1'"; shift; done
    shift
    gnu=""
    for a in "$@"; do gnu="$gnu '$a'"; done
    best_q=""
    best_g=""
    i=0
    while [ $i -lt "$ROUNDS" ]; do
        q=$(eval time_run "$WORK/out.qv" "'$QVSH'" $qv)
        g=$(eval time_run "$WORK/out.gnu" $gnu)
        if [ -z "$best_q" ] || [ "$q" -lt "$best_q" ]; then best_q=$q; fi
        if [ -z "$best_g" ] || [ "$g" -lt "$best_g" ]; then best_g=$g; fi
        i=$((i + 1))
    done
    case $cmpmode in
        same) if cmp -s "$WORK/out.qv" "$WORK/out.gnu"; then same=yes; else same=NO; fi ;;
        sorted) if [ "$(sort "$WORK/out.qv" | md5sum)" = "$(sort "$WORK/out.gnu" | md5sum)" ]; then
                    same=yes; else same=NO; fi ;;
        lines) if [ "$(wc -l < "$WORK/out.qv")" = "$(grep -vc '^total ' "$WORK/out.gnu")" ]; then
                   same=lines; else same=NO; fi ;;
    esac
    [ "$best_g" -eq 0 ] && best_g=1
    ratio=$(awk -v a="$best_q" -v b="$best_g" 'BEGIN { printf "%.2f", a / b }')
    printf '| %-24s | %8s | %8s | %5s | %-6s |\n' "$name" "$best_q" "$best_g" "$ratio" "$same"
}

cat "$TEXT" > /dev/null
find "$TREE" > /dev/null

echo "| command                  | qvsh ms  | GNU ms   | ratio | output |"
echo "|--------------------------|----------|----------|-------|--------|"
pair "sed s/a/b/g" same -- sed s/a/b/g "$TEXT" -- sed s/a/b/g "$TEXT"
pair "sed -n \$p" same -- sed -n '$p' "$TEXT" -- sed -n '$p' "$TEXT"
pair "grep -c juliet" same -- grep -c juliet "$TEXT" -- grep -c juliet "$TEXT"
pair "grep -cE ab+c[0-9]" same -- grep -cE 'ab+c[0-9]' "$TEXT" -- grep -cE 'ab+c[0-9]' "$TEXT"
pair "grep -cE ta+il9[0-9]" same -- grep -cE 'ta+il9[0-9]' "$TEXT" -- grep -cE 'ta+il9[0-9]' "$TEXT"
pair "grep -ci JULIET" same -- grep -ci JULIET "$TEXT" -- grep -ci JULIET "$TEXT"
pair "find (100,000 files)" sorted -- find "$TREE" -- find "$TREE"
pair "ls -lR (100,000 files)" lines -- ls -lR "$TREE" -- ls -lR "$TREE"
pair "du -s (100,000 files)" same -- du -s "$TREE" -- du -s "$TREE"
rm -f "$WORK/out.qv" "$WORK/out.gnu"
