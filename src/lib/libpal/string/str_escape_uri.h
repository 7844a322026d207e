// Percent-encoding of URL query values and its decoding.
#pragma once

#include <stdint.h>

// Encodes every byte of the query-argument set (controls and space, "#%&+;=?", 0x7F and
// bytes from 0x80 up) as "%XX". out is emptied first; -1 when the result does not fit.
int str_escape_url_args(const char *text, char *out, uint64_t size);
// The same encoding into a new text; null when out of memory.
char *str_escape_uri_alloc(const char *text);
// Decoding; size must be at least strlen(text) + 1. In URI mode a "?" (also "%3F") is
// written and ends the decoding; in argument mode it is an ordinary character.
int str_unescape_uri(const char *text, char *out, uint64_t size);
int str_unescape_url_args(const char *text, char *out, uint64_t size);
