// Key-value text lookups and edits.
#include "libpal/string/str_kv.h"

#include <string.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_escape_uri.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"
#include "libpal/string/str_vector.h"

// Looks up, extracts and edits values in key=value texts. The lookups go through kv_walk, which
// copies one token at a time into a heap scratch block, cuts it at the first key-value character
// and hands both halves to a callback. In the callbacks 1 means found and -1 means found but not
// copied, which the callers map to 0 and -1. str_kv_set works apart from that: it splits the text
// into items, rebuilds the list in a bounded builder and copies it back only if it fits.
#define KV_TOKEN_SIZE 8192

// Walks the tokens of text; for each token with kvc, fn(key, value) is called with both
// trimmed and stops the walk by returning non-zero. A token without kvc ends the walk
// when stop_on_plain is set, else it is skipped. Returns fn's result, or 0 at the end.
template <class F>
static int kv_walk(const char *text, const char *seps, char kvc, bool stop_on_plain, F fn) {
    if (!text || !seps) return 0;
    char *tok = (char *)pl_malloc(KV_TOKEN_SIZE);
    if (!tok) return 0;
    int r = 0;
    const char *p = text;
    for (;;) {
        const char *e = str_ctok(p, seps, tok, KV_TOKEN_SIZE);
        if (!e) break;
        if (tok[0]) {
            // Only the first kvc splits the token, so "a=b=c" gives key "a" and value "b=c". With
            // kvc 0 no token splits, and each non-empty one counts as plain.
            char *eq = kvc ? strchr(tok, kvc) : nullptr;
            if (eq) {
                *eq = 0;
                r = fn(str_trim(tok), str_trim(eq + 1));
                if (r) break;
            } else if (stop_on_plain) {
                break;
            }
        }
        if (!*e) break;
        p = e + 1;
    }
    pl_free(tok);
    return r;
}

int str_get_val_by_key_sep(const char *text, const char *seps, char kvc, const char *key, char *out,
                           uint64_t size) {
    if (!key || !out || !size) return -1;
    int r = kv_walk(text, seps, kvc, true, [&](const char *k, const char *v) {
        if (strcmp(k, key) != 0) return 0;
        // The first matching key decides: if its value does not fit, -1 stops the walk and a later
        // duplicate is not tried.
        return str_safecopy(out, size, v) == 0 ? 1 : -1;
    });
    return r == 1 ? 0 : -1;
}

int str_get_val_by_key(const char *text, const char *seps, const char *key, char *out, uint64_t size) {
    return str_get_val_by_key_sep(text, seps, '=', key, out, size);
}

int str_get_val_by_key_lines(const char *text, const char *key, char *out, uint64_t size) {
    return str_get_val_by_key_sep(text, "\r\n", '=', key, out, size);
}

int str_get_val_by_key_url(const char *text, const char *key, char *out, uint64_t size) {
    char *scratch = (char *)pl_malloc(8192);
    if (!scratch) return -1;
    // Splitting comes before decoding, so an encoded "%26" inside a value cannot be taken for a
    // separator. The key is compared in its undecoded form.
    int r = str_get_val_by_key_sep(text, "&", '=', key, scratch, 8192);
    if (r == 0) r = str_unescape_url_args(scratch, out, size);
    pl_free(scratch);
    return r;
}

int str_get_key_by_val_sep(const char *text, const char *seps, char kvc, const char *value, char *out,
                           uint64_t size) {
    if (!value || !out || !size) return -1;
    int r = kv_walk(text, seps, kvc, false, [&](const char *k, const char *v) {
        if (strcmp(v, value) != 0) return 0;
        return str_safecopy(out, size, k) == 0 ? 1 : -1;
    });
    return r == 1 ? 0 : -1;
}

// Removes one pair of enclosing '...', "..." or [...].
static void kv_unquote(char *s) {
    uint64_t n = strlen(s);
    // A single quote character would match as both ends, and n - 2 would wrap around.
    if (n < 2) return;
    char a = s[0], b = s[n - 1];
    if ((a == '\'' && b == '\'') || (a == '"' && b == '"') || (a == '[' && b == ']')) {
        memmove(s, s + 1, n - 2);
        s[n - 2] = 0;
    }
}

int str_get_val_by_key_unquote(const char *text, const char *seps, char kvc, const char *key, char *out,
                               uint64_t size) {
    // The quotes are removed after the copy, so out must have room for them too: a quoted
    // two-letter value needs size 5.
    int r = str_get_val_by_key_sep(text, seps, kvc, key, out, size);
    if (r == 0) kv_unquote(out);
    return r;
}

int str_get_val_by_key_lines_unquote(const char *text, const char *key, char *out, uint64_t size) {
    return str_get_val_by_key_unquote(text, "\n", '=', key, out, size);
}

int str_get_val_bracket(const char *text, const char *key, char *out, uint64_t size) {
    if (!out || !size) return -1;
    char *scratch = (char *)pl_malloc(KV_TOKEN_SIZE);
    if (!scratch) return -1;
    int r = -1;
    if (str_get_val_by_key_sep(text, "\n", '=', key, scratch, KV_TOKEN_SIZE) == 0) {
        char *a = strchr(scratch, '[');
        char *b = strrchr(scratch, ']');
        // Rejects a "]" that stands before the "[". For "[ab]" the distance is 3, so n is 2 and
        // out needs 3 bytes; "[]" succeeds with an empty text.
        if (a && b && b > a) {
            uint64_t n = (uint64_t)(b - a - 1);
            if (n + 1 <= size) {
                memcpy(out, a + 1, n);
                out[n] = 0;
                r = 0;
            }
        }
    }
    pl_free(scratch);
    return r;
}

int str_kv_append_url(char *out, uint64_t size, const char *key, const char *value) {
    if (!out || !size || !key) return -1;
    char *enc = str_escape_uri_alloc(value ? value : "");
    if (!enc) return -1;
    // out must already hold a terminated text, since its first byte decides on the "&". The key is
    // written as it is; only the value is encoded.
    int r = strcat_printf(out, size, "%s%s=%s", out[0] ? "&" : "", key, enc);
    pl_free(enc);
    return r < 0 ? -1 : 0;
}

// Bounded builder over a heap block; remembers an overflow instead of truncating.
struct kv_build {
    char *buf;
    uint64_t cap;
    uint64_t len;
    bool over;
};

static void kv_put(kv_build *b, const char *s) {
    uint64_t n = strlen(s);
    // Counts the NUL, which each put copies along. Once over is set, shorter later pieces are
    // refused too, so the text never continues past a gap.
    if (b->over || b->len + n + 1 > b->cap) {
        b->over = true;
        return;
    }
    memcpy(b->buf + b->len, s, n + 1);
    b->len += n;
}

int str_kv_set(char *text, uint64_t size, const char *sep, int mode, const char *key, const char *value) {
    if (!text || !size || !sep || !*sep || !key) return -1;
    if (mode < STR_KV_SET_ALWAYS || mode > STR_KV_DEL_EXIST) return -1;
    if (!value) value = "";
    str_vector vec;
    str_vector_init(&vec, STR_VEC_SKIP_EMPTY);
    if (str_vector_split(text, sep, &vec) != 0) {
        str_vector_clear(&vec);
        return -1;
    }
    // Room for one trailing separator that is removed at the end.
    kv_build b = {nullptr, size + strlen(sep), 0, false};
    b.buf = (char *)pl_malloc(b.cap);
    if (!b.buf) {
        str_vector_clear(&vec);
        return -1;
    }
    b.buf[0] = 0;
    uint64_t kl = strlen(key);
    bool matched = false;
    for (int64_t i = 0; i < vec.count; i++) {
        const char *item = vec.items[i];
        // The "=" test keeps key "ab" from matching "abc=1". When the first kl characters are
        // equal, item[kl] is at worst the terminating NUL.
        bool is_key = strncmp(item, key, kl) == 0 && item[kl] == '=';
        if (is_key) {
            matched = true;
            // Adding nothing drops the item. The loop goes on after a match, so duplicates of the
            // key are each removed or replaced.
            if (mode == STR_KV_DEL_EXIST) continue;
            if (mode == STR_KV_SET_ALWAYS || mode == STR_KV_SET_EXIST) {
                kv_put(&b, key);
                kv_put(&b, "=");
                kv_put(&b, value);
                kv_put(&b, sep);
                continue;
            }
        }
        kv_put(&b, item);
        kv_put(&b, sep);
    }
    if (!matched && (mode == STR_KV_SET_ALWAYS || mode == STR_KV_SET_NOT_EXIST)) {
        kv_put(&b, key);
        kv_put(&b, "=");
        kv_put(&b, value);
        kv_put(&b, sep);
    }
    str_vector_clear(&vec);
    int r = -1;
    if (!b.over) {
        str_del_tail_str(b.buf, sep);
        if (strlen(b.buf) + 1 <= size) {
            memcpy(text, b.buf, strlen(b.buf) + 1);
            r = 0;
        }
    }
    pl_free(b.buf);
    return r;
}
