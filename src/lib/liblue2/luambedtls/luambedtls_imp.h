// Internal interfaces shared by the files of the Lua module "mbedtls".
#pragma once

#include <stddef.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

// Raises "unexpected error %d (%s) at src/lib/liblue2/luambedtls/<unit>:<line>" for an
// mbedTLS failure of a set-up call.
[[noreturn]] void luambedtls_unexpected(lua_State *L, int rc, const char *unit, int line);
#define LUAMBEDTLS_UNEXPECTED(L, rc, unit) luambedtls_unexpected((L), (rc), (unit), __LINE__)

// The byte range of the string at argument arg given by the optional start (arg + 1,
// default 1) and length (arg + 2, default the rest): 1 <= start <= #s + 1 and
// 0 <= length <= #s - start + 1, else "value out of range" on the argument at fault.
const char *luambedtls_range(lua_State *L, int arg, size_t *len);

// Pushes the Base64 text of data.
void luambedtls_push_base64(lua_State *L, const unsigned char *data, size_t len);

// The opener of each sub-module (a table of its functions).
int luambedtls_open_base64(lua_State *L);
int luambedtls_open_md(lua_State *L);
int luambedtls_open_ssl(lua_State *L);
