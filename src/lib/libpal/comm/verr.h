// Status codes, error records and code-to-name tables.
#pragma once

#include <stdint.h>

#include "libpal/comm/verr_codes.h"

#define VERR_MSG_SIZE 4096

struct verr_info {
    const char *file;
    const char *func;
    uint32_t line;
    int32_t code;
    char msg[VERR_MSG_SIZE];
};

// One row of the status table: message text and code. The table ends with a
// row whose message is null.
struct verr_msg {
    const char *msg;
    int32_t code;
};

#define VERR_MSG_COUNT 259
extern const verr_msg verr_msg_table[VERR_MSG_COUNT + 1];

struct code_name {
    int32_t code;
    const char *name;
};

// Message text of a status code (never null; "Invalid error code" for an unused one).
const char *verr2str(int code);
int verr_2_posix(int code);
int os_verr_get(int eno);
void verr_set(verr_info *errp, const char *file, int line, const char *func, int code,
              const char *fmt, ...) __attribute__((format(printf, 6, 7)));
void verr_set_ext(verr_info *errp, const char *file, int line, const char *func, int code,
                  const char *extra, const char *fmt, ...) __attribute__((format(printf, 7, 8)));
const char *verr_get_str(const verr_info *errp);
void verr_copy(verr_info *dst, const verr_info *src);
char *os_errno_str_buf(int eno, char *buf, uint64_t len);
const char *os_last_errno_str(void);
const char *os_errno_str(int eno);
int verr_set_errno(int code);
int os_set_verr(int code);

const char *code_name_get(int code, const code_name *table, int count);
const char *code_name_bsearch(int code, const code_name *table, int count);
void code_name_sort(code_name *table, int count);
int code_name_set(int code, code_name *table, int count, const char *name);
int code_name_find(const char *name, const code_name *table, int count);
// The lookups answer a missing code with "unkown(%d)" in one process-wide buffer,
// overwritten by the next miss.

// Fills an error record with the caller's position.
#define VERR_SET(errp, code, ...) verr_set((errp), __FILE__, __LINE__, __func__, (code), __VA_ARGS__)
