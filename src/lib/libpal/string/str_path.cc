// Path texts: separators, parts, tests, joins and the canonical absolute path.
#include "libpal/string/str_path.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libpal/hash/hash.h"
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_argv.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_safe.h"

// Edits, tests and joins path texts as plain C strings, mostly in place in buffers the caller
// owns; only the canonicalising and realpath steps ask the system anything. Most tests accept both
// "/" and "\", while the normalising functions rewrite the text to "/" and squeeze repeated
// separators through one shared pass. The comparisons, and the canonical absolute form, first
// normalise a private copy so that later steps see single "/" separators only. Functions that take
// no size assume a buffer of PL_MAX_PATH bytes wherever they can lengthen the text.
#define TAG "pal"

static inline int is_sep(char c) { return c == '/' || c == '\\'; }

// Turns every from into to, then collapses runs of to, in one pass.
static char *unify(char *path, char from, char to) {
    char *w = path;
    // The write position never passes the read position, so the rewrite is done in place. A run is
    // detected on the last character written, not read, so mixed runs collapse too: with to "/",
    // "a\/b" becomes "a/b". A leading double separator is also reduced to one.
    for (const char *r = path; *r; r++) {
        char c = *r == from ? to : *r;
        if (c == to && w > path && w[-1] == to) continue;
        *w++ = c;
    }
    *w = 0;
    return path;
}

/* ---- separators ---- */

char *path_collapse_slashes(char *path) {
    if (!path) return path;
    return unify(path, '\\', '/');
}

// Any sep other than "/" makes "/" the character replaced, so sep is expected to be one of the two
// separators.
char *path_unify_sep(char *path, char sep) {
    if (!path) return path;
    return unify(path, sep == '/' ? '\\' : '/', sep);
}

wchar_t *path_wide_to_win(wchar_t *path) {
    if (!path) return path;
    wchar_t *w = path;
    for (const wchar_t *r = path; *r; r++) {
        wchar_t c = *r == L'/' ? L'\\' : *r;
        if (c == L'\\' && w > path && w[-1] == L'\\') continue;
        *w++ = c;
    }
    *w = 0;
    return path;
}

char *path_normalize(char *path) {
    if (!path) return path;
    for (char *p = path; *p; p++)
        if (*p == '\\') *p = '/';
    if (strncmp(path, "file://", 7) == 0) memmove(path, path + 7, strlen(path + 7) + 1);
    // Collapse runs of "/" in one pass; a text of only "/" ends as "/".
    return unify(path, '/', '/');
}

int path_normalize_copy(const char *src, char *dst, uint64_t size) {
    int r = str_safecopy(dst, size, src);
    if (r) return r;
    path_normalize(dst);
    return 0;
}

// The Windows-to-Unix conversion within size bytes; 0, or -1 with the text emptied.
static int win_to_unix(char *path, uint64_t size) {
    unify(path, '\\', '/');
    size_t n = strlen(path);
    // The length test keeps a lone "/" from becoming empty.
    if (n > 1 && path[n - 1] == '/') path[--n] = 0;
    // Already rooted drive form: "/C:/x" becomes "/C_/x" without growing. Testing path[1] first
    // keeps the read of path[2] inside the text.
    if (path[0] == '/' && path[1] && path[2] == ':') {
        path[2] = '_';
    } else if (path[0] && path[1] == ':') {
        // The text takes n + 1 bytes with its NUL and gains one more for the leading "/".
        // "C:\dir\" is "C:/dir" here, n is 6, so 8 bytes are needed for "/C_/dir".
        if (n + 2 > size) {
            LOG_ERR(TAG, "path=[%s] error: too long!!", path);
            path[0] = 0;
            return -1;
        }
        memmove(path + 1, path, n + 1);  // "/" before the drive letter
        path[0] = '/';
        path[2] = '_';
    }
    return 0;
}

// The buffer must hold PL_MAX_PATH bytes, since the drive form grows by one. The failure code is
// dropped; a text that did not fit is seen by the caller as empty.
char *path_win_to_unix(char *path) {
    if (path) win_to_unix(path, PL_MAX_PATH);
    return path;
}

int path_win_to_unix_copy(const char *src, char *dst, uint64_t size) {
    int r = str_safecopy(dst, size, src);
    if (r) return r;
    return win_to_unix(dst, size);
}

int path_count_sep(const char *path) {
    int n = 0;
    for (const char *p = path; p && *p; p++)
        if (is_sep(*p)) n++;
    return n;
}

/* ---- parts ---- */

const char *path_basename(const char *path) {
    const char *b = path;
    for (const char *p = path; *p; p++)
        if (is_sep(*p)) b = p + 1;
    return b;
}

// Cuts at the last separator and drops it, so "/a" becomes empty. A text without a separator is
// left unchanged, unlike in path_dirname_sep, which empties it.
char *path_dirname(char *path) {
    char *last = nullptr;
    for (char *p = path; *p; p++)
        if (is_sep(*p)) last = p;
    if (last) *last = 0;
    return path;
}

// Keeps the last separator, so "/a" gives "/" and "a/b" gives "a/". A bare name has no directory
// part and becomes empty.
char *path_dirname_sep(char *path) {
    char *last = nullptr;
    for (char *p = path; *p; p++)
        if (is_sep(*p)) last = p;
    if (last) last[1] = 0;
    else path[0] = 0;
    return path;
}

// The result lives in one static buffer and lasts only until the next call. A null path is treated
// as empty.
const char *path_dirname_static(const char *path) {
    static char buf[PL_MAX_PATH];
    if (str_safecopy(buf, sizeof buf, path ? path : "") != 0) return buf;
    return path_dirname_sep(buf);
}

char *path_del_ext(char *path) {
    // The dot is searched in the last component only, so "a.d/file" keeps its directory name. A
    // name that starts with its only dot, such as ".rc", becomes empty.
    char *dot = strrchr((char *)path_basename(path), '.');
    if (dot) *dot = 0;
    return path;
}

char *path_del_sep_tail(char *path) {
    size_t n = strlen(path);
    // Removes a single "/" and not a backslash; the root "/" is kept.
    if (n > 1 && path[n - 1] == '/') path[n - 1] = 0;
    return path;
}

int path_has_sep_tail(const char *path) {
    size_t n = strlen(path);
    return n > 0 && is_sep(path[n - 1]);
}

int path_has_sep_head(const char *path) { return is_sep(path[0]); }

int path_has_no_sep(const char *path) { return strpbrk(path, "/\\") == nullptr; }

/* ---- tests ---- */

int path_is_absolute(const char *path) {
    PL_ASSERT_RET(TAG, path, 0);
    if (is_sep(path[0])) return 1;
    // A drive letter with a colon is enough, so "C:name" counts as absolute even without a
    // separator after the colon.
    if (isalpha((unsigned char)path[0]) && path[1] == ':') return 1;
    if (strstr(path, "://")) return 1;
    if (strstr(path, ":\\\\")) return 1;
    return 0;
}

int path_is_device(const char *path) {
    static const char *const roots[] = {"\\\\.\\", "\\\\?\\", "\\\\\\", "\\\\", "\\"};
    if (!path) return 0;
    for (const char *root : roots) {
        const char *p = path, *r = root;
        while (*p && *r && (*p == '/' ? '\\' : *p) == *r) p++, r++;
        // Both texts must end together, so only a bare root matches: "//./" equals the first entry
        // because "/" is compared as a backslash, while "//./x" matches none.
        if (!*p && !*r) return 1;
    }
    return 0;
}

// A normalised copy: in the caller's stack buffer when it fits, else on the heap.
// Normalising never makes a text longer, so the copy always fits.
static char *norm_dup(const char *src, char *stack, uint64_t size) {
    size_t n = strlen(src);
    char *d = n < size ? stack : (char *)pl_malloc(n + 1);
    if (!d) return nullptr;
    memcpy(d, src, n + 1);
    return path_normalize(d);
}

static void norm_free(char *p, char *stack) {
    // Works because path_normalize returns the pointer it was given, so a heap copy still has its
    // original address.
    if (p != stack) pl_free(p);
}

// Compares the two texts normalised, optionally cut to their directory parts.
static int path_cmp_norm(const char *a, const char *b, int dir_only) {
    // Null is equal to nothing, not even to another null. A failed allocation below also gives 0.
    // The comparison is case-sensitive and a trailing "/" counts, so "/a" and "/a/" differ.
    if (!a || !b) return 0;
    char sa[PL_MAX_PATH], sb[PL_MAX_PATH];
    char *na = norm_dup(a, sa, sizeof sa);
    char *nb = norm_dup(b, sb, sizeof sb);
    int eq = 0;
    if (na && nb) {
        // The cut comes after normalising, so it finds "/" whichever separator was used. "/a/x"
        // and "\a\y" both reduce to "/a/"; two bare names both reduce to empty and count as the
        // same directory.
        if (dir_only) {
            path_dirname_sep(na);
            path_dirname_sep(nb);
        }
        eq = strcmp(na, nb) == 0;
    }
    if (na) norm_free(na, sa);
    if (nb) norm_free(nb, sb);
    return eq;
}

int path_equal(const char *a, const char *b) { return path_cmp_norm(a, b, 0); }

int path_same_dir(const char *a, const char *b) { return path_cmp_norm(a, b, 1); }

/* ---- joins ---- */

char *path_add_sep_not_exist_tail(char *path) {
    size_t len = strlen(path);
    if (len == 0) {
        path[0] = '/';
        path[1] = 0;
        return path;
    }
    if (is_sep(path[len - 1])) return path;
    // The room needed is the text, the new "/" and the NUL.
    PL_ASSERT_RET(TAG, len+2<=PL_MAX_PATH, path);
    path[len] = '/';
    path[len + 1] = 0;
    return path;
}

// Appends in place to a buffer of PL_MAX_PATH bytes. An empty path first gains a "/", so adding
// "a" to it gives "/a".
int path_cat(char *path, const char *name) {
    if (!path_has_sep_tail(path)) {
        int r = str_safecat(path, PL_MAX_PATH, "/");
        if (r) return r;
    }
    // Drops one leading separator so the join does not double it; further ones stay.
    if (is_sep(name[0])) name++;
    return str_safecat(path, PL_MAX_PATH, name);
}

int path_build2(char *opath, uint64_t size, const char *path, const char *file) {
    PL_ASSERT_FATAL(TAG, opath!=NULL);
    PL_ASSERT_FATAL(TAG, path!=NULL);
    PL_ASSERT_FATAL(TAG, file!=NULL);
    // opath may be the same buffer as path, which turns the call into an append. file is read
    // after opath has been written, so it must not point into opath.
    if (opath != path) {
        int r = str_safecopy(opath, size, path);
        if (r) return r;
    }
    if (!path_has_sep_tail(opath)) {
        int r = str_safecat(opath, size, "/");
        if (r) return r;
    }
    if (is_sep(file[0])) file++;
    return str_safecat(opath, size, file);
}

int path_build_max(char *out, const char *dir, const char *name) {
    return path_build2(out, PL_MAX_PATH, dir, name);
}

int path_build_unescape_name(char *out, const char *dir, const char *escaped_name) {
    PL_ASSERT_FATAL(TAG, out!=NULL);
    PL_ASSERT_FATAL(TAG, dir!=NULL);
    PL_ASSERT_FATAL(TAG, escaped_name!=NULL);
    // Joining an empty name leaves the directory with its trailing separator in out, ready for the
    // decoded bytes to follow.
    if (path_build2(out, PL_MAX_PATH, dir, "") != 0) goto too_long;
    {
        // Decoding never lengthens a text, so a buffer of the escaped length holds it.
        size_t n = strlen(escaped_name);
        char stack[PL_MAX_PATH];
        char *dec = n < sizeof stack ? stack : (char *)pl_malloc(n + 1);
        if (!dec) {
            out[0] = 0;
            return -1;
        }
        uint64_t dec_len = 1;  // bytes written with the NUL
        int rc = str_unescape_cstr_buf(escaped_name, dec, n + 1, &dec_len);
        size_t have = strlen(out);
        size_t add = dec_len > 0 ? (size_t)dec_len - 1 : 0;
        // Room is checked for the directory, the decoded name and one NUL. A failed decode takes
        // the same exit as a name that does not fit, leaving out empty.
        int fits = rc == 0 && have + add + 1 <= PL_MAX_PATH;
        if (fits) {
            memcpy(out + have, dec, add);
            out[have + add] = 0;
        }
        // The decoded bytes have been copied to out by now, so the buffer can go before either
        // exit.
        if (dec != stack) pl_free(dec);
        if (fits) return 0;
    }
too_long:
    LOG_ERR(TAG, "path=[%s] escape_name=[%s] error: too long!!", dir, escaped_name);
    pl_dump_stack();
    out[0] = 0;
    return -1;
}

/* ---- canonical and system forms ---- */

int path_get_absolute(const char *path, const char *base, char *out) {
    PL_ASSERT_RET(TAG, path!=NULL, -1);
    PL_ASSERT_RET(TAG, out!=NULL, -1);
    char work[PL_MAX_PATH];
    int r;
    if (path_is_absolute(path)) {
        r = str_safecopy(work, sizeof work, path);
    } else {
        char cwd[PL_MAX_PATH];
        if (!base) {
            if (!getcwd(cwd, sizeof cwd)) {
                out[0] = 0;
                return -1;
            }
            base = cwd;
        }
        r = path_build_max(work, base, path);
    }
    if (r) {
        out[0] = 0;
        return -1;
    }
    // The loop below relies on this: with runs of "/" collapsed, it meets no empty component that
    // would take up a level for ".." to remove.
    path_normalize(work);

    // Offsets into out where each written component began; paths of PL_MAX_PATH
    // bytes cannot hold more components than this.
    enum { STACK_MAX = 4096 };
    static_assert(PL_MAX_PATH <= 65536, "offsets are 16-bit");
    uint16_t starts[STACK_MAX];
    int depth = 0;
    size_t o = 0;            // length written
    const size_t cap = PL_MAX_PATH - 1;
    const char *s = work;
    // The drive is copied ahead of the root mark, so ".." cannot remove it: "C:/.." gives "C:/".
    if (isalpha((unsigned char)s[0]) && s[1] == ':') {
        out[o++] = s[0];
        out[o++] = s[1];
        s += 2;
    }
    const int absolute = s[0] == '/';
    if (absolute) {
        out[o++] = '/';
        s++;
    }
    const size_t root = o;  // ".." never goes above this
    while (*s) {
        const char *e = strchr(s, '/');
        size_t n = e ? (size_t)(e - s) : strlen(s);
        const char *next = e ? e + 1 : s + n;
        if (n == 1 && s[0] == '.') {
            s = next;
            continue;
        }
        if (n == 2 && s[0] == '.' && s[1] == '.') {
            if (depth > 0) {
                // Going up means rewinding the output to where the last component began. For
                // "/a/b/../c", "a/" starts at 1 and "b/" at 3; ".." sets the length back to 3, and
                // "c" then makes "/a/c".
                o = starts[--depth];
            } else if (!absolute) {
                // A relative path with nothing left to remove keeps its "..". It is not recorded
                // in starts, so a following ".." adds another "../" instead of cancelling this
                // one.
                if (o + 3 > cap) goto overflow;
                memcpy(out + o, "../", 3);
                o += 3;
            } else {
                o = root;
            }
            s = next;
            continue;
        }
        if (depth >= STACK_MAX) break;
        size_t w = n + (e ? 1 : 0);  // the component and its following "/"
        if (o + w > cap) goto overflow;
        starts[depth++] = (uint16_t)o;
        memcpy(out + o, s, w);
        o += w;
        s = next;
    }
    out[o] = 0;
    // A relative path whose components all cancel, such as "a/..", still needs a usable text for
    // the current directory.
    if (o == 0) str_safecopy(out, PL_MAX_PATH, "./");
    return 0;
overflow:
    LOG_ERR(TAG, "path=[%s] error: too long!!", work);
    out[0] = 0;
    return -1;
}

char *path_dquote_if_need(const char *path, char *out) {
    return str_dquote_if_need(path, out, PL_MAX_PATH);
}

// Source and destination are the same buffer, which must hold PL_MAX_PATH bytes because quoting
// can lengthen the text.
char *path_dquote_if_need_inplace(char *path) {
    return str_dquote_if_need(path, path, PL_MAX_PATH);
}

// Only composes a name and creates no file: the extension is replaced by a GUID text, directly
// after the stem. With a null path the result is the GUID text alone.
int path_make_temp_name(const char *path, char *out) {
    int r = str_safecopy(out, PL_MAX_PATH, path ? path : "");
    if (r) return r;
    path_del_ext(out);
    char guid[PL_GUID_MAX_STR];
    guid_get_str(guid, sizeof guid);
    return str_safecat(out, PL_MAX_PATH, guid);
}

// Asks the system, so links are resolved and the path must exist, unlike in path_get_absolute. On
// failure the result is null and out is emptied, so a caller that ignores the return value reads
// an empty text.
char *path_realpath(const char *path, char *out) {
    static_assert(PATH_MAX <= PL_MAX_PATH, "realpath writes up to PATH_MAX bytes");
    if (!path || !realpath(path, out)) {
        out[0] = 0;
        return nullptr;
    }
    return out;
}
