// Binary record packets: an 8-byte header (magic "bsv", flags, total length, record
// type), the payload, a CRC-8 trailer and an optional RC4 layer over everything after
// the magic and flags; the envelope (record type 5) that carries a record with the
// sending process's identity; and the identity tables.
#pragma once

#include <stdint.h>

struct bsv_value;

#define BSV_NET_HDR 8
#define BSV_NET_MAX 1472     // largest packet, header and trailer included
#define BSV_NET_MIN 16       // a receiver refuses shorter packets
#define BSV_ENV_HEAD 34      // fixed envelope fields behind the header
#define BSV_ENV_STR_MAX 1429 // host name and data together, so that a cut packet fits
#define BSV_NET_KEY_SIZE 16

// Flag bits.
#define BSV_NF_BE 0x1      // multi-byte fields are big-endian
#define BSV_NF_CRC 0x2     // CRC-8 trailer present
#define BSV_NF_CIPHER 0x4  // RC4 over bytes 4 to the end

// Writes magic, flags (CRC, and the cipher bit when it is on) and the type.
void bsv_net_hdr_init(void *pkt, int type);
// Writes the length, appends the CRC, ciphers; total length, or -1 when the packet
// with its CRC would exceed BSV_NET_MAX.
int bsv_net_finish(void *pkt, int payload_end);
void bsv_net_cipher(void *pkt, int len);  // RC4 over bytes 4 to the end, in place
void bsv_net_set_cipher(int on);           // process-wide; only ever turned on
int bsv_net_get_cipher(void);
// The packet key shared by senders and receivers (a built-in default until set).
void bsv_net_set_key(const uint8_t key[BSV_NET_KEY_SIZE]);
int bsv_net_set_key_hex(const char *hex);  // 32 hex digits; 0, or -1 (key unchanged)
void bsv_net_reset_key(void);              // back to the built-in default
// Checks and deciphers a received packet in place: its record type, or -1.
int bsv_parse_net_type(void *pkt, int len);

// An unpacked envelope; hostname and data point into the packet.
struct bsv_env {
    uint64_t sid;
    uint64_t bid;
    uint64_t stime;
    uint32_t ver_id;
    uint16_t app_id;
    uint8_t os_id;
    uint8_t arch_id;
    uint16_t type_id;
    const char *hostname;
    const uint8_t *data;
    int32_t data_len;
};

// Envelope packet carrying rec into buf (BSV_NET_MAX bytes): its length or -1. A
// type of 0 or below carries the log channel's type 1.
int bsv_net_pack_env(void *buf, int type, const void *rec, int len);
// The envelope of a checked packet: 0, or -1 when it is too short or its host name
// is not terminated before the trailer. schema: the envelope schema, or null.
int bsv_net_unpack_env(const void *pkt, int len, bsv_value *schema, bsv_env *out);

int bsv_app_name_2_id(const char *name);  // 0 for names not in the table
const char *bsv_app_id_2_name(const char *id_text);
const char *bsv_os_id_2_name(const char *id_text);
const char *bsv_arch_id_2_name(const char *id_text);
