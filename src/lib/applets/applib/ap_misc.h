// Applet support library: the config-line tokenizer, the account files with identity
// switching, Unicode widths and printable texts, size texts, escapes, linked lists,
// the inode table and the cache of user and group names.
//
// Caches here hold blocks of the pool "applib"; they are forgotten (not freed) when
// the pool is destroyed, so a later run starts them afresh.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "applets/applib/applib.h"

struct qvfile_stream;

/* ---- config lines ---- */

struct parser_t {
    qvfile_stream *fp;
    char *line;
    size_t line_alloc;
    char *nline;  // continuation lines
    size_t nline_alloc;
    int lineno;   // every physical line read
};

#define PARSE_COLLAPSE 0x00010000     // runs of delimiters count as one
#define PARSE_TRIM 0x00020000         // delimiters trimmed at the start (and after a greedy token)
#define PARSE_GREEDY 0x00040000       // the last token takes the rest of the line
#define PARSE_MIN_DIE 0x00100000      // too few tokens end the applet
#define PARSE_EOL_COMMENTS 0x00400000 // the comment character also ends a token
#define PARSE_ALT_COMMENTS 0x00800000 // the first delimiter is a second comment character
#define PARSE_WS_COMMENTS 0x01000000  // white space may precede a comment character
#define PARSE_NORMAL (PARSE_COLLAPSE | PARSE_TRIM | PARSE_GREEDY | PARSE_EOL_COMMENTS)

parser_t *config_open2(const char *path, qvfile_stream *(*opener)(const char *path));
parser_t *config_open(const char *path);  // through fopen_or_warn_stdin
void config_close(parser_t *parser);
// flags: bits 0..7 the maximum tokens, 8..15 the minimum, then PARSE_*; delims: the
// comment character, then the delimiters. The number of tokens, 0 at end of input.
int config_read(parser_t *parser, char **tokens, unsigned flags, const char *delims);
#define config_read_flags(max, min, flags) ((unsigned)(max) | ((unsigned)(min) << 8) | (flags))

/* ---- accounts ---- */

extern const char *ap_passwd_file;  // "/etc/passwd"
extern const char *ap_group_file;   // "/etc/group"

struct passwd *ap_getpwnam(const char *name);
struct passwd *ap_getpwuid(uid_t uid);
struct group *ap_getgrnam(const char *name);
struct group *ap_getgrgid(gid_t gid);
// 0 (with *result null when there is no entry) or ERANGE when buf is too small.
int ap_getpwnam_r(const char *name, struct passwd *pwd, char *buf, size_t buflen, struct passwd **result);
struct passwd *ap_getpwent(void);
void ap_setpwent(void);
void ap_endpwent(void);
void ap_endgrent(void);
// The primary group first, then every group listing user with another gid; the count,
// or -1 when *ngroups is too small (*ngroups receives the count needed).
int ap_getgrouplist(const char *user, gid_t group, gid_t *groups, int *ngroups);
int ap_initgroups(const char *user, gid_t group);

struct passwd *xgetpwnam(const char *name);
struct group *xgetgrnam(const char *name);
struct passwd *xgetpwuid(uid_t uid);
struct group *xgetgrgid(gid_t gid);
uid_t xuname2uid(const char *name);
gid_t xgroup2gid(const char *name);
char *xuid2uname(uid_t uid);
char *xgid2group(gid_t gid);
char *uid2uname(uid_t uid);  // null without an entry
char *gid2group(gid_t gid);
char *uid2uname_utoa(uid_t uid);  // the decimal id without an entry
char *gid2group_utoa(gid_t gid);
void change_identity(const struct passwd *pw);
const char *get_cached_username(uid_t uid);
const char *get_cached_groupname(gid_t gid);
void clear_username_cache(void);

/* ---- Unicode (UTF-8) ---- */

struct uni_stat_t {
    size_t byte_count;
    size_t unicode_count;
    size_t unicode_width;
};

int ap_wcwidth(uint32_t c);  // -1, 0, 1 or 2
size_t unicode_strlen(const char *string);
size_t unicode_strwidth(const char *string);
#define UNI_FLAG_PAD 1
char *unicode_conv_to_printable2(uni_stat_t *stats, const char *src, unsigned width, int flags);
char *unicode_conv_to_printable(uni_stat_t *stats, const char *src);
char *unicode_conv_to_printable_maxwidth(uni_stat_t *stats, const char *src, unsigned maxwidth);
char *unicode_conv_to_printable_fixedwidth(const char *src, unsigned width);
const char *printable_string2(uni_stat_t *stats, const char *str);
const char *printable_string(const char *str);
// One code point: bytes written (1..4); bytes read, or -1 for an invalid sequence.
int ap_utf8_encode(char *buf, uint32_t c);
int ap_utf8_decode(const char *s, uint32_t *c);
size_t ap_wcrtomb(char *s, uint32_t wc, void *ps);
size_t ap_wcstombs(char *dest, const uint32_t *src, size_t n);
size_t ap_mbstowcs(uint32_t *dest, const char *src, size_t n);  // (size_t)-1 when invalid
int ap_iswspace(uint32_t wc);
int ap_iswalnum(uint32_t wc);

/* ---- sizes, escapes ---- */

// Text in the auto-string ring.
const char *make_human_readable_str(unsigned long long val, unsigned long block_size,
                                    unsigned long display_unit);
// 5 or 4 columns (no NUL) with a unit letter from scale (its first entry: none);
// the end of the columns.
char *smart_ulltoa5(unsigned long long ul, char buf[5], const char *scale);
char *smart_ulltoa4(unsigned long long ul, char buf[4], const char *scale);
// *ptr is behind a backslash; it is moved past the sequence.
char ap_process_escape_sequence(const char **ptr);
char *strcpy_and_process_escape_sequences(char *dst, const char *src);

/* ---- linked lists (nodes from the pool) ---- */

struct llist_t {
    llist_t *link;
    char *data;
};

void llist_add_to(llist_t **old_head, void *data);
void llist_add_to_end(llist_t **list_head, void *data);
void *llist_pop(llist_t **elm);
void llist_free(llist_t *elm, void (*freeit)(void *data));
llist_t *llist_find_str(llist_t *first, const char *str);

/* ---- inode table, directories ---- */

char *is_in_ino_dev_hashtable(const struct stat *st);
void add_to_ino_dev_hashtable(const struct stat *st, const char *name);
void reset_ino_dev_hashtable(void);
int is_directory(const char *name, int follow_links);
