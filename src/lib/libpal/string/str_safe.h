// Bounded strings (strict and truncating pairs), allocation wrappers and the
// growable string builder sbuf.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// Strict forms empty the destination on overflow, log and return 34 (errno 34);
// the truncating forms (suffix 2) keep what fits and return 0.
int str_safecopy_imp(char *dest, uint64_t size, const char *src, int strict);
int str_safecat_imp(char *dest, uint64_t size, const char *src, int strict);
int str_safecopy(char *dest, uint64_t size, const char *src);
int str_safecopy2(char *dest, uint64_t size, const char *src);
int str_safecat(char *dest, uint64_t size, const char *src);
int str_safecat2(char *dest, uint64_t size, const char *src);

int str_vsprintf_s_imp(char *dest, uint64_t size, const char *fmt, va_list args, int strict);
int str_sprintf_s(char *dest, uint64_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int str_vsprintf_s(char *dest, uint64_t size, const char *fmt, va_list args);
int str_sprintf_s2(char *dest, uint64_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int str_vsprintf_s2(char *dest, uint64_t size, const char *fmt, va_list args);
int strcat_vprintf(char *dest, uint64_t size, const char *fmt, va_list args, int strict);
int strcat_printf(char *dest, uint64_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int strcat_printf2(char *dest, uint64_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

uint64_t str_strlcpy(char *dest, const char *src, uint64_t size);
int str_safecat_chr(char *dest, uint64_t size, char c);
int str_add_chr_not_exist_tail(char *buf, uint64_t size, char c);
char *str_get_head(const char *text, char *buf, uint64_t blen);
// str_get_head cut before anything that may hold a secret (after "://", at "@" or
// "=", marked "***"): the form the overflow messages show.
char *str_get_head_hidden(const char *text, char *buf, uint64_t blen);

// Allocation wrappers whose failure is fatal (crit log).
void *safe_malloc(uint64_t size);
void *safe_calloc(uint64_t n, uint64_t size);
void *safe_realloc(void *block, uint64_t size);
char *safe_strdup(const char *text);
int safe_vasprintf(char **out, const char *fmt, va_list args);
int safe_asprintf(char **out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// String builder.
struct sbuf {
    char *text;
    uint64_t len;
    uint64_t cap;
};

sbuf *sbuf_new(void);
void sbuf_free(sbuf *sb);
int sbuf_append_n(sbuf *sb, const char *bytes, uint64_t n);
int sbuf_append(sbuf *sb, const char *text);
int sbuf_append_chr(sbuf *sb, char c);
int sbuf_append_chr_not_tail(sbuf *sb, char c);
int sbuf_vprintf(sbuf *sb, const char *fmt, va_list args);
int sbuf_printf(sbuf *sb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
char *sbuf_get(sbuf *sb);
void sbuf_reset(sbuf *sb);
void sbuf_chop(sbuf *sb);
void sbuf_del_tail(sbuf *sb, uint64_t n);
int sbuf_replace(sbuf *sb, const char *from, const char *to);
char *sbuf_detach(sbuf *sb);
char *sbuf_detach_str(sbuf *sb);
