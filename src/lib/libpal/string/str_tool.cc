// Everyday text operations: trimming, deletion, case, tests, searches, substrings,
// tokens, fields and replacement.
#include "libpal/string/str_tool.h"

#include <string.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_safe.h"

// ASCII classes; bytes from 0x80 up belong to none of them.
static inline bool ch_space(unsigned char c) {
    // A fixed list instead of isspace, so the result does not depend on the locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
static inline bool ch_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static inline bool ch_digit(unsigned char c) { return c >= '0' && c <= '9'; }
static inline bool ch_xdigit(unsigned char c) {
    return ch_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
static inline bool ch_alnum(unsigned char c) { return ch_alpha(c) || ch_digit(c); }
// Upper and lower case ASCII letters lie 32 apart, as in 'A' 65 and 'a' 97. Other bytes pass
// unchanged, which leaves multi-byte UTF-8 characters intact.
static inline unsigned char ch_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
static inline unsigned char ch_upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
// strchr also finds the terminating NUL, so without the test of c a NUL would belong to every set.
static inline bool ch_in(const char *set, char c) { return c && strchr(set, c); }

// Byte-membership table of a set.
struct ch_table {
    // Indexed by unsigned byte, so bytes from 0x80 up land at 128 to 255 instead of at a negative
    // index. Entry 0 stays false because the fill loop stops at the NUL.
    bool in[256];
    explicit ch_table(const char *set) : in{} {
        for (const unsigned char *p = (const unsigned char *)set; *p; p++) in[*p] = true;
    }
};

// Trims the bytes for which drop() holds; a byte from 0x80 up stops the trim.
template <class F>
static char *trim_if(char *text, bool left, F drop) {
    if (!text) return text;
    uint64_t len = strlen(text);
    uint64_t end = len;
    // The end is trimmed first: a text made only of dropped bytes leaves end at 0, and the left
    // loop then has nothing to scan.
    while (end > 0) {
        unsigned char c = (unsigned char)text[end - 1];
        if (c >= 0x80 || !drop(c)) break;
        end--;
    }
    uint64_t start = 0;
    if (left) {
        while (start < end) {
            unsigned char c = (unsigned char)text[start];
            if (c >= 0x80 || !drop(c)) break;
            start++;
        }
    }
    // The NUL is not part of the move and is written afterwards. "  ab " gives start 2 and end 4:
    // two bytes move to the front and the NUL goes to index 2.
    if (start) memmove(text, text + start, end - start);
    text[end - start] = 0;
    return text;
}

char *str_trim(char *text) { return trim_if(text, true, ch_space); }
// Both quote kinds are dropped on each side without pairing them, so "'abc loses its two leading
// quotes although none closes the text.
char *str_trim_quote(char *text) {
    return trim_if(text, true, [](unsigned char c) { return c == '"' || c == '\''; });
}
char *str_trim_chr(char *text, char c) {
    return trim_if(text, true, [c](unsigned char x) { return x == (unsigned char)c; });
}
// Line feeds and carriage returns are left out of the list on purpose of the result: "a \n" stays
// as it is, because the line feed stops the trim.
char *str_rtrim(char *text) {
    return trim_if(text, false, [](unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; });
}
char *str_rtrim_set(char *text, const char *set) {
    if (!set) return text;
    return trim_if(text, false, [set](unsigned char c) { return ch_in(set, (char)c); });
}
char *str_rtrim_chr(char *text, char c) {
    return trim_if(text, false, [c](unsigned char x) { return x == (unsigned char)c; });
}

char *str_del_chr(char *text, char c) {
    if (!text || !c) return text;
    char *o = text;
    // The write position o never passes the read position p, so no byte is overwritten before it
    // has been read.
    for (char *p = text; *p; p++) {
        if (*p != c) *o++ = *p;
    }
    *o = 0;
    return text;
}

char *str_del_chrs(char *text, const char *set) {
    if (!text || !set) return text;
    // One full pass over the text per set character; str_strip_chrs reaches the same result in a
    // single pass with a table.
    for (const char *s = set; *s; s++) str_del_chr(text, *s);
    return text;
}

char *str_strip_chrs(char *text, const char *set) {
    if (!text || !set) return text;
    ch_table t(set);
    char *o = text;
    for (char *p = text; *p; p++) {
        if (!t.in[(unsigned char)*p]) *o++ = *p;
    }
    *o = 0;
    return text;
}

char *str_rdelchar(char *str, char c) {
    // A null text is asserted here, while the neighbouring functions hand it back unchanged.
    PL_ASSERT_FATAL("pal", str!=NULL);
    // For a c of 0 strrchr would return the terminator, and the move below would then read beyond
    // the text.
    char *p = c ? strrchr(str, c) : nullptr;
    // The + 1 carries the NUL along. Only the last occurrence goes: "a.b.c" with '.' becomes
    // "a.bc".
    if (p) memmove(p, p + 1, strlen(p + 1) + 1);
    return str;
}

char *str_squeeze_chr(char *text, char c) {
    if (!text || !c) return text;
    char *o = text;
    for (char *p = text; *p; p++) {
        // The comparison is with the last byte written, so a run of any length keeps its first
        // character; o > text prevents a read before the buffer.
        if (*p == c && o > text && o[-1] == c) continue;
        *o++ = *p;
    }
    *o = 0;
    return text;
}

char *str_del_tail_str(char *text, const char *tail) {
    if (!text || !tail || !*tail) return text;
    uint64_t tl = strlen(text), sl = strlen(tail);
    // The length test comes first, since tl - sl would wrap for a longer tail. One occurrence is
    // removed: "a.gz.gz" without ".gz" is "a.gz".
    if (sl <= tl && memcmp(text + tl - sl, tail, sl) == 0) text[tl - sl] = 0;
    return text;
}

char *str_del_range(char *text, uint64_t pos, uint64_t n) {
    if (!text) return text;
    uint64_t len = strlen(text);
    if (pos >= len) return text;
    // Clamping against len - pos avoids the sum pos + n, which could overflow for a huge n meaning
    // "to the end".
    if (n > len - pos) n = len - pos;
    // The count includes the NUL. For "abcdef" with pos 2 and n 3 it is 2 bytes, "f" and the NUL,
    // giving "abf".
    memmove(text + pos, text + pos + n, len - pos - n + 1);
    return text;
}

char *str_copy_del_range(char *dst, const char *src, uint64_t pos, uint64_t n) {
    uint64_t len = strlen(src);
    if (pos >= len) {
        memmove(dst, src, len + 1);
        return dst;
    }
    if (n > len - pos) n = len - pos;
    // memmove lets dst be src itself. The head must be placed before the tail closes the gap, and
    // src must not be null.
    memmove(dst, src, pos);
    memmove(dst + pos, src + pos + n, len - pos - n + 1);
    return dst;
}

int str_del_str(char *text, const char *sub) {
    // An empty sub counts as deleted before text is looked at, so the result is 1 even for a null
    // text.
    if (!sub || !*sub) return 1;
    if (!text) return 0;
    char *p = strstr(text, sub);
    if (!p) return 0;
    uint64_t sl = strlen(sub);
    memmove(p, p + sl, strlen(p + sl) + 1);
    return 1;
}

char *str_reverse(char *text) {
    if (!text) return text;
    uint64_t len = strlen(text);
    // j is one past the right-hand byte, so the test i + 1 < j also holds off an empty text, where
    // len - 1 would wrap.
    for (uint64_t i = 0, j = len; i + 1 < j; i++, j--) {
        char t = text[i];
        text[i] = text[j - 1];
        text[j - 1] = t;
    }
    return text;
}

char *str_lower(char *text) {
    if (text) for (char *p = text; *p; p++) *p = (char)ch_lower((unsigned char)*p);
    return text;
}

char *str_upper(char *text) {
    if (text) for (char *p = text; *p; p++) *p = (char)ch_upper((unsigned char)*p);
    return text;
}

char *str_clear(char *text) {
    // Overwrites the whole text with zeros, not just its first byte; what lies behind the old NUL
    // is untouched.
    if (text) memset(text, 0, strlen(text));
    return text;
}

int str_prepend(char *buf, uint64_t size, const char *prefix) {
    if (!prefix || !*prefix) return 0;
    // The old text is saved first because the prefix is written over it.
    char *old = pl_strdup(buf);
    if (!old) return -1;
    int r = str_safecopy(buf, size, prefix);
    // Both steps are strict, so a result that does not fit leaves buf empty rather than restored:
    // "xyz/" before "abcd" needs 9 bytes and fails with a size of 8.
    if (r == 0) r = str_safecat(buf, size, old);
    pl_free(old);
    return r;
}

char *str_set_last_chr(char *text, char c) {
    // The test for an empty text keeps the index from wrapping. A c of 0 shortens the text by one
    // byte.
    if (text && *text) text[strlen(text) - 1] = c;
    return text;
}

char *str_replace_chr(char *text, char from, char to) {
    if (!text || !from) return text;
    for (char *p = text; *p; p++) {
        if (*p == from) *p = to;
    }
    return text;
}

// The 32-bit counterpart of str_replace_chr; the text ends at a zero element, not at a zero byte.
uint32_t *str_replace_wchr(uint32_t *text, uint32_t from, uint32_t to) {
    if (!text || !from) return text;
    for (uint32_t *p = text; *p; p++) {
        if (*p == from) *p = to;
    }
    return text;
}

// ---- tests and search ----

int str_starts_with(const char *text, const char *prefix) {
    if (!text || !prefix) return 0;
    uint64_t pl = strlen(prefix);
    // strncmp stops at the text's NUL, so a text shorter than the prefix is simply unequal. An
    // empty prefix matches any text.
    return strncmp(text, prefix, pl) == 0;
}

int str_istarts_with(const char *text, const char *prefix) {
    if (!text || !prefix) return 0;
    for (uint64_t i = 0; prefix[i]; i++) {
        unsigned char t = (unsigned char)text[i];
        // A space in the compared part ends the test, so a prefix that contains a space matches
        // nothing.
        if (!t || t == ' ') return 0;
        if (ch_lower(t) != ch_lower((unsigned char)prefix[i])) return 0;
    }
    return 1;
}

int str_ends_with(const char *text, const char *suffix) {
    if (!text || !suffix) return 0;
    uint64_t tl = strlen(text), sl = strlen(suffix);
    return sl <= tl && memcmp(text + tl - sl, suffix, sl) == 0;
}

int str_iends_with(const char *text, const char *suffix) {
    if (!text || !suffix) return 0;
    uint64_t tl = strlen(text), sl = strlen(suffix);
    // Needed before tail is computed, which would otherwise point in front of the text.
    if (sl > tl) return 0;
    const char *tail = text + tl - sl;
    for (uint64_t i = 0; i < sl; i++) {
        unsigned char t = (unsigned char)tail[i];
        // As in str_istarts_with, a space inside the compared part gives 0.
        if (t == ' ') return 0;
        if (ch_lower(t) != ch_lower((unsigned char)suffix[i])) return 0;
    }
    return 1;
}

int str_is_wrapped(const char *text, char first, char last) {
    if (!text) return 0;
    uint64_t len = strlen(text);
    // The length test stops a single character from serving as both ends: a lone quote is not
    // wrapped.
    return len > 1 && text[0] == first && text[len - 1] == last;
}

int str_is_all_chr(const char *text, char c) {
    // An empty text gives 0 here, whereas str_is_digits and str_is_chr_class accept one.
    if (!text || !*text) return 0;
    for (const char *p = text; *p; p++) {
        if (*p != c) return 0;
    }
    return 1;
}

char *str_istr(const char *pstr, const char *psubstr) {
    PL_ASSERT_FATAL("pal", pstr!=NULL);
    PL_ASSERT_FATAL("pal", psubstr!=NULL);
    uint64_t tl = strlen(pstr), sl = strlen(psubstr);
    if (sl > tl) return nullptr;
    // An empty substring is found at the start; this return also keeps the loop from comparing the
    // first character with a NUL.
    if (sl == 0) return (char *)pstr;
    unsigned char first = ch_lower((unsigned char)psubstr[0]);
    for (uint64_t i = 0; i + sl <= tl; i++) {
        if (ch_lower((unsigned char)pstr[i]) != first) continue;
        uint64_t j = 1;
        while (j < sl && ch_lower((unsigned char)pstr[i + j]) == ch_lower((unsigned char)psubstr[j])) j++;
        if (j == sl) return (char *)pstr + i;
    }
    return nullptr;
}

char *str_rstr(const char *dst, const char *src) {
    PL_ASSERT_FATAL("pal", dst);
    PL_ASSERT_FATAL("pal", src);
    uint64_t tl = strlen(dst), sl = strlen(src);
    if (sl > tl) return nullptr;
    // The test runs before the decrement, so the body sees tl - sl down to 0 without an unsigned
    // wrap. For "ab" in "abcab" i starts at 4 and the first comparison, at 3, matches. An empty
    // src gives the end of dst.
    for (uint64_t i = tl - sl + 1; i-- > 0;) {
        if (memcmp(dst + i, src, sl) == 0) return (char *)dst + i;
    }
    return nullptr;
}

// Accepts an occurrence whose neighbours inside the text are not letters or digits.
static char *find_word(const char *text, const char *word, bool icase) {
    if (!text || !word || !*word) return nullptr;
    uint64_t wl = strlen(word);
    const char *p = text;
    while (*p) {
        const char *q = icase ? str_istr(p, word) : strstr(p, word);
        if (!q) return nullptr;
        // Compared with text, not p: after a rejected hit the byte before p still belongs to the
        // text and still counts as a neighbour.
        bool before = q == text || !ch_alnum((unsigned char)q[-1]);
        // q[wl] is at most the text's NUL, which is no letter or digit, so the end of the text is
        // a word boundary. In "concat cat" the hit at 3 fails because of the n before it, and the
        // one at 7 is accepted.
        bool after = !ch_alnum((unsigned char)q[wl]);
        if (before && after) return (char *)q;
        p = q + wl;
    }
    return nullptr;
}

char *str_find_word(const char *text, const char *word) { return find_word(text, word, false); }
char *str_ifind_word(const char *text, const char *word) { return find_word(text, word, true); }

char *str_pbrk(const char *text, const char *set) {
    if (!text || !set) return nullptr;
    return (char *)strpbrk(text, set);
}

char *str_rpbrk(const char *text, const char *set) {
    if (!text || !set) return nullptr;
    ch_table t(set);
    // The text is scanned forward to its end and each hit replaces the one before, which avoids a
    // strlen first.
    const char *last = nullptr;
    for (const char *p = text; *p; p++) {
        if (t.in[(unsigned char)*p]) last = p;
    }
    return (char *)last;
}

int64_t str_count_chr(const char *text, char c) {
    if (!text || !c) return 0;
    int64_t n = 0;
    for (const char *p = text; *p; p++) n += *p == c;
    return n;
}

int64_t str_count_chrs(const char *text, const char *set) {
    if (!text || !set) return 0;
    ch_table t(set);
    int64_t n = 0;
    for (const char *p = text; *p; p++) n += t.in[(unsigned char)*p];
    return n;
}

// Returns 0 when found and -1 when not, unlike the tests above, where 1 means yes.
int str_in_list(const char *text, const char *list, char sep) {
    if (!text || !list) return -1;
    uint64_t tl = strlen(text);
    const char *p = list;
    for (;;) {
        // With a sep of 0 the whole list is one entry; strchr would find the terminator, and the
        // step past it would leave the list.
        const char *e = sep ? strchr(p, sep) : nullptr;
        uint64_t n = e ? (uint64_t)(e - p) : strlen(p);
        // Equal lengths are required first, so "ab" does not match the entry "abc". An empty text
        // matches an empty entry, as in "a,,b".
        if (n == tl && memcmp(p, text, n) == 0) return 0;
        if (!e) return -1;
        p = e + 1;
    }
}

int str_in_token_list(const char *text, const char *seps, const char *word) {
    if (!text || !seps || !word) return -1;
    char tok[8192];
    const char *p = text;
    for (;;) {
        const char *e = str_ctok(p, seps, tok, sizeof(tok));
        // Also taken for a token of 8192 bytes or more, which str_ctok refuses: the search ends
        // there and later tokens are not tried.
        if (!e) return -1;
        // The token is trimmed but word is not, so a word with outer white space is not found.
        // str_in_list, in contrast, compares entries untrimmed.
        if (strcmp(str_trim(tok), word) == 0) return 0;
        if (!*e) return -1;
        p = e + 1;
    }
}

int str_is_digits(const char *text) {
    if (!text) return 0;
    for (const char *p = text; *p; p++) {
        if (!ch_digit((unsigned char)*p)) return 0;
    }
    return 1;
}

// Only counts colons and parses nothing: "host:80" has one and gives 0, "::" has two and gives 1.
int str_is_ipv6(const char *text) { return str_count_chr(text, ':') >= 2; }

int str_is_chr_class(const char *text, int flags) {
    if (!text) return 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        // The flags add up, a character passing when one requested class holds it. With no flag
        // set, only an empty text gives 1.
        bool ok = ((flags & STR_CLASS_ALPHA) && ch_alpha(*p)) || ((flags & STR_CLASS_DIGIT) && ch_digit(*p)) ||
                  ((flags & STR_CLASS_XDIGIT) && ch_xdigit(*p));
        if (!ok) return 0;
    }
    return 1;
}

const char *str_skip_utf8_bom(const char *text) {
    // The tests run left to right and stop at a NUL, so a text of one or two bytes is not read
    // beyond its end. The result points into text, so an owner must keep the original pointer for
    // freeing.
    if (text && (unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB && (unsigned char)text[2] == 0xBF)
        return text + 3;
    return text;
}

// The result is 0 on each path; differences show up only in the log.
int str_cmp_show_dbg(const char *a, const char *b) {
    if (!a || !b) return 0;
    for (uint64_t off = 0; a[off]; off++) {
        if (a[off] != b[off]) LOG_ERR("pal", "off=%u %c=%c\n", (unsigned)off, a[off], b[off]);
        if (!b[off]) break;  // b is shorter: nothing beyond its end is read
    }
    return 0;
}

uint64_t str_spn(const char *text, const char *set) { return strspn(text, set); }
uint64_t str_cspn(const char *text, const char *set) { return strcspn(text, set); }
// When c is absent the result is the text's NUL instead of null, so the result minus text is
// always a usable length.
char *str_chrnul(const char *text, char c) { return (char *)strchrnul(text, c); }
// Writes NULs into text and merges neighbouring separators; str_sep_str below keeps the empty
// pieces between them.
char *str_tok_r(char *text, const char *seps, char **cursor) { return strtok_r(text, seps, cursor); }

char *str_sep_str(char *text, const char *sep, char **cursor) {
    // A null text continues at *cursor, which becomes null once the last piece has been handed
    // out, so the following call returns null.
    char *s = text ? text : *cursor;
    if (!s) return nullptr;
    // sep is matched as a whole string. "a::b" cut at ":" gives "a", "" and "b"; a null or empty
    // sep returns all the rest as one piece.
    char *p = (sep && *sep) ? strstr(s, sep) : nullptr;
    if (p) {
        *p = 0;
        *cursor = p + strlen(sep);
    } else {
        *cursor = nullptr;
    }
    return s;
}

// ---- copies, substrings and tokens ----

char *str_concat_dup(const char *a, const char *b) {
    if (!a) return nullptr;
    // A missing b still yields a new block, so the caller frees the result in the same way in both
    // cases.
    if (!b) return pl_strdup(a);
    uint64_t al = strlen(a), bl = strlen(b);
    char *r = (char *)pl_malloc(al + bl + 1);
    if (!r) return nullptr;
    memcpy(r, a, al);
    memcpy(r + al, b, bl + 1);
    return r;
}

char *str_dup_add_chr(const char *text, char c) {
    // A c of 0 is refused with null instead of returning a plain copy.
    if (!text || !c) return nullptr;
    uint64_t n = strlen(text);
    char *r = (char *)pl_malloc(n + 2);
    if (!r) return nullptr;
    memcpy(r, text, n);
    r[n] = c;
    r[n + 1] = 0;
    return r;
}

const char *str_ctok(const char *text, const char *delims, char *out, uint64_t size) {
    // With null delims no byte can stop the scan, so the whole text is one token.
    uint64_t n = strcspn(text, delims ? delims : "");
    // Written with n + 1 to count the NUL; it also catches a size of 0 before anything is copied.
    if (n + 1 > size) {
        char head[32];
        LOG_ERR("pal", "need_len=%d req_len=%d head=[%s]\n", (int)(n + 1), (int)size,
                str_get_head_hidden(text, head, sizeof(head)));
        pl_dump_stack();
        if (out && size) out[0] = 0;
        return nullptr;
    }
    memcpy(out, text, n);
    out[n] = 0;
    // Points at the delimiter or at the final NUL, not past it: a caller checks that byte before
    // stepping over it, as str_in_token_list does.
    return text + n;
}

char *str_substr_buf(const char *srcstr, uint64_t start, uint64_t length, char *buf, uint64_t size) {
    PL_ASSERT_FATAL("pal", length > 0);
    PL_ASSERT_FATAL("pal", srcstr != NULL);
    if (!buf || size == 0) return buf;
    uint64_t len = strlen(srcstr);
    if (start >= len) {
        buf[0] = 0;
        return buf;
    }
    uint64_t n = len - start;
    if (n > length) n = length;
    // n is now the smallest of the rest, length and the room without the NUL. "abcdef" from 2 with
    // length 10 and size 4 goes from 4 to 3 bytes: "cde".
    if (n > size - 1) n = size - 1;
    memcpy(buf, srcstr + start, n);
    buf[n] = 0;
    return buf;
}

char *str_substr(const char *srcstr, uint64_t start, uint64_t length) {
    PL_ASSERT_FATAL("pal", length > 0);
    PL_ASSERT_FATAL("pal", srcstr != NULL);
    uint64_t len = strlen(srcstr);
    // A start at or past the end gives null, while str_substr_buf gives an empty text.
    if (start >= len) return nullptr;
    uint64_t n = len - start;
    if (n > length) n = length;
    return pl_strndup(srcstr + start, n);
}

char *str_get_sep_max_substr_buf(const char *text, char c, char *buf, uint64_t blen) {
    PL_ASSERT_FATAL("pal", blen>=2);
    uint64_t n = pl_strnlen(text, blen - 1);
    memcpy(buf, text, n);
    buf[n] = 0;
    // After truncation the text is cut back to the last c, so no half element remains: "aa,bb,cc"
    // with blen 8 is first "aa,bb,c", then "aa,bb". A c of 0 leaves the plain truncation.
    char *p = c ? strrchr(buf, c) : nullptr;
    if (p) *p = 0;
    return buf;
}

char *str_get_token_n(char *text, const char *seps, int n) {
    if (!text || !seps || n < 0) return nullptr;
    char *save = nullptr;
    // strtok_r writes into text and skips empty tokens, so token 1 of "a,,b" is "b". The result
    // points into text and lives only as long as it does.
    char *tok = strtok_r(text, seps, &save);
    for (int i = 0; tok && i < n; i++) tok = strtok_r(nullptr, seps, &save);
    return tok;
}

char *str_get_token_n_dup(const char *text, const char *seps, int n) {
    if (!text) return nullptr;
    char *copy = pl_strdup(text);
    if (!copy) return nullptr;
    char *tok = str_get_token_n(copy, seps, n);
    // tok points into copy, so it must be duplicated before copy is freed.
    char *r = tok ? pl_strdup(tok) : nullptr;
    pl_free(copy);
    return r;
}

// Unlike str_get_token_n this leaves text unchanged and counts empty fields: field 1 of "a,,b" is
// the empty text.
char *str_get_field_n(const char *text, const char *seps, int n, char *out, uint64_t size) {
    if (!text || !seps || !out || n < 0) return nullptr;
    const char *p = text;
    for (int i = 0;; i++) {
        uint64_t len = strcspn(p, seps);
        if (i == n) {
            // A field that does not fit is refused instead of cut, and out keeps its earlier
            // content.
            if (len + 1 > size) return nullptr;
            memcpy(out, p, len);
            out[len] = 0;
            return out;
        }
        // The text ended before field n was reached; stepping on would read past the NUL.
        if (!p[len]) return nullptr;
        p += len + 1;
    }
}

int str_get_key_and_val(const char *text, const char *seps, char *key, uint64_t key_size, char *val,
                        uint64_t val_size) {
    if (!str_get_field_n(text, seps, 0, key, key_size)) return -1;
    // The value stops at the next separator, so "a=b=c" split at "=" gives "b". If this step
    // fails, key has already been written.
    if (!str_get_field_n(text, seps, 1, val, val_size)) return -1;
    return 0;
}

// Tokens a and b (strtok rules) of one line, each trimmed; null when missing.
static void line_tokens(char *line, const char *seps, int a, int b, char **ta, char **tb) {
    *ta = *tb = nullptr;
    // Scanning up to the larger index lets a and b come in either order or be equal.
    int last = a > b ? a : b;
    char *save = nullptr;
    char *tok = strtok_r(line, seps, &save);
    for (int i = 0; tok && i <= last; i++) {
        if (i == a) *ta = tok;
        if (i == b) *tb = tok;
        tok = strtok_r(nullptr, seps, &save);
    }
    // Trimming shifts the bytes to the token's start, so the pointers remain correct.
    if (*ta) str_trim(*ta);
    if (*tb) str_trim(*tb);
}

char *str_lines_get_field(const char *text, const char *seps, const char *key, int a, int b) {
    if (!text || !seps || !key || a < 0 || b < 0) return nullptr;
    char *copy = pl_strdup(text);
    if (!copy) return nullptr;
    char *r = nullptr;
    char *cur = copy, *line;
    // strsep moves cur and leaves it null at the end, so copy is kept for the free. Empty lines
    // come through as lines without tokens.
    while ((line = strsep(&cur, "\n")) != nullptr) {
        char *ta, *tb;
        line_tokens(line, seps, a, b, &ta, &tb);
        // The first line with a matching key decides: if it has no token b the result is null, and
        // later lines are not tried.
        if (ta && strcmp(ta, key) == 0) {
            if (tb) r = pl_strdup(tb);
            break;
        }
    }
    pl_free(copy);
    return r;
}

char *str_lines_find_field(const char *text, const char *needle, const char *seps, int a) {
    if (!text || !needle || !seps || a < 0) return nullptr;
    char *copy = pl_strdup(text);
    if (!copy) return nullptr;
    char *r = nullptr;
    char *cur = copy, *line;
    while ((line = strsep(&cur, "\n")) != nullptr) {
        // Must run before line_tokens, which puts NULs into the line and would hide the text
        // behind the first separator.
        if (!strstr(line, needle)) continue;
        char *ta, *tb;
        line_tokens(line, seps, a, a, &ta, &tb);
        if (ta) r = pl_strdup(ta);
        break;
    }
    pl_free(copy);
    return r;
}

// ---- replacement ----

char *str_replace_n_imp(const char *text, const char *from, const char *to, int64_t count, char *out,
                        uint64_t size) {
    if (!text || !from) return nullptr;
    if (!to) to = "";
    uint64_t tl = strlen(text), fl = strlen(from), rl = strlen(to);
    uint64_t k = 0;
    // An empty from counts as no match; otherwise strstr would succeed at the same place forever.
    // The result is then a copy of text.
    if (fl) {
        // A count of 0 or less replaces every occurrence. This pass only counts, so that the exact
        // size is known before anything is written.
        for (const char *p = text; (count <= 0 || (int64_t)k < count);) {
            const char *q = strstr(p, from);
            if (!q) break;
            k++;
            p = q + fl;
        }
    }
    // Matches do not overlap, so k * fl cannot exceed tl. "a-b-c" with "-" turned into "++" needs
    // 5 - 2 + 4 = 7 bytes.
    uint64_t need = tl - k * fl + k * rl;
    char *r = out;
    if (out) {
        // Refused before the first write, so out keeps its content when the result does not fit.
        if (need + 1 > size) return nullptr;
    } else {
        r = (char *)pl_malloc(need + 1);
        if (!r) return nullptr;
    }
    char *o = r;
    const char *p = text;
    for (uint64_t j = 0; j < k; j++) {
        // Repeats the search of the counting pass, so each of the k calls finds a match and q is
        // not null. The copies require out to be separate from text.
        const char *q = strstr(p, from);
        memcpy(o, p, (uint64_t)(q - p));
        o += q - p;
        memcpy(o, to, rl);
        o += rl;
        p = q + fl;
    }
    memmove(o, p, strlen(p) + 1);
    return r;
}

// Replaces all occurrences into a new block that the caller frees; null means a null argument or a
// failed allocation.
char *str_replace(const char *text, const char *from, const char *to) {
    return str_replace_n_imp(text, from, to, 0, nullptr, 0);
}

char *str_replace_buf(const char *text, const char *from, const char *to, char *out, uint64_t size) {
    return str_replace_n_imp(text, from, to, 0, out, size);
}
