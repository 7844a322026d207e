// Command-line splitting and joining, first-word operations and quoting.
#include "libpal/string/str_argv.h"

#include <limits.h>
#include <string.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"
#include "liblog/liblog.h"

// Turns command text into an argument block and back, and quotes, unquotes or edits single words.
// The splitter makes one pass that writes through an output cursor, so the same code serves the
// counting call and the storing call and both give the same numbers. The quoting wrappers differ
// only in trigger set and quote character, and all end in str_quote_if_need. Quote removal goes
// the other way, from str_trim_space_quote through str_del_outer_pair down to str_del_first_last.
#define TAG "pal"

static inline bool is_quote(char c) { return c == '"' || c == '\''; }
static inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Output cursor of the splitter: counts every byte, stores it only when a
// character area was given.
struct argv_out {
    char *chars;
    // Also the write offset: before an argument is emitted, it is the position in chars where that
    // argument starts.
    int bytes;
};

static inline void out_put(argv_out *o, char c) {
    if (o->chars) o->chars[o->bytes] = c;
    o->bytes++;
}

static inline void out_put_n(argv_out *o, char c, size_t n) {
    if (o->chars) memset(o->chars + o->bytes, (unsigned char)c, n);
    o->bytes += (int)n;
}

// Splitting a "b c" d\"e gives the arguments a, b c and d"e: 4 slots with the NULL slot, and 2 + 4
// + 4 = 10 bytes with the NULs.
int str_argv_split(const char *text, char **argv, char *chars, int *out_slots, int *out_bytes) {
    if (!text) text = "";
    // Every input byte yields at most one output byte plus one NUL per word, and
    // at most one slot per two bytes: this bound keeps both counts inside int.
    if (strlen(text) > (size_t)INT_MAX / 2 - 2) {
        if (out_slots) *out_slots = 0;
        if (out_bytes) *out_bytes = 0;
        LOG_ERR(TAG, "command text too long: %zu bytes\n", strlen(text));
        return -1;
    }
    argv_out o = {chars, 0};
    // Slot 0 exists even for an empty text, which therefore gives 2 slots and 1 byte.
    int slots = 1;
    if (argv) argv[0] = chars;

    // First word: quotes toggle grouping and are dropped, backslashes are plain.
    const char *p = text;
    bool inq = false;
    for (;;) {
        char c = *p;
        if (is_quote(c)) {
            inq = !inq;
            p++;
            continue;
        }
        // p stays on the NUL so that the argument loop below sees the end at once. An unclosed
        // quote also ends here.
        if (c == 0) {
            out_put(&o, 0);
            break;
        }
        if (!inq && is_blank(c)) {
            out_put(&o, 0);
            p++;
            break;
        }
        out_put(&o, c);
        p++;
    }

    // Further arguments: backslashes escape only in front of a quote.
    inq = false;
    for (;;) {
        while (is_blank(*p)) p++;
        if (*p == 0) {
            if (argv) argv[slots] = nullptr;
            slots++;
            break;
        }
        // The slot is taken before any character is read, so a bare "" still yields an empty
        // argument, while trailing blanks yield none.
        if (argv) argv[slots] = chars ? chars + o.bytes : nullptr;
        slots++;
        for (;;) {
            // The whole run of backslashes is counted before anything is written, because its
            // meaning depends on the character after it.
            size_t n = 0;
            while (*p == '\\') {
                n++;
                p++;
            }
            char c = *p;
            if (is_quote(c)) {
                // Each pair in front of a quote becomes one backslash, and an odd one left over
                // makes the quote literal. Three backslashes and a quote give \" as text; two give
                // one backslash, and the quote then opens or closes a section.
                out_put_n(&o, '\\', n / 2);
                if (n & 1) {
                    out_put(&o, c);  // escaped quote
                    p++;
                } else if (!inq) {
                    inq = true;
                    p++;
                } else if (is_quote(p[1])) {
                    // The section stays open, so "a""b" becomes a"b. Looking at p[1] stays inside
                    // the text because *p is a quote and not the NUL.
                    out_put(&o, p[1]);  // doubled quote inside a section
                    p += 2;
                } else {
                    inq = false;
                    p++;
                }
                continue;
            }
            out_put_n(&o, '\\', n);
            // A NUL ends the argument even inside an open section. The blank is left for the outer
            // loop to skip.
            if (c == 0 || (!inq && is_blank(c))) break;
            out_put(&o, c);
            p++;
        }
        out_put(&o, 0);
    }
    if (out_slots) *out_slots = slots;
    if (out_bytes) *out_bytes = o.bytes;
    return 0;
}

int str_argv_join(int argc, const char *const *argv, char *out, uint64_t size) {
    PL_ASSERT_RET(TAG, out != nullptr && size > 0, -1);
    out[0] = 0;
    // Holds one formatted argument, its added quotes included, so at most 4095 characters and the
    // NUL fit.
    char scratch[4096];
    for (int i = 0; i < argc && argv && argv[i]; i++) {
        const char *fmt = strchr(argv[i], ' ') ? "\"%s\"" : "%s";
        int n = str_sprintf_s(scratch, sizeof scratch, fmt, argv[i]);
        // A failed piece empties the whole result instead of leaving a text
        // with an argument silently missing.
        if (n < 0 || (uint64_t)n >= sizeof scratch) {
            out[0] = 0;
            return 34;
        }
        int rc = str_safecat(out, size, scratch);
        if (rc == 0) rc = str_safecat(out, size, " ");
        if (rc != 0) {
            out[0] = 0;
            return rc;
        }
    }
    return 0;
}

char *str_get_first_word(const char *text, char *buf, uint64_t size) {
    PL_ASSERT_RET(TAG, buf != nullptr && size > 0, buf);
    if (!text) {
        buf[0] = 0;
        return buf;
    }
    const char *sp = strchr(text, ' ');
    if (!sp) {
        str_safecopy(buf, size, text);
        return buf;
    }
    size_t n = (size_t)(sp - text);
    // The assertion above rules out size 0, so size - 1 cannot wrap; the byte held back is for the
    // NUL.
    if (n > size - 1) n = size - 1;
    // memmove permits buf to overlap the text, for instance to be the same buffer.
    memmove(buf, text, n);
    buf[n] = 0;
    return buf;
}

// With the word dir, "ls -l" becomes "dir -l"; a text without a space is replaced as a whole.
char *str_replace_first_word(const char *text, const char *word, char *out, uint64_t size) {
    PL_ASSERT_RET(TAG, out != nullptr && size > 0, out);
    const char *rest = text ? strchr(text, ' ') : nullptr;
    // The rest may live in out itself (in-place replacement): keep a copy.
    char *rest_copy = nullptr;
    if (rest && rest >= out && rest < out + size) {
        rest_copy = pl_strdup(rest);
        if (!rest_copy) {
            out[0] = 0;
            return out;
        }
        rest = rest_copy;
    }
    // The tail is appended only after the word was copied, otherwise a failed copy would leave the
    // tail alone in out.
    if (str_safecopy(out, size, word ? word : "") == 0 && rest) str_safecat(out, size, rest);
    pl_free(rest_copy);
    return out;
}

char *str_cut_first_word(char *text) {
    if (!text) return nullptr;
    if (text[0] == '"') {
        char *close = strchr(text + 1, '"');
        // Without a closing quote the text stays unchanged; there is no fallback to the first
        // space.
        if (!close) return nullptr;
        // The quotes themselves stay: "a b" c is cut to "a b". If the closing quote is the last
        // character, this rewrites the existing NUL.
        close[1] = 0;
        return close + 1;
    }
    char *sp = strchr(text, ' ');
    if (!sp) return nullptr;
    *sp = 0;
    return sp;
}

char *str_quote_if_need(const char *text, const char *triggers, char quote, char *out,
                        uint64_t size) {
    PL_ASSERT_RET(TAG, out != nullptr && size > 0, out);
    if (!text || !text[0]) {
        str_sprintf_s(out, size, "%c%c", quote, quote);
        return out;
    }
    if (text[0] == quote || !strpbrk(text, triggers)) {
        str_safecopy(out, size, text);
        return out;
    }
    size_t len = strlen(text);
    // Tests whether the text with its NUL shares bytes with the size bytes of out. Formatting
    // would then overwrite characters it still has to read.
    bool overlap = text < out + size && out < text + len + 1;
    if (!overlap) {
        str_sprintf_s(out, size, "%c%s%c", quote, text, quote);
        return out;
    }
    // In place: shift the text right by one and put the quotes around it.
    if (len + 3 > size) {
        LOG_ERR(TAG, "need_size=%u buf_size=%u fmt=[%s]\n", (unsigned)(len + 3), (unsigned)size,
                "%c%s%c");
        pl_dump_stack();
        out[0] = 0;
        return out;
    }
    // The move must come before the opening quote is stored, which would overwrite the first
    // character when text is out. For a b, three characters move to offsets 1 to 3, the quotes go
    // to 0 and 4 and the NUL to 5, six bytes in all.
    memmove(out + 1, text, len);
    out[0] = quote;
    out[len + 1] = quote;
    out[len + 2] = 0;
    return out;
}

char *str_dquote_if_need(const char *text, char *out, uint64_t size) {
    return str_quote_if_need(text, " \t;", '"', out, size);
}

char *str_squote_if_need(const char *text, char *out, uint64_t size) {
    return str_quote_if_need(text, " \t;", '\'', out, size);
}

char *str_squote_if_need_vars(const char *text, char *out, uint64_t size) {
    return str_quote_if_need(text, " \t$%;", '\'', out, size);
}

char *str_dquote_if_need_vars(const char *text, char *out, uint64_t size) {
    return str_quote_if_need(text, " \t$%;", '"', out, size);
}

// Unlike in the other wrappers, a tab does not trigger quoting here.
char *str_dquote_if_comment(const char *text, char *out, uint64_t size) {
    return str_quote_if_need(text, " #;", '"', out, size);
}

// The text it's becomes 'it'\''s': the first round writes 4 + 2 characters, the second 3, so size
// must be at least 10.
char *str_shell_quote(const char *src, char *dst, uint64_t size) {
    if (!dst || size == 0) return nullptr;
    if (!src) src = "";
    uint64_t w = 0;
    const char *p = src;
    while (*p) {
        // One pair of runs: characters without single quotes, then single quotes.
        size_t plain = strcspn(p, "'");
        size_t quotes = strspn(p + plain, "'");
        // A plain run costs its length plus two quotes, a lone single quote costs two characters,
        // and a longer run of them its length plus two.
        uint64_t need = (plain ? plain + 2 : 0) + (quotes == 0 ? 0 : quotes == 1 ? 2 : quotes + 2);
        // Checked before the pair is written and with the NUL counted, so w stays below size and
        // dst[w] can be written on both exits.
        if (w + need + 1 > size) {
            dst[w] = 0;
            return nullptr;
        }
        if (plain) {
            dst[w++] = '\'';
            memcpy(dst + w, p, plain);
            w += plain;
            dst[w++] = '\'';
        }
        if (quotes == 1) {
            dst[w++] = '\\';
            dst[w++] = '\'';
        } else if (quotes > 1) {
            dst[w++] = '"';
            memcpy(dst + w, p + plain, quotes);
            w += quotes;
            dst[w++] = '"';
        }
        p += plain + quotes;
    }
    dst[w] = 0;
    return dst;
}

// For "'a'" the first pass removes both pairs and leaves a; the second changes nothing and ends
// the loop. Every step can only shorten the text, so an equal length means an unchanged text.
char *str_trim_space_quote(char *text) {
    if (!text) return nullptr;
    size_t before = strlen(text);
    for (;;) {
        str_trim(text);
        str_del_outer_pair(text, '"', '"');
        str_del_outer_pair(text, '\'', '\'');
        str_trim(text);
        str_del_outer_pair(text, '"', '"');
        str_del_outer_pair(text, '\'', '\'');
        size_t after = strlen(text);
        if (after == before) break;
        before = after;
    }
    return text;
}

char *str_del_outer_pair(char *text, char first, char last) {
    if (!text) return nullptr;
    size_t len = strlen(text);
    // The length test keeps a lone quote from counting as both the first and the last character.
    if (len >= 2 && text[0] == first && text[len - 1] == last) str_del_first_last(text);
    return text;
}

char *str_del_first_last(char *text) {
    if (!text) return nullptr;
    size_t len = strlen(text);
    // Handled apart because len - 2 would wrap for a text of 0 or 1 characters.
    if (len <= 2) {
        text[0] = 0;
        return text;
    }
    memmove(text, text + 1, len - 2);
    // The move leaves out the old NUL, so the text is terminated here.
    text[len - 2] = 0;
    return text;
}
