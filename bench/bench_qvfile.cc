// Stream copy speed: a 256 MiB text file copied through qvfread/qvfwrite and line by
// line through qvfgets, each against the system library's stdio (fread/fwrite and
// fgets/fputs). Prints both times and the ratio qvfile / stdio (lower is better).
//
// Usage: bench_qvfile [MiB]   (the files live in $TMPDIR, default /tmp)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "libpal/libpal.h"
#include "libpal/vfile/qvfile.h"

// Generates an input file, copies it with four routines and times them. Two routines use stdio and
// two use qvfile, so that main can print the time ratio of each matching pair. best runs a routine
// three times and keeps the shortest time, where a negative value stands for failure. The sums
// from file_sum then decide whether the copies count. A failed run or a sum that differs from the
// input's marks the line and makes the exit status 1.
static double now_s(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Lines of 0..159 printable bytes, deterministic.
static int make_input(const char *path, uint64_t size) {
    FILE *fp = fopen(path, "wb");
    if (!fp) return -1;
    static char block[1 << 20];
    // The fixed non-zero seed gives the same bytes on each run; a zero seed would stay zero
    // through the shifts and xors.
    uint64_t seed = 88172645463325252ull, written = 0;
    while (written < size) {
        size_t n = 0;
        // A line takes at most 159 bytes and its newline, so starting one with more than 200 bytes
        // free cannot overrun the block.
        while (n < sizeof block - 200) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            size_t len = (size_t)(seed % 160);
            // The remainder modulo 90 keeps the bytes between '!' (33) and 'z' (122), so no
            // newline or NUL falls inside a line.
            for (size_t i = 0; i < len; i++) block[n++] = (char)('!' + (seed >> (i % 56)) % 90);
            block[n++] = '\n';
        }
        // The last block is cut to reach exactly size, so the file may end in the middle of a
        // line.
        if (n > size - written) n = (size_t)(size - written);
        if (fwrite(block, 1, n, fp) != n) break;
        written += n;
    }
    return fclose(fp) == 0 && written == size ? 0 : -1;
}

// Samples every 61st byte of a chunk and mixes in the chunk's length, so the sum depends on the
// file size too. Returns 0 when the file cannot be opened.
static uint64_t file_sum(const char *path) {
    FILE *fp = fopen(path, "rb");
    if (!fp) return 0;
    static unsigned char b[1 << 20];
    uint64_t h = 1469598103934665603ull;
    size_t n;
    while ((n = fread(b, 1, sizeof b, fp)) > 0)
        for (size_t i = 0; i < n; i += 61) h = (h ^ b[i] ^ n) * 1099511628211ull;
    fclose(fp);
    return h;
}

// Far above the longest generated line of 160 bytes, so the line copies get whole lines from one
// call.
#define CHUNK 65536

// The time covers opening and closing as well, so output still buffered at the end is paid for
// inside the measurement.
static double stdio_block(const char *src, const char *dst) {
    static char buf[CHUNK];
    double t = now_s();
    FILE *in = fopen(src, "rb"), *out = fopen(dst, "wb");
    if (!in || !out) return -1;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
    fclose(in);
    if (fclose(out) != 0) return -1;
    return now_s() - t;
}

static double qv_block(const char *src, const char *dst) {
    static char buf[CHUNK];
    double t = now_s();
    qvfile_stream *in = qvfopen(src, "rb"), *out = qvfopen(dst, "wb");
    if (!in || !out) return -1;
    int64_t n;
    while ((n = qvfread(buf, 1, sizeof buf, in)) > 0) qvfwrite(buf, 1, (uint64_t)n, out);
    qvfclose(in);
    if (qvfclose(out) != 0) return -1;
    return now_s() - t;
}

static double stdio_lines(const char *src, const char *dst) {
    static char line[CHUNK];
    double t = now_s();
    FILE *in = fopen(src, "rb"), *out = fopen(dst, "wb");
    if (!in || !out) return -1;
    while (fgets(line, sizeof line, in)) fputs(line, out);
    fclose(in);
    if (fclose(out) != 0) return -1;
    return now_s() - t;
}

static double qv_lines(const char *src, const char *dst) {
    static char line[CHUNK];
    double t = now_s();
    qvfile_stream *in = qvfopen(src, "rb"), *out = qvfopen(dst, "wb");
    if (!in || !out) return -1;
    while (qvfgets(line, sizeof line, in)) qvfputs(line, out);
    qvfclose(in);
    if (qvfclose(out) != 0) return -1;
    return now_s() - t;
}

// The minimum is the run least disturbed by other load. One failed run makes the whole result -1.
static double best(double (*fn)(const char *, const char *), const char *src, const char *dst) {
    double b = -1;
    for (int i = 0; i < 3; i++) {
        double t = fn(src, dst);
        if (t < 0) return -1;
        if (b < 0 || t < b) b = t;
    }
    return b;
}

int main(int argc, char **argv) {
    uint64_t mib = argc > 1 ? strtoull(argv[1], nullptr, 10) : 256;
    // strtoull yields 0 for text that is not a number, which selects the default size here.
    if (!mib) mib = 256;
    pl_init();
    qvfile_init();
    qvfile_set_rw_bsize(2 << 20);  // the application's block size
    const char *tmp = getenv("TMPDIR");
    if (!tmp || !*tmp) tmp = "/tmp";
    char src[4096], dst1[4096], dst2[4096];
    snprintf(src, sizeof src, "%s/bench_qvfile_%d.in", tmp, (int)getpid());
    snprintf(dst1, sizeof dst1, "%s/bench_qvfile_%d.stdio", tmp, (int)getpid());
    snprintf(dst2, sizeof dst2, "%s/bench_qvfile_%d.qv", tmp, (int)getpid());
    if (make_input(src, mib << 20) != 0) {
        fprintf(stderr, "cannot make %s\n", src);
        return 1;
    }
    uint64_t want = file_sum(src);
    int rc = 0;
    struct {
        const char *name;
        double (*stdio_fn)(const char *, const char *);
        double (*qv_fn)(const char *, const char *);
    } runs[] = {{"block copy (64 KiB reads/writes)", stdio_block, qv_block},
                {"line copy (gets/puts)", stdio_lines, qv_lines}};
    printf("input: %llu MiB in %s\n", (unsigned long long)mib, tmp);
    for (auto &r : runs) {
        double ts = best(r.stdio_fn, src, dst1);
        double tq = best(r.qv_fn, src, dst2);
        // The time checks come first, so the files are summed only after successful runs. Each run
        // truncates its target, so the sums describe the last of the three.
        int ok = ts >= 0 && tq >= 0 && file_sum(dst1) == want && file_sum(dst2) == want;
        printf("%-34s stdio %.3f s  qvfile %.3f s  ratio %.3f%s\n", r.name, ts, tq,
               ts > 0 ? tq / ts : 0.0, ok ? "" : "  (COPY MISMATCH)");
        if (!ok) rc = 1;
    }
    unlink(src);
    unlink(dst1);
    unlink(dst2);
    qvfile_exit();
    return rc;
}
