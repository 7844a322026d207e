// Checksums of the platform library.
#pragma once

#include <stdint.h>

// CRC-16 with polynomial 0x8005, not reflected, no final XOR (CRC-16/UMTS), with the
// register kept byte-swapped: the result is the standard value with its two bytes
// exchanged ("123456789" gives 0xE8FE), and a running value is passed in the same form.
// Pieces chain by passing the previous result; the first piece starts from crc 0.
uint16_t hash_crc16(const void *data, uint64_t len, uint16_t crc);

// GUIDs: 16 bytes; the text form is "{%08X-%04X-%04X-%04X-%04X%04X%04X}" (38
// characters) of the first four bytes as one u32 and six u16 pairs in host order.
#define PL_GUID_MAX_STR 40
void guid_get_buf(void *buf, uint64_t len);                  // len must be 16
char *guid_fmt_str(const void *guid, char *out, uint64_t len);  // len >= PL_GUID_MAX_STR
char *guid_get_str(char *out, uint64_t len);
