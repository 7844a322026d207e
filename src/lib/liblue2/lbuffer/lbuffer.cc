// The Lua module "buffer": mutable byte blocks as plain full userdata.
#include "liblue2/lbuffer/lbuffer.h"

#include <limits.h>
#include <string.h>

extern "C" {
#include <lauxlib.h>
}

namespace {

// A buffer argument: its bytes, its length (0 for a light userdata) and whether the
// length is known (full userdata).
struct buf_arg {
    unsigned char *p;
    // For a light userdata this stays 0, so a zero here does not mean that the block is empty.
    // Test full before using n as an upper bound.
    lua_Integer n;
    bool full;
};

// 1-based relative position: negative values count back from n; before the start 0.
lua_Integer buf_posrelat(lua_Integer p, lua_Integer n) {
    // With n = 10, -1 gives 10, -10 gives 1 and -11 gives 0. Positive values pass unchanged even
    // past n, so each caller does its own clamping or rejecting at both ends.
    if (p >= 0) return p;
    if (n + p + 1 > 0) return n + p + 1;
    return 0;
}

buf_arg buf_check(lua_State *L, int idx) {
    buf_arg b = {nullptr, 0, false};
    int t = lua_type(L, idx);
    if (t == LUA_TUSERDATA) {
        b.p = (unsigned char *)lua_touserdata(L, idx);
        b.n = (lua_Integer)lua_rawlen(L, idx);
        b.full = true;
    } else if (t == LUA_TLIGHTUSERDATA) {
        b.p = (unsigned char *)lua_touserdata(L, idx);
    } else {
        // This raises and does not come back, so other types never reach the return below with a
        // null pointer.
        luaL_typeerror(L, idx, "buffer");
    }
    return b;
}

// Source bytes: a string or number, or a full userdata; anything else gives none.
const unsigned char *buf_checkdata(lua_State *L, int idx, size_t *len) {
    *len = 0;
    switch (lua_type(L, idx)) {
    case LUA_TSTRING:
    // For a number, lua_tolstring turns the stack slot itself into a string. The pointer therefore
    // stays good while that argument remains on the stack. A light userdata ends in the default
    // case, because its length is unknown.
    case LUA_TNUMBER: return (const unsigned char *)lua_tolstring(L, idx, len);
    case LUA_TUSERDATA:
        *len = lua_rawlen(L, idx);
        return (const unsigned char *)lua_touserdata(L, idx);
    default: return nullptr;
    }
}

int buf_checkbyte(lua_State *L, int idx) {
    lua_Integer v = luaL_checkinteger(L, idx);
    luaL_argcheck(L, v >= 0 && v <= 255, idx, "value out of range");
    return (int)v;
}

int buf_new(lua_State *L) {
    // A number is taken as a size and never as text: new(12) makes twelve zero bytes, while
    // new("12") copies two characters.
    if (lua_type(L, 1) == LUA_TNUMBER) {
        lua_Integer n = luaL_checkinteger(L, 1);
        luaL_argcheck(L, n >= 0, 1, "invalid size");
        if (n == 0) {
            lua_pushnil(L);
            return 1;
        }
        // Cleared, so that a new block never shows memory freed earlier.
        void *p = lua_newuserdatauv(L, (size_t)n, 1);
        memset(p, 0, (size_t)n);
        return 1;
    }
    size_t len;
    const unsigned char *src = buf_checkdata(L, 1, &len);
    if (!src || len == 0) {
        lua_pushnil(L);
        return 1;
    }
    void *p = lua_newuserdatauv(L, len, 1);
    memcpy(p, src, len);
    return 1;
}

int buf_len(lua_State *L) {
    luaL_checkany(L, 1);
    lua_pushinteger(L, (lua_Integer)lua_rawlen(L, 1));
    return 1;
}

int buf_lighten(lua_State *L) {
    int t = lua_type(L, 1);
    luaL_argexpected(L, t == LUA_TUSERDATA || t == LUA_TLIGHTUSERDATA, 1, "buffer");
    lua_pushlightuserdata(L, lua_touserdata(L, 1));
    return 1;
}

int buf_tostring(lua_State *L) {
    if (lua_type(L, 1) != LUA_TUSERDATA) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushlstring(L, (const char *)lua_touserdata(L, 1), lua_rawlen(L, 1));
    return 1;
}

int buf_byte(lua_State *L) {
    buf_arg b = buf_check(L, 1);
    lua_Integer i = buf_posrelat(luaL_optinteger(L, 2, 1), b.n);
    lua_Integer j = buf_posrelat(luaL_optinteger(L, 3, i), b.n);
    // With n = 5, byte(b, -2) reads position 4 alone, since j defaults to i. byte(b, 4, 9) has j
    // cut to 5 and returns two values. An empty range returns no values at all.
    if (i < 1) i = 1;
    if (j > b.n) j = b.n;
    if (i > j) return 0;
    // The distance is compared before 1 is added and before the cast to int, so neither step can
    // overflow. Each byte needs its own stack slot, hence lua_checkstack ahead of the pushes.
    if (j - i >= INT_MAX || !lua_checkstack(L, (int)(j - i + 1)))
        return luaL_error(L, "bytes interval too long");
    int n = (int)(j - i + 1);
    for (int k = 0; k < n; k++) lua_pushinteger(L, b.p[i + k - 1]);
    return n;
}

int buf_sub(lua_State *L) {
    buf_arg b = buf_check(L, 1);
    lua_Integer i = buf_posrelat(luaL_optinteger(L, 2, 1), b.n);
    lua_Integer j = buf_posrelat(luaL_optinteger(L, 3, b.n), b.n);
    if (i < 1) i = 1;
    // Only a known length limits j. For a light userdata j is used as given, and since it defaults
    // to n, which is 0 there, leaving it out yields the empty string.
    if (b.full && j > b.n) j = b.n;
    if (i > j) {
        lua_pushliteral(L, "");
        return 1;
    }
    lua_pushlstring(L, (const char *)b.p + i - 1, (size_t)(j - i + 1));
    return 1;
}

int buf_byteset(lua_State *L) {
    buf_arg b = buf_check(L, 1);
    lua_Integer i = buf_posrelat(luaL_checkinteger(L, 2), b.n);
    int top = lua_gettop(L);
    // Every value is checked before the first write: a bad one changes nothing.
    for (int k = 3; k <= top; k++) buf_checkbyte(L, k);
    for (int k = 3; k <= top; k++) {
        lua_Integer pos = i + (k - 3);
        // With a 4-byte block and i = 3, three values write positions 3 and 4 and the third is
        // dropped. The test is made per value, so the ones that fit are still stored.
        if (pos < 1 || (b.full && pos > b.n)) continue;
        b.p[pos - 1] = (unsigned char)lua_tointeger(L, k);
    }
    return 0;
}

int buf_memset(lua_State *L) {
    buf_arg b = buf_check(L, 1);
    int v = buf_checkbyte(L, 2);
    if (b.n > 0) memset(b.p, v, (size_t)b.n);
    return 0;
}

int buf_memcpy(lua_State *L) {
    buf_arg d = buf_check(L, 1);
    lua_Integer i = buf_posrelat(luaL_checkinteger(L, 2), d.n);
    size_t slen;
    const unsigned char *src = buf_checkdata(L, 3, &slen);
    lua_Integer sn = (lua_Integer)slen;
    lua_Integer i2 = buf_posrelat(luaL_optinteger(L, 4, 1), sn);
    lua_Integer j2 = buf_posrelat(luaL_optinteger(L, 5, sn), sn);
    if (j2 > sn) j2 = sn;
    if (i2 < 1) i2 = 1;
    if (!src || i < 1 || j2 < i2) return 0;
    lua_Integer count = j2 - i2 + 1;
    // The subtraction form cannot overflow as i + count could. With d.n = 8 and i = 6, three bytes
    // pass (2 > 2 is false) and four are refused (3 > 2), in which case nothing is copied. A light
    // destination has no such limit.
    if (d.full && (i > d.n || count - 1 > d.n - i)) return 0;
    // memmove: source and destination may be the same block.
    memmove(d.p + i - 1, src + i2 - 1, (size_t)count);
    return 0;
}

const luaL_Reg k_buffer_funcs[] = {
    {"new", buf_new},         {"len", buf_len},         {"lighten", buf_lighten},
    {"tostring", buf_tostring}, {"byte", buf_byte},     {"byteset", buf_byteset},
    {"memset", buf_memset},   {"memcpy", buf_memcpy},   {"sub", buf_sub},
    {nullptr, nullptr},
};

}  // namespace

extern "C" int luaopen_buffer(lua_State *L) {
    luaL_newlib(L, k_buffer_funcs);
    lua_pushliteral(L, "Lua buffer");
    lua_setfield(L, -2, "_NAME");
    lua_pushliteral(L, "0.2");
    lua_setfield(L, -2, "_VERSION");
    return 1;
}
