#!/bin/sh
# Makes the 100 MiB text of the utilities and editors benchmarks at FILE, unless a file
# of that size and beginning is there already: words from a small vocabulary, a number
# in field 2, some repeated lines, the same bytes at every run.
#
# usage: bench/make_utils_text.sh FILE
set -e
FILE=$1
SIZE=104857600
HEAD='golf '  # how the text begins
[ -n "$FILE" ] || { echo "usage: $0 FILE" >&2; exit 1; }
if [ ! -f "$FILE" ] || [ "$(wc -c < "$FILE")" -ne "$SIZE" ] || [ "$(head -c 5 "$FILE")" != "$HEAD" ]; then
    echo "making $FILE (100 MiB)" >&2
    awk 'BEGIN { split("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima", w, " ");
                 x = 12345;
                 for (;;) {
                     # exact in double precision: 69069 * 2^32 < 2^53
                     x = (x * 69069 + 1) % 4294967296;
                     n = int(x / 256);
                     line = sprintf("%s %d %s %s %s%d", w[n % 12 + 1], n % 100000, w[int(n / 12) % 12 + 1],
                                    w[int(n / 144) % 12 + 1], "tail", n % 977);
                     print line;
                     if (n % 7 == 0) print line } }' | head -c $SIZE > "$FILE"
fi
