// Digest and cipher speed: MD5, SM3, CRC-32, RC4, SM4-ECB and AES-256-ECB of the
// platform and cipher libraries over 16 KiB buffers, with zlib's crc32 beside the
// CRC-32. Prints one line per algorithm: "NAME MB_PER_S" (MB = 10^6 bytes), which
// bench_crypto.sh sets against "openssl speed".
//
// Usage: bench_crypto [SECONDS_PER_ALGORITHM]   (default 1)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

#include "libcrypt/libcrypt.h"
#include "libpal/hash/hash.h"
#include "libpal/hash/rc4.h"

static double now_s(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

enum { BUF = 16384 };
static uint8_t g_in[BUF], g_out[BUF];
uint32_t g_bench_sink;  // an external global keeps the results alive

typedef void (*bench_fn)(void *arg);

// Runs fn over one buffer until the time is up; MB/s.
static double measure(bench_fn fn, void *arg, double seconds) {
    fn(arg);  // warm-up
    uint64_t rounds = 0;
    double t0 = now_s(), t;
    do {
        for (int i = 0; i < 16; i++) fn(arg);
        rounds += 16;
        t = now_s();
    } while (t - t0 < seconds);
    return (double)rounds * (double)BUF / (t - t0) / 1e6;
}

static void run_md5(void *) {
    uint8_t d[MD5_DIGEST_SIZE];
    md5_hash(g_in, BUF, d);
    g_bench_sink ^= d[0];
}
static void run_sm3(void *) {
    uint8_t d[SM3_DIGEST_SIZE];
    sm3_hash(g_in, BUF, d);
    g_bench_sink ^= d[0];
}
static void run_crc32(void *) { g_bench_sink ^= hash_crc32(g_in, BUF, 0); }
static void run_zlib_crc32(void *) { g_bench_sink ^= (uint32_t)crc32(0, g_in, BUF); }
static void run_cipher(void *arg) {
    cipher_encrypt((cipher_ctx *)arg, g_in, g_out, BUF);
    g_bench_sink ^= g_out[0];
}
static void run_rc4(void *arg) {
    rc4_crypt((rc4_state *)arg, g_in, g_out, BUF);
    g_bench_sink ^= g_out[0];
}

int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 1.0;
    if (seconds <= 0) seconds = 1.0;
    for (int i = 0; i < BUF; i++) g_in[i] = (uint8_t)(i * 131 + 7);
    uint8_t key[32];
    for (int i = 0; i < 32; i++) key[i] = (uint8_t)(i * 17 + 3);

    printf("md5 %.1f\n", measure(run_md5, nullptr, seconds));
    printf("sm3 %.1f\n", measure(run_sm3, nullptr, seconds));
    printf("crc32 %.1f\n", measure(run_crc32, nullptr, seconds));
    printf("zlib-crc32 %.1f\n", measure(run_zlib_crc32, nullptr, seconds));
    rc4_state rc4;
    rc4_set_key(&rc4, key, 16);
    printf("rc4 %.1f\n", measure(run_rc4, &rc4, seconds));
    static const struct { int id; const char *name; } ciphers[] = {
        {CIPHER_SM4, "sm4-ecb"}, {CIPHER_AES_256_ECB, "aes-256-ecb"}, {0, nullptr}};
    for (int i = 0; ciphers[i].name; i++) {
        cipher_ctx *c = cipher_init(ciphers[i].id);
        if (!c || cipher_set_key(c, key) != 0) {
            fprintf(stderr, "%s: no cipher\n", ciphers[i].name);
            return 1;
        }
        printf("%s %.1f\n", ciphers[i].name, measure(run_cipher, c, seconds));
        cipher_exit(c);
    }
    return 0;
}
