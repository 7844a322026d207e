// Binary record packets: header, CRC-8 trailer, RC4 layer, envelopes and the
// identity tables.
#include "libbsv/bsv_net.h"

#include <stdlib.h>
#include <string.h>

#include "libbsv/bsv_value.h"
#include "liblog/liblog.h"
#include "libpal/comm/verr.h"
#include "libpal/hash/hash.h"
#include "libpal/hash/rc4.h"
#include "libpal/libpal.h"
#include "libpal/tframe/app.h"

// bsv_write_log ignores this tag, so the parse errors logged below do not become records
// themselves.
#define TAG "bsv"

// The built-in packet key; a configuration may replace it (log key "bsvlog_key").
static const uint8_t k_bsv_def_key[BSV_NET_KEY_SIZE] = {0x51, 0x56, 0x62, 0x73, 0x76, 0x2d, 0x6e, 0x65,
                                                        0x74, 0x2d, 0x6b, 0x65, 0x79, 0x2d, 0x30, 0x31};
// The key in use, for both directions. It starts out equal to the default, so packets can be
// handled before any key is set.
static uint8_t g_bsv_key[BSV_NET_KEY_SIZE] = {0x51, 0x56, 0x62, 0x73, 0x76, 0x2d, 0x6e, 0x65,
                                              0x74, 0x2d, 0x6b, 0x65, 0x79, 0x2d, 0x30, 0x31};
static int g_bsv_cipher;

static const code_name g_os_names[] = {
    {1, "windows"}, {2, "linux"}, {3, "macosx"}, {4, "iphone"}, {5, "freebsd"},
};
// The codes have gaps and are not row numbers.
static const code_name g_arch_names[] = {
    {1, "x86"},  {2, "x64"},          {10, "arm64"},       {12, "armv4tl"},
    {20, "mips"}, {24, "loongarch32"}, {25, "loongarch64"},
};
// The product family's other programs.
static const code_name g_app_names[] = {
    {1, "qvsrv"},  {2, "qvagent"}, {3, "qvmon"},   {4, "qvlogd"}, {5, "qvupd"},   {6, "qvcfg"},
    {7, "qvgate"}, {8, "qvproxy"}, {9, "qvstore"}, {10, "qvsync"}, {11, "qvview"},
};
// Works on true arrays only; on a pointer parameter the division would give a wrong count.
#define ROWS(t) ((int)(sizeof(t) / sizeof((t)[0])))

// be is any nonzero value, so callers pass the masked flag bit directly. 0x0102 is stored as 01 02
// when it is set, else as 02 01.
static void put16(uint8_t *p, uint16_t v, int be) {
    if (be) {
        p[0] = (uint8_t)(v >> 8), p[1] = (uint8_t)v;
    } else {
        p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8);
    }
}
static uint16_t get16(const uint8_t *p, int be) {
    return be ? (uint16_t)(p[0] << 8 | p[1]) : (uint16_t)(p[1] << 8 | p[0]);
}
static void put_le(uint8_t *p, uint64_t v, int n) {
    for (int i = 0; i < n; i++) p[i] = (uint8_t)(v >> (8 * i));
}

void bsv_net_set_cipher(int on) {
    // One-way: zero is ignored, so once the cipher is on, this call cannot turn it off.
    if (on) __atomic_store_n(&g_bsv_cipher, 1, __ATOMIC_RELEASE);
}
int bsv_net_get_cipher(void) { return __atomic_load_n(&g_bsv_cipher, __ATOMIC_ACQUIRE); }

void bsv_net_set_key(const uint8_t key[BSV_NET_KEY_SIZE]) { memcpy(g_bsv_key, key, BSV_NET_KEY_SIZE); }
void bsv_net_reset_key(void) { memcpy(g_bsv_key, k_bsv_def_key, BSV_NET_KEY_SIZE); }

static int hex_val(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int bsv_net_set_key_hex(const char *hex) {
    if (!hex || strlen(hex) != 2 * BSV_NET_KEY_SIZE) return -1;
    // Decoded into a local copy first, so that a bad digit halfway through leaves the key in use
    // untouched.
    uint8_t key[BSV_NET_KEY_SIZE];
    for (int i = 0; i < BSV_NET_KEY_SIZE; i++) {
        int hi = hex_val((unsigned char)hex[2 * i]), lo = hex_val((unsigned char)hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return -1;
        key[i] = (uint8_t)(hi << 4 | lo);
    }
    bsv_net_set_key(key);
    return 0;
}

void bsv_net_hdr_init(void *pkt, int type) {
    uint8_t *p = (uint8_t *)pkt;
    p[0] = 'b', p[1] = 's', p[2] = 'v';
    // The cipher setting is sampled once, here. bsv_net_finish goes by this flag and not by the
    // global, so a switch in between cannot make header and contents disagree. Bytes 4 and 5, the
    // length, stay unset until then.
    p[3] = (uint8_t)(BSV_NF_CRC | (bsv_net_get_cipher() ? BSV_NF_CIPHER : 0));
    put16(p + 6, (uint16_t)type, 0);
}

// Bytes 0 to 3 stay in clear because the receiver needs the flags to know whether to decipher. RC4
// is its own inverse, so this one function serves both directions, and keying afresh for each
// packet lets packets be lost or reordered.
void bsv_net_cipher(void *pkt, int len) {
    if (len <= 4) return;
    rc4_state st;
    rc4_set_key(&st, g_bsv_key, BSV_NET_KEY_SIZE);
    rc4_crypt(&st, (uint8_t *)pkt + 4, (uint8_t *)pkt + 4, (uint64_t)(len - 4));
}

int bsv_net_finish(void *pkt, int payload_end) {
    uint8_t *p = (uint8_t *)pkt;
    int crc = (p[3] & BSV_NF_CRC) ? 1 : 0;
    int total = payload_end + crc;
    if (payload_end < BSV_NET_HDR || total > BSV_NET_MAX) return -1;
    put16(p + 4, (uint16_t)total, p[3] & BSV_NF_BE);
    // The order matters: the CRC covers the flags and the length, so both must be final, and the
    // cipher then covers the CRC too. With payload_end = 100, total is 101 and the CRC of the 97
    // bytes 3 to 99 lands in byte 100.
    if (crc) p[payload_end] = hash_crc8(p + 3, (uint64_t)(payload_end - 3), 0);
    if (p[3] & BSV_NF_CIPHER) bsv_net_cipher(p, total);
    return total;
}

int bsv_parse_net_type(void *pkt, int len) {
    uint8_t *p = (uint8_t *)pkt;
    if (!p || len < BSV_NET_MIN) {
        LOG_DBG(TAG, "len=%d error: len<16 \n", len);
        return -1;
    }
    if (p[0] != 'b' || p[1] != 's' || p[2] != 'v') {
        LOG_DBG(TAG, "magic 0x%x-0x%x-0x%x error\n", p[0], p[1], p[2]);
        return -1;
    }
    int flags = p[3];
    // The upper four flag bits are the version; only 0 is accepted.
    if ((flags >> 4) != 0) {
        LOG_DBG(TAG, "ver=%d not supportd\n", flags >> 4);
        return -1;
    }
    // Deciphers the caller's buffer in place and leaves the flag set, so a ciphered packet must be
    // parsed only once: a second call would scramble it again.
    if (flags & BSV_NF_CIPHER) bsv_net_cipher(p, len);
    // Same span as in bsv_net_finish: the payload ends at len - 1, so len - 4 bytes are counted
    // from byte 3.
    if ((flags & BSV_NF_CRC) && hash_crc8(p + 3, (uint64_t)(len - 4), 0) != p[len - 1]) {
        LOG_DBG(TAG, "crc check failed\n");
        return -1;
    }
    int be = flags & BSV_NF_BE;
    int dlen = get16(p + 4, be);
    if (dlen != len) {
        LOG_DBG(TAG, "len=%d dlen=%d endian=%d error: len!=dlen\n", len, dlen, be);
        return -1;
    }
    return get16(p + 6, be);
}

// The application id of this program, looked up once it is found.
static uint16_t app_id_get(void) {
    // An unknown name yields 0, which is also the "not looked up" state, so the lookup is then
    // repeated on each call.
    if (g_app.app_id == 0 && g_app.app_name) g_app.app_id = (uint16_t)bsv_app_name_2_id(g_app.app_name);
    return g_app.app_id;
}

// buf needs room for BSV_NET_MAX bytes. The numbers are written little-endian, in keeping with the
// header, which never sets the big-endian flag here.
int bsv_net_pack_env(void *buf, int type, const void *rec, int len) {
    if (!buf || (len > 0 && !rec) || len < 0) return -1;
    uint8_t *p = (uint8_t *)buf;
    bsv_net_hdr_init(p, BSV_TYPE_ENV);
    uint8_t *e = p + BSV_NET_HDR;
    put_le(e, pl_sys_id(), 8);
    put_le(e + 8, g_app.boot_time, 8);
    put_le(e + 16, g_app.start_time, 8);
    put_le(e + 24, g_app.ver_id, 4);
    put_le(e + 28, app_id_get(), 2);
    e[30] = g_app.os_id;
    e[31] = g_app.arch_id;
    put_le(e + 32, (uint16_t)(type > 0 ? type : BSV_TYPE_LOG), 2);
    int pos = BSV_NET_HDR + BSV_ENV_HEAD;
    size_t hlen = strnlen(g_app.host_name, sizeof g_app.host_name - 1);
    memcpy(p + pos, g_app.host_name, hlen);
    p[pos + hlen] = 0;
    pos += (int)hlen + 1;
    // Host name and data share one limit, so a longer host name leaves less for the record: "web1"
    // takes 5 bytes of it with its NUL.
    int room = BSV_ENV_STR_MAX - (int)(hlen + 1);
    if (len > room) {
        // Cut to fit; the cut data ends in a NUL so its last string stays terminated.
        memcpy(p + pos, rec, (size_t)room);
        pos += room;
        if (room > 0) p[pos - 1] = 0;
    } else {
        if (len) memcpy(p + pos, rec, (size_t)len);
        pos += len;
    }
    // Must come last, as it checksums and possibly ciphers everything written so far.
    return bsv_net_finish(p, pos);
}

// Expects a packet that bsv_parse_net_type has accepted, since that call deciphers it; nothing is
// deciphered or checksummed here. The host name and data in out point into pkt.
int bsv_net_unpack_env(const void *pkt, int len, bsv_value *schema, bsv_env *out) {
    const uint8_t *p = (const uint8_t *)pkt;
    if (!p || !out) return -1;
    int crc = len >= 4 && (p[3] & BSV_NF_CRC) ? 1 : 0;
    int end = len - crc;  // first byte after the payload
    // The extra byte is the NUL of an empty host name, the least that can follow the fixed head.
    if (end < BSV_NET_HDR + BSV_ENV_HEAD + 1) return -1;
    const uint8_t *e = p + BSV_NET_HDR;
    uint64_t plen = (uint64_t)(end - BSV_NET_HDR);
    bsv_value *v = schema ? schema : bsv_type_open_value(BSV_TYPE_ENV);
    if (!v) return -1;
    out->sid = bsv_value_get(v, e, plen, 0);
    out->bid = bsv_value_get(v, e, plen, 1);
    out->stime = bsv_value_get(v, e, plen, 2);
    out->ver_id = (uint32_t)bsv_value_get(v, e, plen, 3);
    out->app_id = (uint16_t)bsv_value_get(v, e, plen, 4);
    out->os_id = (uint8_t)bsv_value_get(v, e, plen, 5);
    out->arch_id = (uint8_t)bsv_value_get(v, e, plen, 6);
    out->type_id = (uint16_t)bsv_value_get(v, e, plen, 7);
    if (!schema) bsv_value_exit(v);
    const uint8_t *host = e + BSV_ENV_HEAD;
    // The search stops at the payload's end, so the CRC byte is not taken for the terminator. When
    // it fails, the number fields of out are already overwritten.
    const uint8_t *nul = (const uint8_t *)memchr(host, 0, (size_t)(p + end - host));
    if (!nul) return -1;
    out->hostname = (const char *)host;
    out->data = nul + 1;
    out->data_len = (int32_t)(p + end - out->data);
    return 0;
}

int bsv_app_name_2_id(const char *name) {
    if (!name) return 0;
    int code = code_name_find(name, g_app_names, ROWS(g_app_names));
    // 0 stands for unknown, for a null name as well as for one not in the table.
    return code < 0 ? 0 : code;
}

static const char *id_text_name(const char *id_text, const code_name *t, int n) {
    // Null and non-numeric text both become id 0, which has no row in any of the three tables.
    return code_name_get(id_text ? atoi(id_text) : 0, t, n);
}
const char *bsv_app_id_2_name(const char *id_text) { return id_text_name(id_text, g_app_names, ROWS(g_app_names)); }
const char *bsv_os_id_2_name(const char *id_text) { return id_text_name(id_text, g_os_names, ROWS(g_os_names)); }
const char *bsv_arch_id_2_name(const char *id_text) {
    return id_text_name(id_text, g_arch_names, ROWS(g_arch_names));
}
