// Size texts, backslash escapes, linked lists, the inode table that finds hard links
// and directory loops, and the directory test.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "applets/applib/ap_misc.h"
#include "applets/applib/ap_xfuncs.h"

/* ---- sizes ---- */

const char *make_human_readable_str(unsigned long long val, unsigned long block_size,
                                    unsigned long display_unit) {
    static const char units[] = "KMGTPEZY";
    // Zero gives a literal, while the other results sit in the auto string ring and live only
    // until four more texts are stored.
    if (val == 0) return "0";
    if (block_size > 1) val *= block_size;
    // Half a unit is added first so the division rounds to nearest: 1536 in units of 1024 gives
    // (1536 + 512) / 1024 = 2, without a letter.
    if (display_unit) {
        val += display_unit / 2;
        val /= display_unit;
        return auto_string(xasprintf("%llu", val));
    }
    unsigned frac = 0;
    int unit = -1;
    // sizeof counts the NUL, so unit stops at index 7, the last letter. frac keeps the rounded
    // tenths of the latest division: 1536 leaves 512, (5120 + 512) / 1024 = 5, and the text is
    // "1.5K".
    while (val >= 1024 && unit < (int)sizeof units - 2) {
        frac = (unsigned)(((val % 1024) * 10 + 512) / 1024);
        val /= 1024;
        unit++;
    }
    // A rounding carry stays in the number.
    if (frac >= 10) {
        // For 2047 the remainder 1023 gives 10 tenths, which is no single digit, so 1 becomes 2
        // and the text is "2.0K".
        val++;
        frac = 0;
    }
    if (unit < 0) return auto_string(xasprintf("%llu", val));
    // Block size 0 asks for whole units: the tenths are rounded into the number, and 1536 prints
    // as "2K".
    if (block_size == 0) {
        if (frac >= 5) val++;
        return auto_string(xasprintf("%llu%c", val, units[unit]));
    }
    return auto_string(xasprintf("%llu.%u%c", val, frac, units[unit]));
}

// Right-aligned number in cols columns, the last one a unit letter when it does not fit.
static char *smart_ulltoa(unsigned long long ul, char *buf, int cols, const char *scale) {
    char tmp[32];
    // The width pads a short number to exactly cols characters, so another length means it does
    // not fit. buf gets no NUL; the returned pointer is its end.
    int n = snprintf(tmp, sizeof tmp, "%*llu", cols, ul);
    if (n == cols) {
        memcpy(buf, tmp, (size_t)cols);
        return buf + cols;
    }
    int idx = 0;
    unsigned long long limit = 1;
    for (int i = 1; i < cols; i++) limit *= 10;  // cols - 1 digits remain
    // With 5 columns the limit is 10000: 123456 becomes (123456 + 512) / 1024 = 121, written as "
    // 121" plus scale[1]. The look at the next letter keeps idx inside the scale text.
    while (ul >= limit && scale[idx + 1]) {
        ul = (ul + 512) / 1024;
        idx++;
    }
    snprintf(tmp, sizeof tmp, "%*llu%c", cols - 1, ul, scale[idx]);
    memcpy(buf, tmp, (size_t)cols);
    return buf + cols;
}

char *smart_ulltoa5(unsigned long long ul, char buf[5], const char *scale) { return smart_ulltoa(ul, buf, 5, scale); }
char *smart_ulltoa4(unsigned long long ul, char buf[4], const char *scale) { return smart_ulltoa(ul, buf, 4, scale); }

/* ---- escapes ---- */

static int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = (unsigned char)(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The cursor must stand just behind the backslash. It moves past whatever was decoded; otherwise
// it stays, the backslash is the result, and the caller copies the next character as plain text.
char ap_process_escape_sequence(const char **ptr) {
    static const char names[] = "abefnrtv\\";
    static const char codes[] = "\a\b\033\f\n\r\t\v\\";
    const char *q = *ptr;
    if (*q == 'x') {
        int v = 0, n = 0;
        while (n < 2 && hex_digit((unsigned char)q[1 + n]) >= 0) {
            v = v * 16 + hex_digit((unsigned char)q[1 + n]);
            n++;
        }
        if (n == 0) return '\\';  // the cursor stays on the "x"
        *ptr = q + 1 + n;
        return (char)v;
    }
    if (*q >= '0' && *q <= '7') {
        int v = 0, n = 0;
        while (n < 3 && q[n] >= '0' && q[n] <= '7') {
            int next = v * 8 + (q[n] - '0');
            // A further digit counts only while the value fits a byte: "777" gives 63 from two
            // digits and leaves the last 7 as text.
            if (next > 255) break;
            v = next;
            n++;
        }
        *ptr = q + n;
        return (char)v;
    }
    // strchr also finds the terminating NUL, so without this test a trailing backslash would move
    // the cursor past the end of the string.
    if (*q) {
        const char *hit = strchr(names, *q);
        if (hit) {
            *ptr = q + 1;
            return codes[hit - names];
        }
    }
    return '\\';  // any other character stays where it is
}

// An escape consumes at least its backslash and writes one byte, so dst needs no more room than
// src. The result points at the final NUL and gives the true length even when an escape produced a
// zero byte.
char *strcpy_and_process_escape_sequences(char *dst, const char *src) {
    while (*src) {
        if (*src == '\\') {
            src++;
            *dst++ = ap_process_escape_sequence(&src);
        } else {
            *dst++ = *src++;
        }
    }
    *dst = '\0';
    return dst;
}

/* ---- linked lists ---- */

void llist_add_to(llist_t **old_head, void *data) {
    llist_t *n = (llist_t *)xmalloc(sizeof *n);
    n->link = *old_head;
    n->data = (char *)data;
    *old_head = n;
}

void llist_add_to_end(llist_t **list_head, void *data) {
    while (*list_head) list_head = &(*list_head)->link;
    llist_t *n = (llist_t *)xzalloc(sizeof *n);
    n->data = (char *)data;
    *list_head = n;
}

// Frees the node but not its data, which passes to the caller. Null means an empty list or a node
// that held null.
void *llist_pop(llist_t **head) {
    llist_t *n = *head;
    if (!n) return nullptr;
    void *data = n->data;
    *head = n->link;
    ap_free(n);
    return data;
}

void llist_free(llist_t *elm, void (*freeit)(void *data)) {
    while (elm) {
        llist_t *next = elm->link;
        if (freeit) freeit(elm->data);
        ap_free(elm);
        elm = next;
    }
}

llist_t *llist_find_str(llist_t *first, const char *str) {
    for (; first; first = first->link)
        if (first->data && strcmp(first->data, str) == 0) break;
    return first;
}

/* ---- inode table ---- */

#define INO_BUCKETS 311

struct ino_dev_ent {
    ino_dev_ent *next;
    uint64_t ino;
    uint64_t dev;
    uint8_t isdir;
    // The name runs on past the struct; this one byte already pays for its NUL, so an entry takes
    // sizeof plus strlen.
    char name[1];
};

static ino_dev_ent **g_ino_table;

static void ino_forget(void) { g_ino_table = nullptr; }

// The name returned lies inside the entry, so it is valid only until the table is reset or the
// pool goes.
char *is_in_ino_dev_hashtable(const struct stat *st) {
    if (!g_ino_table) return nullptr;
    uint8_t isdir = S_ISDIR(st->st_mode) ? 1 : 0;
    for (ino_dev_ent *e = g_ino_table[st->st_ino % INO_BUCKETS]; e; e = e->next)
        if (e->ino == (uint64_t)st->st_ino && e->dev == (uint64_t)st->st_dev && e->isdir == isdir) return e->name;
    return nullptr;
}

void add_to_ino_dev_hashtable(const struct stat *st, const char *name) {
    static int registered;
    // registered is set only when the hook was accepted (result 0); otherwise the next call tries
    // again.
    if (!registered) registered = ap_pool_add_forget(ino_forget) == 0;
    // An empty name keeps a hit distinct from a miss, since the lookup returns null only for a
    // miss.
    if (!name) name = "";
    if (!g_ino_table) g_ino_table = (ino_dev_ent **)xzalloc(sizeof(ino_dev_ent *) * INO_BUCKETS);
    size_t len = strlen(name);
    ino_dev_ent *e = (ino_dev_ent *)xmalloc(sizeof *e + len);
    e->ino = (uint64_t)st->st_ino;
    e->dev = (uint64_t)st->st_dev;
    e->isdir = S_ISDIR(st->st_mode) ? 1 : 0;
    memcpy(e->name, name, len + 1);
    ino_dev_ent **bucket = &g_ino_table[st->st_ino % INO_BUCKETS];
    e->next = *bucket;
    *bucket = e;
}

void reset_ino_dev_hashtable(void) {
    if (!g_ino_table) return;
    for (int i = 0; i < INO_BUCKETS; i++) {
        ino_dev_ent *e = g_ino_table[i];
        while (e) {
            ino_dev_ent *next = e->next;
            ap_free(e);
            e = next;
        }
    }
    ap_free(g_ino_table);
    g_ino_table = nullptr;
}

// Without follow_links a symbolic link to a directory gives 0, and so does a path that cannot be
// examined.
int is_directory(const char *name, int follow_links) {
    struct stat st;
    int rc = follow_links ? stat(name, &st) : lstat(name, &st);
    return rc == 0 && S_ISDIR(st.st_mode);
}
