// The program's version: one definition from which the text, the numeric form and the
// release date are made.
#pragma once

#define QVSH_VER_MAJOR 1
#define QVSH_VER_MINOR 0
#define QVSH_VER_PATCH 2
#define QVSH_VER_BUILD 0
#define QVSH_VER_DATE "2025-7-12"

#define QVSH_STR2_(x) #x
#define QVSH_STR_(x) QVSH_STR2_(x)
// "1.0.2.0"
#define QVSH_VER_TEXT \
    QVSH_STR_(QVSH_VER_MAJOR) "." QVSH_STR_(QVSH_VER_MINOR) "." QVSH_STR_(QVSH_VER_PATCH) "." QVSH_STR_(QVSH_VER_BUILD)
// One byte per component, most significant first: 1.0.2.0 is 0x01000200.
#define QVSH_VER_ID                                                                              \
    ((uint32_t)(QVSH_VER_MAJOR & 0xff) << 24 | (uint32_t)(QVSH_VER_MINOR & 0xff) << 16 |         \
     (uint32_t)(QVSH_VER_PATCH & 0xff) << 8 | (uint32_t)(QVSH_VER_BUILD & 0xff))
