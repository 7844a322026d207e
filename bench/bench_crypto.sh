#!/bin/sh
# Digest and cipher speed against "openssl speed" on one thread (16 KiB blocks), and
# CRC-32 against zlib's crc32. Prints MB/s of both sides and the ratio qvsh/peer
# (the goal is >= 0.8 for each).
#
# usage: bench/bench_crypto.sh [BENCH_CRYPTO_BINARY] [SECONDS]
#   the binary defaults to build/release/bench/bench_crypto (make build first).
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=${1:-$HERE/../build/release/bench/bench_crypto}
SECS=${2:-1}
[ -x "$BIN" ] || { echo "no bench_crypto at $BIN (build a release first)" >&2; exit 1; }
command -v openssl >/dev/null 2>&1 || { echo "openssl not installed" >&2; exit 1; }

ours=$("$BIN" "$SECS")

# "openssl speed" prints kB/s (1000 bytes) in its last line for the 16384-byte column.
peer() {
    openssl speed -seconds "$SECS" -bytes 16384 "$@" 2>/dev/null | tail -n 1 |
        awk '{ v = $NF; sub(/k$/, "", v); printf("%.1f\n", v / 1000) }'
}

# ROUNDS alternating runs of both sides; the best figure of each counts, so that other
# load on the machine weighs less.
ROUNDS=${ROUNDS:-3}
all=""
i=0
while [ $i -lt "$ROUNDS" ]; do
    all="$all
$("$BIN" "$SECS" 2>/dev/null)
peer-md5 $(peer md5)
peer-sm3 $(peer -evp sm3)
peer-rc4 $(peer -provider legacy -provider default -evp rc4)
peer-sm4-ecb $(peer -evp sm4-ecb)
peer-aes-256-ecb $(peer -evp aes-256-ecb)"
    i=$((i + 1))
done

echo "$all" | awk '
    NF == 2 { if (!($1 in v) || $2 > v[$1]) v[$1] = $2 }
    END {
        v["peer-crc32"] = v["zlib-crc32"]
        printf("%-12s %10s %10s %7s\n", "algorithm", "qvsh MB/s", "peer MB/s", "ratio")
        n = split("md5 sm3 crc32 rc4 sm4-ecb aes-256-ecb", order, " ")
        for (i = 1; i <= n; i++) {
            a = order[i]; p = v["peer-" a]
            printf("%-12s %10.1f %10.1f %7.2f\n", a, v[a], p, p > 0 ? v[a] / p : 0)
        }
        print "(the peer of crc32 is zlib, the others are openssl speed)"
    }'
