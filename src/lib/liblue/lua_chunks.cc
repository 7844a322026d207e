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

// The chunk of a file in the embedded archive's volume, or null.
const luabox_chunk *lb_find_chunk(const char *filename) {
    if (g_luabox.zip_vol[0] < 0 || g_luabox.zip[0].data != (const void *)g_luabox_zip_data) return nullptr;
    char root[16];
    int n = snprintf(root, sizeof root, "%d:/", g_luabox.zip_vol[0]);
    if (strncmp(filename, root, (size_t)n) != 0) return nullptr;
    for (const luabox_chunk *c = g_luabox_chunks; c->name; c++)
        if (strcmp(c->name, filename + n) == 0) return c;
    return nullptr;
}

}  // namespace

int luabox_has_builtin(const char *filename) { return lb_find_chunk(filename) != nullptr; }

int luabox_load_builtin(lua_State *L, const char *filename, const char *mode) {
    if (mode && !strchr(mode, 'b')) return 0;
    if (const luabox_chunk *c = lb_find_chunk(filename)) {
        size_t srclen;
        const char *src = lua_pushfstring(L, "@%s", filename);
        lua_tolstring(L, -1, &srclen);
        char size[16];
        lb_chunk_reader r = {{(const char *)c->data, size, src, (const char *)c->data + c->src_end},
                             {c->src_off, lb_dump_size(size, srclen + 1), srclen, c->size - c->src_end},
                             0};
        if (lua_load(L, lb_chunk_read, &r, src, mode) == LUA_OK) {
            lua_remove(L, -2);
            return 1;
        }
        lua_pop(L, 2);  // refused (a different Lua build): the source is loaded instead
        return 0;
    }
    return 0;
}
