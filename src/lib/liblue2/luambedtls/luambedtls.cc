// The Lua module "mbedtls": its table, the sub-modules "mbedtls.base64" and
// "mbedtls.md", and the helpers the sub-modules share.
#include "liblue2/luambedtls/luambedtls.h"

#include <stdio.h>

#include <mbedtls/base64.h>
#include <mbedtls/error.h>
#include <mbedtls/md.h>

#include "liblue2/luambedtls/luambedtls_imp.h"

/* ---- shared helpers ---- */

void luambedtls_unexpected(lua_State *L, int rc, const char *unit, int line) {
    // mbedtls_strerror cuts its text to the buffer and ends it with a zero byte, so the %s below
    // can rely on a terminator.
    char text[256];
    mbedtls_strerror(rc, text, sizeof text);
    // The message becomes a Lua string here, so it outlives the local buffer when lua_error leaves
    // this frame.
    lua_pushfstring(L, "unexpected error %d (%s) at src/lib/liblue2/luambedtls/%s:%d", rc, text,
                    unit, line);
    lua_error(L);
    // lua_error never returns, so callers need no return or cleanup path after reporting a
    // failure.
    __builtin_unreachable();
}

// Reads a string at arg with an optional 1-based start at arg + 1 and length at arg + 2. The
// result points into the Lua string itself, so it holds only while that argument stays on the
// stack.
const char *luambedtls_range(lua_State *L, int arg, size_t *len) {
    size_t n;
    const char *s = luaL_checklstring(L, arg, &n);
    lua_Integer start = luaL_optinteger(L, arg + 1, 1);
    // Testing start >= 1 first keeps the unsigned cast from wrapping. A start one past the end is
    // accepted and gives an empty range: for "abc", start 4 leaves rest at 0.
    luaL_argcheck(L, start >= 1 && (lua_Unsigned)(start - 1) <= n, arg + 1, "value out of range");
    size_t rest = n - (size_t)(start - 1);
    lua_Integer length = luaL_optinteger(L, arg + 2, (lua_Integer)rest);
    // Length is compared with what remains instead of being added to start, so a huge value cannot
    // overflow. For "hello" with start 2, rest is 4 and lengths 0 to 4 pass.
    luaL_argcheck(L, length >= 0 && (lua_Unsigned)length <= rest, arg + 2, "value out of range");
    *len = (size_t)length;
    return s + (start - 1);
}

void luambedtls_push_base64(lua_State *L, const unsigned char *data, size_t len) {
    size_t need = 0;
    // A call without a buffer only measures. "Buffer too small" is then the normal answer, while
    // empty input gives 0 and leaves need at 0.
    int rc = mbedtls_base64_encode(nullptr, 0, &need, data, len);
    if (rc != 0 && rc != MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL)
        LUAMBEDTLS_UNEXPECTED(L, rc, "base64");
    luaL_Buffer b;
    // At least one byte is requested, so out is a real buffer even for empty input. The buffer may
    // keep a value on the Lua stack until the result is pushed.
    unsigned char *out = (unsigned char *)luaL_buffinitsize(L, &b, need ? need : 1);
    size_t written = 0;
    rc = mbedtls_base64_encode(out, need, &written, data, len);
    if (rc != 0) LUAMBEDTLS_UNEXPECTED(L, rc, "base64");
    // The measured size includes a terminating zero but written does not: three input bytes need 5
    // and push 4 characters.
    luaL_pushresultsize(&b, written);
}

/* ---- mbedtls.base64 ---- */

static int b64_encode(lua_State *L) {
    size_t len;
    const char *s = luambedtls_range(L, 1, &len);
    luambedtls_push_base64(L, (const unsigned char *)s, len);
    return 1;
}

static int b64_decode(lua_State *L) {
    size_t len;
    const unsigned char *s = (const unsigned char *)luambedtls_range(L, 1, &len);
    size_t need = 0;
    int rc = mbedtls_base64_decode(nullptr, 0, &need, s, len);
    // Malformed text is the caller's mistake and becomes an argument error. Other failures go
    // through the unexpected-error path.
    luaL_argcheck(L, rc != MBEDTLS_ERR_BASE64_INVALID_CHARACTER, 1, "invalid value");
    if (rc != 0 && rc != MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL)
        LUAMBEDTLS_UNEXPECTED(L, rc, "base64");
    luaL_Buffer b;
    unsigned char *out = (unsigned char *)luaL_buffinitsize(L, &b, need ? need : 1);
    size_t written = 0;
    rc = mbedtls_base64_decode(out, need, &written, s, len);
    if (rc != 0) LUAMBEDTLS_UNEXPECTED(L, rc, "base64");
    luaL_pushresultsize(&b, written);
    return 1;
}

int luambedtls_open_base64(lua_State *L) {
    static const luaL_Reg rows[] = {
        {"encode", b64_encode},
        {"decode", b64_decode},
        {nullptr, nullptr},
    };
    luaL_newlib(L, rows);
    return 1;
}

/* ---- mbedtls.md ---- */

static const mbedtls_md_info_t *md_check_alg(lua_State *L) {
    const mbedtls_md_info_t *info = mbedtls_md_info_from_string(luaL_checkstring(L, 1));
    // An unknown digest name yields null, which stops here as an argument error, so callers can
    // use the result unchecked.
    luaL_argcheck(L, info != nullptr, 1, "invalid value");
    return info;
}

// Pushes a digest as raw bytes or as lower-case hex text.
static void md_push(lua_State *L, const unsigned char *d, size_t n, bool raw) {
    if (raw) {
        lua_pushlstring(L, (const char *)d, n);
        return;
    }
    static const char hex[] = "0123456789abcdef";
    // Two characters per byte, with no terminator since the length is passed on. n must not exceed
    // MBEDTLS_MD_MAX_SIZE.
    char text[2 * MBEDTLS_MD_MAX_SIZE];
    for (size_t i = 0; i < n; i++) {
        // The high four bits come first: 0xa7 gives 'a', then '7'.
        text[2 * i] = hex[d[i] >> 4];
        text[2 * i + 1] = hex[d[i] & 15];
    }
    lua_pushlstring(L, text, 2 * n);
}

static int md_hash(lua_State *L) {
    const mbedtls_md_info_t *info = md_check_alg(L);
    size_t n;
    const unsigned char *data = (const unsigned char *)luaL_checklstring(L, 2, &n);
    unsigned char out[MBEDTLS_MD_MAX_SIZE];
    int rc = mbedtls_md(info, data, n, out);
    if (rc != 0) LUAMBEDTLS_UNEXPECTED(L, rc, "md");
    // The array fits the largest digest, so the algorithm's own size selects the bytes that were
    // filled. An absent third argument counts as false and gives hex.
    md_push(L, out, mbedtls_md_get_size(info), lua_toboolean(L, 3));
    return 1;
}

static int md_hmac(lua_State *L) {
    const mbedtls_md_info_t *info = md_check_alg(L);
    size_t klen, n;
    // Key and data carry explicit lengths, so zero bytes inside them count.
    const unsigned char *key = (const unsigned char *)luaL_checklstring(L, 2, &klen);
    const unsigned char *data = (const unsigned char *)luaL_checklstring(L, 3, &n);
    unsigned char out[MBEDTLS_MD_MAX_SIZE];
    int rc = mbedtls_md_hmac(info, key, klen, data, n, out);
    if (rc != 0) LUAMBEDTLS_UNEXPECTED(L, rc, "md");
    md_push(L, out, mbedtls_md_get_size(info), lua_toboolean(L, 4));
    return 1;
}

int luambedtls_open_md(lua_State *L) {
    static const luaL_Reg rows[] = {
        {"hash", md_hash},
        {"hmac", md_hmac},
        {nullptr, nullptr},
    };
    luaL_newlib(L, rows);
    return 1;
}

/* ---- the module table ---- */

extern "C" int luaopen_mbedtls(lua_State *L) {
    static const struct {
        const char *field, *name;
        lua_CFunction open;
    } subs[] = {
        {"base64", "mbedtls.base64", luambedtls_open_base64},
        {"md", "mbedtls.md", luambedtls_open_md},
        {"ssl", "mbedtls.ssl", luambedtls_open_ssl},
    };
    lua_newtable(L);
    for (const auto &s : subs) {
        // Registers the sub-module in package.loaded, so require finds it by its full name; the 0
        // avoids setting a global. The sub-module is left on top, hence index -2 for the main
        // table below.
        luaL_requiref(L, s.name, s.open, 0);
        lua_setfield(L, -2, s.field);
    }
    lua_pushliteral(L, "lua-mbedtls");
    lua_setfield(L, -2, "_NAME");
    lua_pushliteral(L, "0.2.2");
    lua_setfield(L, -2, "_VERSION");
    return 1;
}
