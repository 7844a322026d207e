// Shared helpers of the hash functions.
#pragma once

#include <stdint.h>

#define HASH_FILE_PIECE (2u << 20)

typedef void (*hash_piece_fn)(void *arg, const void *data, uint64_t len);

// Reads the file through the OS file objects in 2 MiB pieces and hands each to fn,
// until a read returns less than a whole piece: 0, or -1 when the file cannot be
// opened, the buffer cannot be allocated or a read fails.
int hash_file_pieces(const char *path, hash_piece_fn fn, void *arg);

// Context texts: the words, then the bytes, as lower-case hex numbers joined by ",".
int hash_ctx_text_save(const uint32_t *words, int nwords, const uint8_t *bytes, int nbytes,
                       char *out, uint64_t size);
// 0 with every item stored, or -1 (nothing stored) when the text has another number of
// items or an item is not a hex number of its field's width.
int hash_ctx_text_load(const char *text, uint32_t *words, int nwords, uint8_t *bytes, int nbytes);
