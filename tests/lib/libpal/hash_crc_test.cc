// CRC-16 of the platform hash functions.
#include <gtest/gtest.h>
#include <string.h>

#include "libpal/hash/hash.h"

// Checks hash_crc16 against fixed results, then feeds one text in two pieces with the first result
// as the second call's start value, and confirms that null data returns the running value.
TEST(HashCrc16, KnownVectors) {
    struct {
        const char *text;
        uint16_t want;
    } cases[] = {
        {"123456789", 0xE8FE},  // CRC-16/UMTS 0xFEE8, byte-swapped
        {"abc", 0xDBCA},
        {"", 0x0000},
    };
    for (auto &c : cases) EXPECT_EQ(hash_crc16(c.text, strlen(c.text), 0), c.want) << c.text;
}

TEST(HashCrc16, PiecesChain) {
    const char *s = "123456789";
    uint16_t crc = hash_crc16(s, 4, 0);
    crc = hash_crc16(s + 4, 5, crc);
    EXPECT_EQ(crc, 0xE8FE);
}

TEST(HashCrc16, NullDataKeepsRunningValue) { EXPECT_EQ(hash_crc16(nullptr, 3, 0x1234), 0x1234); }
