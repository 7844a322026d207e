#!/bin/sh
# Start-up time: "qvsh -v" against "dash -c true" and "qvsh lua -e ''" against
# "lua5.4 -e ''", RUNS runs each, the two sides alternating in one run. Prints the
# milliseconds per start of each and both ratios qvsh/peer (the goal is <= 1.5).
#
# usage: bench/bench_startup.sh [QVSH_BINARY]   (default build/release/bin/qvsh)
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
QVSH=${1:-$HERE/../build/release/bin/qvsh}
RUNS=${RUNS:-100}
[ -x "$QVSH" ] || { echo "no qvsh binary at $QVSH (build a release first)" >&2; exit 1; }
for p in dash lua5.4; do
    command -v $p >/dev/null 2>&1 || { echo "$p not installed" >&2; exit 1; }
done

now_ns() { date +%s%N; }

# Total nanoseconds of RUNS starts of one command, in batches of 10 that alternate with
# the peer's batches, so that other load on the machine falls on both sides alike.
a_total=0 b_total=0 c_total=0 d_total=0
i=0
while [ $i -lt "$RUNS" ]; do
    t0=$(now_ns); for k in 1 2 3 4 5 6 7 8 9 10; do "$QVSH" -v >/dev/null; done
    t1=$(now_ns); for k in 1 2 3 4 5 6 7 8 9 10; do dash -c true; done
    t2=$(now_ns); for k in 1 2 3 4 5 6 7 8 9 10; do "$QVSH" lua -e '' >/dev/null 2>&1; done
    t3=$(now_ns); for k in 1 2 3 4 5 6 7 8 9 10; do lua5.4 -e ''; done
    t4=$(now_ns)
    a_total=$((a_total + t1 - t0)); b_total=$((b_total + t2 - t1))
    c_total=$((c_total + t3 - t2)); d_total=$((d_total + t4 - t3))
    i=$((i + 10))
done
awk -v a=$a_total -v b=$b_total -v c=$c_total -v d=$d_total -v n=$RUNS 'BEGIN {
    printf("qvsh -v          %6.2f ms   dash -c true   %6.2f ms   ratio %.2f\n", a / n / 1e6, b / n / 1e6, a / b)
    printf("qvsh lua -e %-4s %6.2f ms   lua5.4 -e %-4s %6.2f ms   ratio %.2f\n", "\047\047", c / n / 1e6, "\047\047", d / n / 1e6, c / d)
}'
