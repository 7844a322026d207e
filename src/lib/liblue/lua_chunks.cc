// The start scripts' chunks precompiled at build time, loaded in place of their source
// when the host loads those members of the embedded archive (compiling them is most of
// a bare start's work). A chunk is given the source name the file's text would get.
#include <stdio.h>
#include <string.h>

extern "C" {
#include <lua.h>
}

#include "liblue/lua_imp.h"

namespace {

struct lb_chunk_reader {
    const char *part[4];
    size_t len[4];
    int next;
};

const char *lb_chunk_read(lua_State *, void *ud, size_t *size) {
    lb_chunk_reader *r = (lb_chunk_reader *)ud;
    while (r->next < 4) {
        int i = r->next++;
        if (r->len[i]) {
            *size = r->len[i];
            return r->part[i];
        }
    }
    *size = 0;
    return nullptr;
}

// Lua's dump form of a size: 7-bit groups, most significant first, the last one
// marked with 0x80. Returns the length written.
size_t lb_dump_size(char *out, size_t x) {
    char buf[16];
    size_t n = 0;
    do {
        buf[sizeof buf - ++n] = (char)(x & 0x7f);
        x >>= 7;
    } while (x);
    buf[sizeof buf - 1] = (char)(buf[sizeof buf - 1] | 0x80);
    memcpy(out, buf + sizeof buf - n, n);
    return n;
}

// The member part of a name in the embedded archive's volume ("N:/member"), or null.
const char *lb_embedded_member(const char *filename) {
    int vol = g_luabox.zip_vol[0];
    if (vol < 0 || g_luabox.zip[0].data != (const void *)g_luabox_zip_data) return nullptr;
    const char *p = filename;
    int n = 0;
    if (*p < '0' || *p > '9') return nullptr;
    while (*p >= '0' && *p <= '9' && n <= vol) n = n * 10 + (*p++ - '0');
    if (n != vol || p[0] != ':' || p[1] != '/') return nullptr;
    return p + 2;
}

// The chunk of a file in the embedded archive's volume, or null.
const luabox_chunk *lb_find_chunk(const char *filename) {
    const char *member = lb_embedded_member(filename);
    if (!member) return nullptr;
    for (const luabox_chunk *c = g_luabox_chunks; c->name; c++)
        if (strcmp(c->name, member) == 0) return c;
    return nullptr;
}

// A member name the archive's lookup takes as it stands: path components of letters,
// digits, '_', '-' and '.', none of them empty, "." or "..".
int lb_plain_member(const char *m) {
    const char *part = m;
    for (const char *p = m;; p++) {
        if (*p == '/' || !*p) {
            size_t len = (size_t)(p - part);
            if (len == 0 || (len == 1 && part[0] == '.') || (len == 2 && part[0] == '.' && part[1] == '.'))
                return 0;
            if (!*p) return 1;
            part = p + 1;
            continue;
        }
        char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-' || c == '.'))
            return 0;
    }
}

}  // namespace

int luabox_has_builtin(const char *filename) { return lb_find_chunk(filename) != nullptr; }

int luabox_archive_lacks(const char *filename) {
    const char *member = lb_embedded_member(filename);
    if (!member || !lb_plain_member(member)) return 0;
    size_t n = strlen(member);
    size_t lo = 0, hi = 0;
    while (g_luabox_zip_files[hi]) hi++;
    // The first file not sorting before the member: the member itself, or a file below
    // it when it is a directory ('/' sorts before the name characters but '-' and '.').
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (strcmp(g_luabox_zip_files[mid], member) < 0) lo = mid + 1;
        else hi = mid;
    }
    for (size_t i = lo; g_luabox_zip_files[i] && strncmp(g_luabox_zip_files[i], member, n) == 0; i++)
        if (g_luabox_zip_files[i][n] == '\0' || g_luabox_zip_files[i][n] == '/') return 0;
    return 1;
}

int luabox_load_builtin(lua_State *L, const char *filename, const char *mode) {
    // The chunk stands for the file's text: used where a text chunk may be loaded.
    if (mode && !strchr(mode, 't')) return 0;
    if (const luabox_chunk *c = lb_find_chunk(filename)) {
        size_t srclen;
        const char *src = lua_pushfstring(L, "@%s", filename);
        lua_tolstring(L, -1, &srclen);
        char size[16];
        lb_chunk_reader r = {{(const char *)c->data, size, src, (const char *)c->data + c->src_end},
                             {c->src_off, lb_dump_size(size, srclen + 1), srclen, c->size - c->src_end},
                             0};
        if (lua_load(L, lb_chunk_read, &r, src, "b") == LUA_OK) {
            lua_remove(L, -2);
            return 1;
        }
        lua_pop(L, 2);  // refused (a different Lua build): the source is loaded instead
        return 0;
    }
    return 0;
}
