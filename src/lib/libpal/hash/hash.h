// Checksums of the platform library.
#pragma once

#include <stdint.h>

// CRC-16 with polynomial 0x8005, not reflected, no final XOR (CRC-16/UMTS), with the
// register kept byte-swapped: the result is the standard value with its two bytes
// exchanged ("123456789" gives 0xE8FE), and a running value is passed in the same form.
// Pieces chain by passing the previous result; the first piece starts from crc 0.
uint16_t hash_crc16(const void *data, uint64_t len, uint16_t crc);
