// "mbedtls.ssl": the per-state random and cookie contexts, TLS/DTLS configurations,
// connection contexts with Lua transport functions, DTLS cookies and timers.
//
// Map: base (entropy, CTR-DRBG, cookie context per state) -> config (newconfig, the
// default server credentials) -> context (newcontext, the transport callbacks that
// call into Lua in protected mode, the timer callbacks) -> the methods, which share
// one bind / call / result-mapping path.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mbedtls/base64.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/ssl_cookie.h>
#include <mbedtls/x509_crt.h>

#include "libpal/os/os_fs.h"
#include "liblue2/luambedtls/luambedtls.h"
#include "liblue2/luambedtls/luambedtls_imp.h"
#include "liblue2/luambedtls/mbedtls_compat.h"

#define BASE_MT "mbedtls.ssl.base"
#define CONFIG_MT "mbedtls.ssl.config"
#define CONTEXT_MT "mbedtls.ssl.context"
#define UNIT "ssl"

// Largest read a context hands out at once (one TLS record's payload).
#define READ_MAX 16384

// Mode flags: bit 0 server, bit 1 datagram.
enum { MODE_SERVER = 1, MODE_DATAGRAM = 2, MODE_DTLS_SERVER = 3 };

// User values of a context.
enum { UV_BIO = 1, UV_WRITE = 2, UV_READ = 3, UV_CONFIG = 4 };

struct luambedtls_base {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_ssl_cookie_ctx cookie;
};

// User value 1: the state's base, which the configuration's random source lives in.
struct luambedtls_config {
    mbedtls_ssl_config conf;
    mbedtls_x509_crt ca;
    mbedtls_x509_crt own;
    mbedtls_pk_context key;
    int flags;
};

struct luambedtls_context {
    mbedtls_ssl_context ssl;
    luambedtls_config *cfg;
    int32_t busy;        // 0 idle, -1 while a transport function runs, then its result
    lua_State *L;        // state of the running operation
    unsigned char *buf;  // transport buffer of the running callback
    size_t len;
    uint32_t int_ms;     // DTLS timer: intermediate and final delays, start
    uint32_t fin_ms;     // 0: cancelled
    uint64_t start_us;
    int err_slot;        // stack slot that receives a failed transport function's error
};

static char k_base_key;  // registry key of the state's base

/* ---- the state's random and cookie contexts ---- */

static int base_gc(lua_State *L) {
    luambedtls_base *b = (luambedtls_base *)lua_touserdata(L, 1);
    mbedtls_ssl_cookie_free(&b->cookie);
    mbedtls_ctr_drbg_free(&b->drbg);
    mbedtls_entropy_free(&b->entropy);
    return 0;
}

// Pushes the state's base, creating it on first use.
static luambedtls_base *base_push(lua_State *L) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &k_base_key) == LUA_TUSERDATA)
        return (luambedtls_base *)lua_touserdata(L, -1);
    lua_pop(L, 1);
    luambedtls_base *b = (luambedtls_base *)lua_newuserdatauv(L, sizeof *b, 0);
    mbedtls_entropy_init(&b->entropy);
    mbedtls_ctr_drbg_init(&b->drbg);
    mbedtls_ssl_cookie_init(&b->cookie);
    if (luaL_newmetatable(L, BASE_MT)) {
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
        lua_pushcfunction(L, base_gc);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    int rc = mbedtls_ctr_drbg_seed(&b->drbg, mbedtls_entropy_func, &b->entropy, nullptr, 0);
    if (rc != 0) LUAMBEDTLS_UNEXPECTED(L, rc, UNIT);
    rc = mbedtls_ssl_cookie_setup(&b->cookie, mbedtls_ctr_drbg_random, &b->drbg);
    if (rc != 0) LUAMBEDTLS_UNEXPECTED(L, rc, UNIT);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &k_base_key);
    return b;
}

/* ---- configurations ---- */

static int config_gc(lua_State *L) {
    luambedtls_config *c = (luambedtls_config *)lua_touserdata(L, 1);
    lua_pushnil(L);
    lua_setmetatable(L, 1);
    mbedtls_ssl_config_free(&c->conf);
    mbedtls_x509_crt_free(&c->ca);
    mbedtls_x509_crt_free(&c->own);
    mbedtls_pk_free(&c->key);
    return 0;
}

// Parses a certificate file into the chain: 0, or -1 when nothing usable was read. A
// bundle of which only some entries parse still counts (mbedTLS returns their number).
static int parse_crt_file(mbedtls_x509_crt *chain, const char *path) {
    int rc = mbedtls_x509_crt_parse_file(chain, path);
    return rc < 0 || chain->version == 0 ? -1 : 0;
}

// Own certificate and key from two files; raises the configuration errors.
static void config_own_cert(lua_State *L, luambedtls_config *c, const char *certfile,
                            const char *keyfile) {
    if (parse_crt_file(&c->own, certfile) != 0)
        luaL_error(L, "%s: can't parse certificate", certfile);
    if (mbedtls_compat_pk_parse_keyfile(&c->key, keyfile, "", mbedtls_default_rng, nullptr) != 0)
        luaL_error(L, "%s: can't parse private key", keyfile);
    if (mbedtls_compat_pk_check_pair(&c->own.pk, &c->key, mbedtls_default_rng, nullptr) != 0)
        luaL_error(L, "%s: certificate/private key mismatch", keyfile);
    int rc = mbedtls_ssl_conf_own_cert(&c->conf, &c->own, &c->key);
    if (rc != 0) LUAMBEDTLS_UNEXPECTED(L, rc, UNIT);
}

// The installation's default server credentials: a file named by the environment
// variable, else the default name in the executable's directory (pushed on the stack).
static const char *default_cred_path(lua_State *L, const char *env, const char *name) {
    const char *v = getenv(env);
    if (v && *v) return lua_pushstring(L, v);
    char dir[4096];
    if (os_exe_get_dir(dir, sizeof dir) < 0) dir[0] = '\0';
    return lua_pushfstring(L, "%s%s", dir, name);
}

static int ssl_newconfig(lua_State *L) {
    static const char *const modes[] = {"tls-client", "tls-server", "dtls-client", "dtls-server",
                                        nullptr};
    int flags = luaL_checkoption(L, 1, nullptr, modes);
    const char *cafile = luaL_optstring(L, 2, nullptr);
    const char *certfile = luaL_optstring(L, 3, nullptr);
    const char *keyfile = luaL_optstring(L, 4, nullptr);
    lua_settop(L, 4);

    luambedtls_base *b = base_push(L);  // 5
    luambedtls_config *c = (luambedtls_config *)lua_newuserdatauv(L, sizeof *c, 1);  // 6
    mbedtls_ssl_config_init(&c->conf);
    mbedtls_x509_crt_init(&c->ca);
    mbedtls_x509_crt_init(&c->own);
    mbedtls_pk_init(&c->key);
    c->flags = flags;
    if (luaL_newmetatable(L, CONFIG_MT)) {
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
        lua_pushcfunction(L, config_gc);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, 6);
    lua_pushvalue(L, 5);
    lua_setiuservalue(L, 6, 1);

    int rc = mbedtls_ssl_config_defaults(
        &c->conf, flags & MODE_SERVER ? MBEDTLS_SSL_IS_SERVER : MBEDTLS_SSL_IS_CLIENT,
        flags & MODE_DATAGRAM ? MBEDTLS_SSL_TRANSPORT_DATAGRAM : MBEDTLS_SSL_TRANSPORT_STREAM,
        MBEDTLS_SSL_PRESET_DEFAULT);
    if (rc != 0) LUAMBEDTLS_UNEXPECTED(L, rc, UNIT);
    mbedtls_compat_conf_min_tls12(&c->conf);
    mbedtls_ssl_conf_rng(&c->conf, mbedtls_ctr_drbg_random, &b->drbg);
    mbedtls_ssl_conf_dtls_cookies(&c->conf, mbedtls_ssl_cookie_write, mbedtls_ssl_cookie_check,
                                  &b->cookie);
    mbedtls_ssl_conf_authmode(&c->conf, MBEDTLS_SSL_VERIFY_NONE);

    if (cafile) {
        if (parse_crt_file(&c->ca, cafile) != 0)
            luaL_error(L, "%s: can't parse CA certificate", cafile);
        mbedtls_ssl_conf_ca_chain(&c->conf, &c->ca, nullptr);
        mbedtls_ssl_conf_authmode(&c->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    }
    if (certfile) {
        if (!keyfile) {
            if (parse_crt_file(&c->own, certfile) != 0)
                luaL_error(L, "%s: can't parse certificate", certfile);
        } else {
            config_own_cert(L, c, certfile, keyfile);
        }
    } else if (flags & MODE_SERVER) {
        const char *crt = default_cred_path(L, LUAMBEDTLS_ENV_SERVER_CERT,
                                            LUAMBEDTLS_DEFAULT_SERVER_CERT);
        const char *key = default_cred_path(L, LUAMBEDTLS_ENV_SERVER_KEY,
                                            LUAMBEDTLS_DEFAULT_SERVER_KEY);
        config_own_cert(L, c, crt, key);
    }
    lua_settop(L, 6);
    return 1;
}

/* ---- contexts: transport and timer callbacks ---- */

// Protected body of the send callback: write (bio, data) -> 0 <= n <= #data.
static int send_body(lua_State *L) {
    luambedtls_context *ctx = (luambedtls_context *)lua_touserdata(L, 1);
    lua_rawgetp(L, LUA_REGISTRYINDEX, ctx);
    lua_getiuservalue(L, -1, UV_WRITE);
    int nargs = 1;
    if (lua_getiuservalue(L, -2, UV_BIO) == LUA_TNIL)
        lua_pop(L, 1);
    else
        nargs++;
    lua_pushlstring(L, (const char *)ctx->buf, ctx->len);
    lua_call(L, nargs, 1);
    int ok = 0;
    lua_Integer n = lua_type(L, -1) == LUA_TNUMBER ? lua_tointegerx(L, -1, &ok) : 0;
    if (!ok || n < 0 || (lua_Unsigned)n > ctx->len) return luaL_error(L, "invalid write result");
    ctx->busy = n == 0 ? MBEDTLS_ERR_SSL_WANT_WRITE : (int32_t)n;
    return 0;
}

// Protected body of the receive callback: read (bio, max) -> string of at most max.
static int recv_body(lua_State *L) {
    luambedtls_context *ctx = (luambedtls_context *)lua_touserdata(L, 1);
    lua_rawgetp(L, LUA_REGISTRYINDEX, ctx);
    lua_getiuservalue(L, -1, UV_READ);
    int nargs = 1;
    if (lua_getiuservalue(L, -2, UV_BIO) == LUA_TNIL)
        lua_pop(L, 1);
    else
        nargs++;
    lua_pushinteger(L, (lua_Integer)ctx->len);
    lua_call(L, nargs, 1);
    size_t n = 0;
    const char *s = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &n) : nullptr;
    if (!s || n > ctx->len) return luaL_error(L, "invalid read result");
    if (n == 0) {
        ctx->busy = MBEDTLS_ERR_SSL_WANT_READ;
    } else {
        memcpy(ctx->buf, s, n);
        ctx->busy = (int32_t)n;
    }
    return 0;
}

// Runs a transport body in protected mode; a raised error lands in the operation's
// error slot and the result is -1.
static int transport_call(luambedtls_context *ctx, lua_CFunction body, unsigned char *buf,
                          size_t len) {
    lua_State *L = ctx->L;
    if (!L) return MBEDTLS_ERR_SSL_INTERNAL_ERROR;  // no operation of this context is running
    ctx->busy = -1;
    ctx->buf = buf;
    ctx->len = len;
    lua_pushcfunction(L, body);
    lua_pushlightuserdata(L, ctx);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        lua_replace(L, ctx->err_slot);
        ctx->busy = -1;
    }
    ctx->buf = nullptr;
    return ctx->busy;
}

static int ctx_send(void *p, const unsigned char *buf, size_t len) {
    return transport_call((luambedtls_context *)p, send_body, (unsigned char *)buf, len);
}

static int ctx_recv(void *p, unsigned char *buf, size_t len) {
    return transport_call((luambedtls_context *)p, recv_body, buf, len);
}

static uint64_t wall_us(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

static void timer_set(void *p, uint32_t int_ms, uint32_t fin_ms) {
    luambedtls_context *ctx = (luambedtls_context *)p;
    ctx->int_ms = int_ms;
    ctx->fin_ms = fin_ms;
    if (fin_ms != 0) ctx->start_us = wall_us();
}

static int timer_get(void *p) {
    luambedtls_context *ctx = (luambedtls_context *)p;
    if (ctx->fin_ms == 0) return -1;
    uint32_t elapsed = (uint32_t)((wall_us() - ctx->start_us) / 1000u);
    if (elapsed >= ctx->fin_ms) return 2;
    if (elapsed >= ctx->int_ms) return 1;
    return 0;
}

/* ---- contexts: creation and the shared operation path ---- */

static luambedtls_context *ctx_check(lua_State *L) {
    luambedtls_context *ctx = (luambedtls_context *)luaL_checkudata(L, 1, CONTEXT_MT);
    luaL_argcheck(L, ctx->busy == 0, 1, "context is busy");
    return ctx;
}

static void check_not_nil(lua_State *L, int arg) {
    luaL_argcheck(L, !lua_isnoneornil(L, arg), arg, "value is nil");
}

// Sets the transport user values from read (arg), write (arg + 1) and bio (arg + 2).
static void ctx_set_bio(lua_State *L, int ud, int arg) {
    lua_pushvalue(L, arg + 2);
    lua_setiuservalue(L, ud, UV_BIO);
    lua_pushvalue(L, arg + 1);
    lua_setiuservalue(L, ud, UV_WRITE);
    lua_pushvalue(L, arg);
    lua_setiuservalue(L, ud, UV_READ);
}

// Binds the context for an mbedTLS call: kept in the registry under its address (so
// it cannot be collected while mbedTLS holds it) with the calling state recorded, and
// a slot for a transport error pushed.
static void op_begin(lua_State *L, luambedtls_context *ctx) {
    luaL_checkstack(L, 8, nullptr);
    lua_pushnil(L);
    ctx->err_slot = lua_gettop(L);
    lua_pushvalue(L, 1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, ctx);
    ctx->L = L;
}

// Unbinds the context and maps the mbedTLS result: 0 on success (the caller pushes its
// results), else nil and the error text pushed and 2. Fatal results reset the session.
static int op_end(lua_State *L, luambedtls_context *ctx, int rc) {
    lua_pushnil(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, ctx);
    ctx->busy = 0;
    ctx->L = nullptr;
    if (rc >= 0) return 0;
    lua_pushnil(L);
    if (rc == MBEDTLS_ERR_SSL_BAD_INPUT_DATA) {
        lua_pushliteral(L, "invalid operation");
    } else if (rc == MBEDTLS_ERR_SSL_WANT_READ) {
        lua_pushliteral(L, "want-read");
    } else if (rc == MBEDTLS_ERR_SSL_WANT_WRITE) {
        lua_pushliteral(L, "want-write");
    } else if (rc == -1 && !lua_isnil(L, ctx->err_slot)) {
        lua_pushvalue(L, ctx->err_slot);
    } else if (rc == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
        lua_pushliteral(L, "close-notify");
    } else {
        int r2 = mbedtls_ssl_session_reset(&ctx->ssl);
        if (r2 != 0) LUAMBEDTLS_UNEXPECTED(L, r2, UNIT);
        char text[256];
        mbedtls_strerror(rc, text, sizeof text);
        lua_pushfstring(L, "mbedtls error %d (%s)", rc, text);
    }
    return 2;
}

static int ctx_gc(lua_State *L) {
    luambedtls_context *ctx = ctx_check(L);
    lua_pushnil(L);
    lua_setmetatable(L, 1);
    mbedtls_ssl_free(&ctx->ssl);
    return 0;
}

static int ctx_gettimeout(lua_State *L) {
    luambedtls_context *ctx = ctx_check(L);
    if (ctx->fin_ms == 0)
        lua_pushnil(L);
    else
        lua_pushnumber(L, ctx->fin_ms / 1000.0);
    return 1;
}

static int ctx_setbio(lua_State *L) {
    ctx_check(L);
    check_not_nil(L, 2);
    check_not_nil(L, 3);
    lua_settop(L, 4);
    ctx_set_bio(L, 1, 2);
    return 0;
}

static int ctx_setpeerid(lua_State *L) {
    luambedtls_context *ctx = ctx_check(L);
    size_t n;
    const unsigned char *id = (const unsigned char *)luaL_checklstring(L, 2, &n);
    if (ctx->cfg->flags != MODE_DTLS_SERVER) return luaL_error(L, "operation not supported");
    int rc = mbedtls_ssl_set_client_transport_id(&ctx->ssl, id, n);
    if (rc != 0) LUAMBEDTLS_UNEXPECTED(L, rc, UNIT);
    return 0;
}

static int ctx_sethostname(lua_State *L) {
    luambedtls_context *ctx = ctx_check(L);
    luaL_checkany(L, 2);
    const char *name = lua_isnil(L, 2) ? nullptr : luaL_checkstring(L, 2);
    if (ctx->cfg->flags & MODE_SERVER) return luaL_error(L, "operation not supported");
    int rc = mbedtls_ssl_set_hostname(&ctx->ssl, name);
    if (rc != 0) LUAMBEDTLS_UNEXPECTED(L, rc, UNIT);
    return 0;
}

static int ctx_handshake(lua_State *L) {
    luambedtls_context *ctx = ctx_check(L);
    op_begin(L, ctx);
    int rc = 0;
    while (mbedtls_compat_ssl_state(&ctx->ssl) != MBEDTLS_SSL_HANDSHAKE_OVER) {
        rc = mbedtls_ssl_handshake_step(&ctx->ssl);
        if (rc != 0) break;
        // A DTLS server hands control back once its first flight is out.
        if (ctx->cfg->flags == MODE_DTLS_SERVER &&
            mbedtls_compat_ssl_state(&ctx->ssl) == MBEDTLS_SSL_SERVER_HELLO_DONE)
            break;
    }
    if (int n = op_end(L, ctx, rc)) return n;
    lua_pushboolean(L, 1);
    return 1;
}

static int ctx_read(lua_State *L) {
    luambedtls_context *ctx = ctx_check(L);
    lua_Integer want = luaL_checkinteger(L, 2);
    luaL_argcheck(L, want >= 0, 2, "value out of range");
    size_t n = want > READ_MAX ? READ_MAX : (size_t)want;
    unsigned char *buf = (unsigned char *)lua_newuserdatauv(L, n ? n : 1, 0);
    op_begin(L, ctx);
    int rc = mbedtls_ssl_read(&ctx->ssl, buf, n);
    if (int r = op_end(L, ctx, rc)) return r;
    lua_pushlstring(L, (const char *)buf, (size_t)rc);
    return 1;
}

static int ctx_write(lua_State *L) {
    luambedtls_context *ctx = ctx_check(L);
    size_t len;
    const unsigned char *s = (const unsigned char *)luambedtls_range(L, 2, &len);
    op_begin(L, ctx);
    int rc = mbedtls_ssl_write(&ctx->ssl, s, len);
    if (int r = op_end(L, ctx, rc)) return r;
    lua_pushinteger(L, rc);
    return 1;
}

static int ctx_closenotify(lua_State *L) {
    luambedtls_context *ctx = ctx_check(L);
    op_begin(L, ctx);
    int rc = mbedtls_ssl_close_notify(&ctx->ssl);
    if (int r = op_end(L, ctx, rc)) return r;
    lua_pushboolean(L, 1);
    return 1;
}

static int ctx_reset(lua_State *L) {
    luambedtls_context *ctx = ctx_check(L);
    int rc = mbedtls_ssl_session_reset(&ctx->ssl);
    if (rc != 0) LUAMBEDTLS_UNEXPECTED(L, rc, UNIT);
    return 0;
}

static const luaL_Reg k_ctx_methods[] = {
    {"gettimeout", ctx_gettimeout},
    {"setbio", ctx_setbio},
    {"setpeerid", ctx_setpeerid},
    {"sethostname", ctx_sethostname},
    {"handshake", ctx_handshake},
    {"read", ctx_read},
    {"write", ctx_write},
    {"closenotify", ctx_closenotify},
    {"reset", ctx_reset},
    {"__gc", ctx_gc},
    {nullptr, nullptr},
};

static int ssl_newcontext(lua_State *L) {
    luambedtls_config *cfg = (luambedtls_config *)luaL_checkudata(L, 1, CONFIG_MT);
    check_not_nil(L, 2);
    check_not_nil(L, 3);
    lua_settop(L, 4);
    luambedtls_context *ctx = (luambedtls_context *)lua_newuserdatauv(L, sizeof *ctx, 4);  // 5
    memset(ctx, 0, sizeof *ctx);
    mbedtls_ssl_init(&ctx->ssl);
    ctx->cfg = cfg;
    if (luaL_newmetatable(L, CONTEXT_MT)) {
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
        lua_pushvalue(L, -1);
        lua_setfield(L, -2, "__index");
        luaL_setfuncs(L, k_ctx_methods, 0);
    }
    lua_setmetatable(L, 5);
    ctx_set_bio(L, 5, 2);
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, 5, UV_CONFIG);
    int rc = mbedtls_ssl_setup(&ctx->ssl, &cfg->conf);
    if (rc != 0) LUAMBEDTLS_UNEXPECTED(L, rc, UNIT);
    mbedtls_ssl_set_bio(&ctx->ssl, ctx, ctx_send, ctx_recv, nullptr);
    mbedtls_ssl_set_timer_cb(&ctx->ssl, ctx, timer_set, timer_get);
    return 1;
}

/* ---- DTLS cookies ---- */

static int ssl_getcookie(lua_State *L) {
    size_t n;
    const unsigned char *id = (const unsigned char *)luaL_checklstring(L, 1, &n);
    luambedtls_base *b = base_push(L);
    unsigned char cookie[64];
    unsigned char *p = cookie;
    int rc = mbedtls_ssl_cookie_write(&b->cookie, &p, cookie + sizeof cookie, id, n);
    if (rc != 0) LUAMBEDTLS_UNEXPECTED(L, rc, UNIT);
    luambedtls_push_base64(L, cookie, (size_t)(p - cookie));
    return 1;
}

static int ssl_checkcookie(lua_State *L) {
    size_t n, tn;
    const unsigned char *id = (const unsigned char *)luaL_checklstring(L, 1, &n);
    const unsigned char *text = (const unsigned char *)luaL_checklstring(L, 2, &tn);
    luambedtls_base *b = base_push(L);
    unsigned char cookie[32];
    size_t clen = 0;
    int ok = mbedtls_base64_decode(cookie, sizeof cookie, &clen, text, tn) == 0 &&
             mbedtls_ssl_cookie_check(&b->cookie, cookie, clen, id, n) == 0;
    lua_pushboolean(L, ok);
    return 1;
}

int luambedtls_open_ssl(lua_State *L) {
    static const luaL_Reg rows[] = {
        {"newconfig", ssl_newconfig},
        {"newcontext", ssl_newcontext},
        {"getcookie", ssl_getcookie},
        {"checkcookie", ssl_checkcookie},
        {nullptr, nullptr},
    };
    luaL_newlib(L, rows);
    return 1;
}
