// The Lua module "mbedtls": Base64 ("mbedtls.base64"), message digests and HMAC
// ("mbedtls.md"), and TLS 1.2 / DTLS 1.2 configurations and connections
// ("mbedtls.ssl") whose transport is a pair of Lua functions.
//
// A connection never touches a socket: it calls the script's write (bio, data) -> n
// (0 = would block) and read (bio, max) -> string ("" = nothing yet) functions and
// reports "want-read"/"want-write" to the script. Connection failures are returned as
// nil and a text; argument errors and failures of the set-up calls raise.
//
// Server configurations made without a certificate file use the installation's
// default server credentials: the certificate and private key files (PEM or DER)
// named by QV_TLS_SERVER_CERT and QV_TLS_SERVER_KEY, by default "lua-mbedtls.crt"
// and "lua-mbedtls.key" in the executable's directory. No key is built into the
// program: without those files such a configuration is refused.
#pragma once

extern "C" {
#include <lua.h>
}

#define LUAMBEDTLS_ENV_SERVER_CERT "QV_TLS_SERVER_CERT"
#define LUAMBEDTLS_ENV_SERVER_KEY "QV_TLS_SERVER_KEY"
#define LUAMBEDTLS_DEFAULT_SERVER_CERT "lua-mbedtls.crt"
#define LUAMBEDTLS_DEFAULT_SERVER_KEY "lua-mbedtls.key"

// Opener of the preloaded module "mbedtls" (also fills package.loaded["mbedtls.base64"],
// ["mbedtls.md"] and ["mbedtls.ssl"]).
extern "C" int luaopen_mbedtls(lua_State *L);
