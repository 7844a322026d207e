// The program's global tables: additions to os (processes, pipelines, clocks, machine
// addresses, shutdown), str, mlog (the logger for scripts) and speed (the progress and
// speed meter).
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "applets/editors/awk.h"
#include "applets/editors/sed_api.h"
#include "libconf/libconf.h"
#include "libcrypt/libcrypt.h"
#include "libpal/basic/pl_sort.h"
#include "libpal/basic/vec.h"
#include "libpal/hash/hash.h"
#include "libpal/regex/regex_ex.h"
#include "libpal/string/str_escape_uri.h"
#include "libpal/string/str_glob.h"
#include "libpal/string/str_hex.h"
#include "libpal/string/str_vector.h"
#include "libpal/comm/os_clock.h"
#include "libpal/comm/os_mutex.h"
#include "libpal/comm/verr.h"
#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_proc.h"
#include "libpal/os/os_sysinfo.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"
#include "libpal/utils/speed.h"
#include "liblog/liblog.h"
#include "liblue/lua_imp.h"
#include "liblue/lua_tables.h"
#include "libsh/libsh_pipe.h"

// Gives scripts native functions in four groups: additions to os, text and crypto helpers, a log
// writer and a progress meter, each group listed in a luaL_Reg array. A typical function checks
// its Lua arguments, calls a library service and pushes the result, and heap texts from the
// service are freed once Lua has its copy. Failures differ by function: some raise a Lua error,
// some return nil with a message, others return no value or just log. State kept between calls is
// the mutex-guarded address cache of the process and the table of open meters in each Lua state's
// registry.
#define TAG "lue"

/* ---- os ---- */

// Pushes status, output text and error text, and frees both texts.
static int lb_os_push_run(lua_State *L, int status, char *out, char *err) {
    lua_pushinteger(L, status);
    lua_pushstring(L, out ? out : "");
    lua_pushstring(L, err ? err : "");
    pl_free(out);
    pl_free(err);
    return 3;
}

// The pipeline through the operating system's shell.
static int lb_os_system2(lua_State *L) {
    const char *cmd = luaL_optstring(L, 1, nullptr);
    char *out = nullptr;
    char *err = nullptr;
    int status = libsh_system2(cmd, &out, &err);
    return lb_os_push_run(L, status, out, err);
}

// The pipeline inside this process (applets included), input as its standard input.
static int lb_os_system3(lua_State *L) {
    const char *cmd = luaL_optstring(L, 1, nullptr);
    const char *input = luaL_optstring(L, 2, nullptr);
    char *out = nullptr;
    char *err = nullptr;
    int status = libsh_system3(nullptr, cmd, input, &out, &err);
    return lb_os_push_run(L, status, out, err);
}

static int lb_os_cpfile(lua_State *L) {
    const char *src = luaL_checkstring(L, 1);
    const char *dst = luaL_checkstring(L, 2);
    lua_pushboolean(L, os_file_copy(src, dst) == 0);
    return 1;
}

static int lb_os_mclock(lua_State *L) {
    lua_pushinteger(L, (lua_Integer)os_get_mono_ms());
    return 1;
}

static int lb_os_time_ms(lua_State *L) {
    os_time t;
    os_get_time(&t);
    // 2 s and 345678901 ns give 2000 + 345 = 2345 ms; the rest of the nanoseconds is cut off.
    lua_pushinteger(L, (lua_Integer)(t.sec * 1000 + t.nsec / 1000000));
    return 1;
}

// A pid argument: 1 with *pid set when it is an integer in 1..INT_MAX. kill() reads 0
// as the own process group and -1 as every process, so nothing else is a pid here.
static int lb_os_pid_arg(lua_State *L, int idx, uint32_t *pid) {
    int ok = 0;
    lua_Integer v = lua_tointegerx(L, idx, &ok);
    // lua_tointegerx also takes 42.0 and the string "42", but not 42.5. The upper bound keeps the
    // value positive as a signed 32-bit pid.
    if (!ok || v <= 0 || v > INT_MAX) return 0;
    *pid = (uint32_t)v;
    return 1;
}

static int lb_os_get_pid_name(lua_State *L) {
    // An argument that is no integer raises an error here, while an integer outside the pid range
    // gives nil below.
    luaL_checkinteger(L, 1);
    uint32_t pid;
    char buf[4096];
    if (!lb_os_pid_arg(L, 1, &pid) || os_pid_get_exe(pid, buf) != 0) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushstring(L, buf);
    return 1;
}

// The pid list of name held by a userdata box whose finaliser frees it, so that a
// memory error raised while the result tables are built leaks nothing.
struct lb_pid_box {
    // Null before the list is fetched and again once it is freed, so that the finaliser and
    // lb_pid_box_gc_now cannot both free it.
    vec_u32 *pids;
};

static int lb_pid_box_gc(lua_State *L) {
    lb_pid_box *b = (lb_pid_box *)lua_touserdata(L, 1);
    if (b && b->pids) {
        vec_u32_free(b->pids);
        b->pids = nullptr;
    }
    return 0;
}

// Frees the list at once (the box stays below the result and is collected later).
static void lb_pid_box_gc_now(lua_State *L, lb_pid_box *b) {
    (void)L;
    if (b->pids) vec_u32_free(b->pids);
    b->pids = nullptr;
}

// Pushes the box (the list may be null: no /proc); the count goes to *n.
static lb_pid_box *lb_os_pid_list(lua_State *L, const char *name, uint32_t *n) {
    lb_pid_box *b = (lb_pid_box *)lua_newuserdatauv(L, sizeof(lb_pid_box), 0);
    // New userdata memory is not cleared, and the finaliser attached below must find either null
    // or a real list.
    b->pids = nullptr;
    // True only the first time in a state; later calls just push the metatable already registered.
    if (luaL_newmetatable(L, "luabox.pidlist")) {
        lua_pushcfunction(L, lb_pid_box_gc);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    // Fetched last, when the box already has its finaliser: no Lua call that could raise stands
    // between getting the list and giving it an owner.
    b->pids = os_pidof(name);
    // Held to INT_MAX because lua_createtable takes its size hint as an int.
    uint64_t count = b->pids ? b->pids->count : 0;
    *n = count > INT_MAX ? INT_MAX : (uint32_t)count;
    return b;
}

static int lb_os_pidof(lua_State *L) {
    const char *name = luaL_checkstring(L, 1);
    uint32_t n;
    lb_pid_box *b = lb_os_pid_list(L, name, &n);
    lua_createtable(L, (int)n, 0);
    for (uint32_t i = 0; i < n; i++) {
        lua_pushinteger(L, (lua_Integer)b->pids->data[i]);
        lua_rawseti(L, -2, (lua_Integer)i + 1);
    }
    lb_pid_box_gc_now(L, b);
    return 1;
}

static int lb_os_pidof2(lua_State *L) {
    const char *name = luaL_checkstring(L, 1);
    uint32_t n;
    lb_pid_box *b = lb_os_pid_list(L, name, &n);
    char cmd[4096];
    lua_createtable(L, (int)n, 0);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t pid = b->pids->data[i];
        // The process may have ended since the list was made; its row then keeps the pid with an
        // empty command line.
        if (os_pid_get_cmdline(pid, cmd, sizeof cmd) != 0) cmd[0] = 0;
        lua_createtable(L, 2, 0);
        lua_pushinteger(L, (lua_Integer)pid);
        lua_rawseti(L, -2, 1);
        lua_pushstring(L, cmd);
        lua_rawseti(L, -2, 2);
        lua_rawseti(L, -2, (lua_Integer)i + 1);
    }
    lb_pid_box_gc_now(L, b);
    return 1;
}

// SIGKILL to one pid at idx; a refused or failed kill is logged and the caller goes on.
static void lb_os_kill_one(lua_State *L, int idx) {
    uint32_t pid = 0;
    if (!lb_os_pid_arg(L, idx, &pid)) {
        int ok = 0;
        lua_Integer v = lua_tointegerx(L, idx, &ok);
        // For the log line only: -1 shows as 4294967295, and a value that is no integer shows as
        // 0. errno is set by hand since no system call has failed.
        pid = ok ? (uint32_t)v : 0;
        errno = EINVAL;
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "kill pid=%u error: ", pid);
        return;
    }
    // Cleared so that a failure which sets no errno is not logged with the reason of an older one.
    errno = 0;
    if (os_pid_kill(pid) != 1) LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "kill pid=%u error: ", pid);
}

static int lb_os_kill(lua_State *L) {
    if (lua_istable(L, 1)) {
        // The raw length ignores a __len metamethod, and rawgeti below ignores __index in the same
        // way. A bad entry is logged by lb_os_kill_one and does not stop the rest.
        lua_Unsigned n = lua_rawlen(L, 1);
        for (lua_Unsigned i = 1; i <= n; i++) {
            lua_rawgeti(L, 1, (lua_Integer)i);
            lb_os_kill_one(L, -1);
            lua_pop(L, 1);
        }
    } else {
        lb_os_kill_one(L, 1);
    }
    return 0;
}

static int lb_os_shutdown(lua_State *L) {
    const char *cmd = luaL_checkstring(L, 1);
    // An unknown option is logged and does nothing else; the script gets no value in either case.
    if (strcmp(cmd, "-h") == 0 || strcmp(cmd, "-s") == 0)
        os_shutdown(0);
    else if (strcmp(cmd, "-p") == 0)
        os_shutdown(1);
    else if (strcmp(cmd, "-r") == 0)
        os_shutdown(2);
    else
        LOG_ERR(TAG, "invalid cmd=[%s]", cmd);
    return 0;
}

// Process-wide caches, filled once and shared by every Lua state of the process.
static mutex g_lb_cache_lock = {PTHREAD_MUTEX_INITIALIZER};
// An empty string means not known yet. The three buffers are read and written under
// g_lb_cache_lock and must stay at least 32 bytes, the bound lb_os_cached writes with.
static char g_lb_min_mac[32];
static char g_lb_first_mac[32];
static char g_lb_active_ip[32];

// Copies the cache into out; when it is empty, fill (outside the lock) gives the value.
static void lb_os_cached(char *cache, char *out, size_t size, void (*fill)(char *, size_t)) {
    mutex_lock(&g_lb_cache_lock);
    str_safecopy(out, size, cache);
    mutex_unlock(&g_lb_cache_lock);
    if (out[0]) return;
    fill(out, size);
    // A failed lookup is not stored, so the next call tries again, for instance once the network
    // is up.
    if (!out[0]) return;
    mutex_lock(&g_lb_cache_lock);
    // Two threads can both find the cache empty and run fill. The first one back stores its value,
    // and the other then copies that one over its own, so both return the same address.
    if (!cache[0]) str_safecopy(cache, 32, out);
    str_safecopy(out, size, cache);
    mutex_unlock(&g_lb_cache_lock);
}

static void lb_fill_ip(char *out, size_t size) {
    if (os_adapter_get_active_ip(out, size) != 0) out[0] = 0;
}

static void lb_fill_mac(char *out, size_t size, uint64_t mac) {
    // 0 becomes an empty string, which lb_os_cached does not store. Other numbers are padded to 12
    // hex digits: 0x1a2b3c4d5e gives 001a2b3c4d5e.
    if (mac == 0)
        out[0] = 0;
    else
        snprintf(out, size, "%012lx", (unsigned long)mac);
}

static void lb_fill_first_mac(char *out, size_t size) {
    lb_fill_mac(out, size, os_mac_get_first());
}
static void lb_fill_min_mac(char *out, size_t size) { lb_fill_mac(out, size, os_mac_get_min()); }

static int lb_os_get_active_ipv4(lua_State *L) {
    char buf[32];
    lb_os_cached(g_lb_active_ip, buf, sizeof buf, lb_fill_ip);
    lua_pushstring(L, buf);
    return 1;
}

static int lb_os_get_active_mac(lua_State *L) {
    char buf[32];
    lb_os_cached(g_lb_first_mac, buf, sizeof buf, lb_fill_first_mac);
    lua_pushstring(L, buf);
    return 1;
}

static int lb_os_get_min_mac(lua_State *L) {
    char buf[32];
    lb_os_cached(g_lb_min_mac, buf, sizeof buf, lb_fill_min_mac);
    lua_pushstring(L, buf);
    return 1;
}

// Crash trigger for testing the crash handler.
static int lb_os_painc(lua_State *L) {
    (void)L;
    // Logged first, because the default action of SIGSEGV ends the process at the raise.
    log2_printf(nullptr, LOG2_ERR, TAG, __FILE__, __LINE__, "lu_painc_app",
                "Invalid memory painc now!!!");
    raise(SIGSEGV);
    return 0;
}

const luaL_Reg luabox_os_ex_libs[] = {
    {"system2", lb_os_system2},
    {"system3", lb_os_system3},
    {"cpfile", lb_os_cpfile},
    {"mclock", lb_os_mclock},
    {"time_ms", lb_os_time_ms},
    {"get_pid_name", lb_os_get_pid_name},
    {"pidof", lb_os_pidof},
    {"pidof2", lb_os_pidof2},
    {"kill", lb_os_kill},
    {"shutdown", lb_os_shutdown},
    {"get_active_ipv4", lb_os_get_active_ipv4},
    {"get_active_mac", lb_os_get_active_mac},
    {"get_min_mac", lb_os_get_min_mac},
    {"painc", lb_os_painc},
    {nullptr, nullptr},
};

/* ---- str ---- */

static int lb_str_trim(lua_State *L) {
    const char *s = luaL_checkstring(L, 1);
    // Indexes stay below strlen because strchr also finds the zero byte that ends its set, and a
    // NUL would then pass for white space. A text of nothing but white space ends with b == n and
    // gives an empty string.
    size_t n = strlen(s);
    size_t b = 0;
    // The text up to its first NUL, without ASCII white space at both ends.
    while (b < n && strchr(" \t\n\v\f\r", s[b])) b++;
    while (n > b && strchr(" \t\n\v\f\r", s[n - 1])) n--;
    lua_pushlstring(L, s + b, n - b);
    return 1;
}

static const char k_b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static int lb_str_base64_encode(lua_State *L) {
    size_t n;
    const unsigned char *s = (const unsigned char *)luaL_checklstring(L, 1, &n);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (size_t i = 0; i < n; i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes. The single byte 'M' (0x4D) gives
        // v = 0x4D0000, the indexes 19 and 16, then padding for the two missing bytes: "TQ==".
        uint32_t v = (uint32_t)s[i] << 16;
        if (i + 1 < n) v |= (uint32_t)s[i + 1] << 8;
        if (i + 2 < n) v |= s[i + 2];
        char q[4];
        q[0] = k_b64[(v >> 18) & 63];
        q[1] = k_b64[(v >> 12) & 63];
        q[2] = i + 1 < n ? k_b64[(v >> 6) & 63] : '=';
        q[3] = i + 2 < n ? k_b64[v & 63] : '=';
        luaL_addlstring(&b, q, 4);
    }
    luaL_pushresult(&b);
    return 1;
}

static int lb_b64_val(unsigned char c) {
    // 0 is kept out because strchr would match the terminator of k_b64 and give the index 64.
    const char *p = c ? strchr(k_b64, c) : nullptr;
    return p ? (int)(p - k_b64) : -1;
}

// Decodes up to the first character outside the alphabet (padding included).
static int lb_str_base64_decode(lua_State *L) {
    size_t n;
    const unsigned char *s = (const unsigned char *)luaL_checklstring(L, 1, &n);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < n; i++) {
        int v = lb_b64_val(s[i]);
        if (v < 0) {
            if (s[i] == '\r' || s[i] == '\n') continue;
            break;
        }
        // Older bits leave acc at the top, and only the lowest ones, as many as bits says, still
        // matter. In "TQ==" the values 19 and 16 make 12 bits; the upper 8 give 77, which is 'M',
        // and the last 4 are dropped at the '='.
        acc = (acc << 6) | (uint32_t)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            luaL_addchar(&b, (char)((acc >> bits) & 0xff));
        }
    }
    luaL_pushresult(&b);
    return 1;
}

// Pushes a heap text of the services and frees it.
static void lb_push_free(lua_State *L, void *p, size_t n) {
    // The explicit length keeps zero bytes in binary results; a null p is pushed as an empty
    // string.
    lua_pushlstring(L, p ? (const char *)p : "", p ? n : 0);
    pl_free(p);
}

static int lb_str_conf_dec(lua_State *L) {
    size_t n;
    const char *s = luaL_checklstring(L, 1, &n);
    // n == 0 has to leave here, since buf[n - 1] below would lie before the buffer.
    if (!g_conf_dec_proc || n == 0) {
        lua_pushstring(L, "");
        return 1;
    }
    // The hook decodes a private copy in place; the text ends at its first zero byte.
    char *buf = (char *)pl_memdup(s, n);
    if (!buf) return luaL_error(L, "not enough memory");
    g_conf_dec_proc(buf, (int64_t)n);
    // The last byte gives way to a terminator so that lua_pushstring cannot run past the copy; at
    // most n - 1 bytes come back.
    buf[n - 1] = 0;
    lua_pushstring(L, buf);
    pl_free(buf);
    return 1;
}

static int lb_str_remove_utf8bom(lua_State *L) {
    size_t n;
    const char *s = luaL_checklstring(L, 1, &n);
    if (n >= 3 && memcmp(s, "\xEF\xBB\xBF", 3) == 0) lua_pushlstring(L, s + 3, n - 3);
    else lua_pushlstring(L, s, n);
    return 1;
}

// The result of a sed or awk service run: its output, or nil and the message when the
// script failed (not an empty text that looks like output).
static int lb_push_service_result(lua_State *L, char *r, const verr_info *err) {
    if (!r || err->code < 0) {
        pl_free(r);
        lua_pushnil(L);
        // A code that is not negative means that r was null, which is reported as lack of memory.
        lua_pushstring(L, err->code < 0 ? err->msg : "out of memory");
        return 2;
    }
    lb_push_free(L, r, strlen(r));
    return 1;
}

static int lb_str_awk(lua_State *L) {
    const char *text = luaL_checkstring(L, 1);
    const char *prog = luaL_checkstring(L, 2);
    awk_api api;
    // Cleared so that err.code reads 0 when the run reports nothing.
    memset(&api, 0, sizeof api);
    char *r = awk_run_str(text, prog, &api);
    return lb_push_service_result(L, r, &api.err);
}

static int lb_str_sed(lua_State *L) {
    const char *text = luaL_checkstring(L, 1);
    const char *script = luaL_checkstring(L, 2);
    sed_api api;
    memset(&api, 0, sizeof api);
    char *r = sed_run_str(text, script, &api);
    return lb_push_service_result(L, r, &api.err);
}

static int lb_str_csv2table(lua_State *L) {
    const char *text = luaL_checkstring(L, 1);
    const char *sep = luaL_optstring(L, 2, "\t");
    lua_Integer n = luaL_optinteger(L, 3, 0);
    const char *linesep = luaL_optstring(L, 4, "\n");
    // The field limit of the splitter (0 and negative: none); any n but 0 trims.
    if (n > INT_MAX) n = INT_MAX;
    // Clamped on both sides before the cast to int below: 4294967296 would otherwise be cut to 0,
    // which means no limit.
    if (n < INT_MIN) n = INT_MIN;
    str_vector lines, fields;
    str_vector_init(&lines, 0);
    str_vector_init(&fields, 0);
    lua_newtable(L);
    // A failed split leaves the outer table empty, and a line that fails gives an empty row, so
    // row numbers still match the lines.
    if (str_vector_split(text, linesep, &lines) == 0) {
        for (int64_t i = 0; i < lines.count; i++) {
            lua_newtable(L);
            if (str_vector_split_imp(lines.items[i], sep, (int)n, &fields) == 0) {
                for (int64_t j = 0; j < fields.count; j++) {
                    char *f = fields.items[j];
                    if (n != 0) f = str_trim(f);
                    lua_pushstring(L, f);
                    lua_rawseti(L, -2, j + 1);
                }
            }
            lua_rawseti(L, -2, i + 1);
        }
    }
    str_vector_clear(&fields);
    str_vector_clear(&lines);
    return 1;
}

static int lb_str_md5(lua_State *L) {
    size_t n;
    const char *s = luaL_checklstring(L, 1, &n);
    uint8_t d[MD5_DIGEST_SIZE];
    md5_hash(s, n, d);
    // Two hex digits for each byte and the terminator: 16 bytes need 33.
    char hex[2 * MD5_DIGEST_SIZE + 1];
    str_bin_to_hex(d, sizeof d, hex, sizeof hex);
    lua_pushstring(L, hex);
    return 1;
}

static int lb_str_sm3(lua_State *L) {
    size_t n;
    const char *s = luaL_checklstring(L, 1, &n);
    uint8_t d[SM3_DIGEST_SIZE];
    sm3_hash(s, n, d);
    char hex[2 * SM3_DIGEST_SIZE + 1];
    str_bin_to_hex(d, sizeof d, hex, sizeof hex);
    lua_pushstring(L, hex);
    return 1;
}

static int lb_str_cipher(lua_State *L, int encode) {
    const char *alg = luaL_checkstring(L, 1);
    const char *hexkey = luaL_checkstring(L, 2);
    size_t n;
    const char *data = luaL_checklstring(L, 3, &n);
    cipher_ctx *ctx = cipher_init_by_name(alg);
    // An unknown algorithm gives no result at all, not nil and a message.
    if (!ctx) return 0;
    uint8_t key[32];
    // Cleared so that key bytes which a shorter hex text does not set hold no leftover stack data.
    memset(key, 0, sizeof key);
    // A key that is no valid hex text gives no value rather than an all-zero key.
    if (str_hex_decode_buf(hexkey, 0, key, sizeof key) < 0) {
        cipher_exit(ctx);
        return 0;
    }
    cipher_set_key(ctx, key);
    uint64_t out_len = 0;
    uint8_t *out = encode ? encipher_alloc(ctx, data, n, &out_len) : decipher_alloc(ctx, data, n, &out_len);
    cipher_exit(ctx);
    lb_push_free(L, out, out_len);
    return 1;
}

static int lb_str_cipher_encode(lua_State *L) { return lb_str_cipher(L, 1); }
static int lb_str_cipher_decode(lua_State *L) { return lb_str_cipher(L, 0); }

static int lb_str_url_args_encode(lua_State *L) {
    const char *s = luaL_checkstring(L, 1);
    char *r = str_escape_uri_alloc(s);
    if (!r) return luaL_error(L, "not enough memory");
    lb_push_free(L, r, strlen(r));
    return 1;
}

static int lb_str_hex_encode(lua_State *L) {
    size_t n;
    const char *s = luaL_checklstring(L, 1, &n);
    char *r = str_hex_encode(s, (int64_t)n);
    if (!r) return luaL_error(L, "not enough memory");
    lb_push_free(L, r, strlen(r));
    return 1;
}

static int lb_str_hex_decode(lua_State *L) {
    const char *s = luaL_checkstring(L, 1);
    uint64_t n = 0;
    uint8_t *r = str_hex_decode(s, &n);
    if (!r) return 0;
    lb_push_free(L, r, n);
    return 1;
}

static int lb_str_bwith(lua_State *L) {
    const char *s = luaL_checkstring(L, 1);
    const char *pre = luaL_checkstring(L, 2);
    size_t pn = strlen(pre);
    // The length is compared first so that memcmp does not read past the end of s. An empty prefix
    // gives true.
    lua_pushboolean(L, strlen(s) >= pn && memcmp(s, pre, pn) == 0);
    return 1;
}

static int lb_str_ewith(lua_State *L) {
    const char *s = luaL_checkstring(L, 1);
    const char *suf = luaL_checkstring(L, 2);
    lua_pushboolean(L, str_ends_with(s, suf) != 0);
    return 1;
}

static int lb_str_find(lua_State *L) {
    const char *s = luaL_checkstring(L, 1);
    const char *sub = luaL_checkstring(L, 2);
    // A plain substring test with a boolean result: no Lua patterns and no position, unlike
    // string.find.
    lua_pushboolean(L, strstr(s, sub) != nullptr);
    return 1;
}

static int lb_str_match(lua_State *L) {
    const char *s = luaL_checkstring(L, 1);
    const char *re = luaL_checkstring(L, 2);
    // Only 1 counts as a match; another return value gives false.
    lua_pushboolean(L, regmatch(s, re) == 1);
    return 1;
}

static int lb_str_glob(lua_State *L) {
    const char *s = luaL_checkstring(L, 1);
    const char *pats = luaL_checkstring(L, 2);
    lua_pushboolean(L, pl_glob_match_list(s, pats) == 1);
    return 1;
}

static int lb_str_delchars(lua_State *L) {
    const char *s = luaL_checkstring(L, 1);
    const char *chars = luaL_checkstring(L, 2);
    // Lua strings must not be changed in place, so the characters are removed from a copy, which
    // is measured again afterwards.
    char *copy = pl_strdup(s);
    if (!copy) return luaL_error(L, "not enough memory");
    str_del_chrs(copy, chars);
    lb_push_free(L, copy, strlen(copy));
    return 1;
}

static int lb_str_sort(lua_State *L) {
    size_t n;
    const char *s = luaL_checklstring(L, 1, &n);
    if (!n) {
        lua_pushstring(L, "");
        return 1;
    }
    char *copy = (char *)pl_memdup(s, n);
    if (!copy) return luaL_error(L, "not enough memory");
    // The elements are single bytes, so the length stays n and a UTF-8 character is not kept
    // together.
    pl_qsort(copy, n, 1, cmp_val_get_proc(17, 0));
    lb_push_free(L, copy, n);
    return 1;
}

const luaL_Reg luabox_str_libs[] = {
    {"conf_dec", lb_str_conf_dec},
    {"remove_utf8bom", lb_str_remove_utf8bom},
    {"sed", lb_str_sed},
    {"awk", lb_str_awk},
    {"csv2table", lb_str_csv2table},
    {"md5", lb_str_md5},
    {"sm3", lb_str_sm3},
    {"cipher_encode", lb_str_cipher_encode},
    {"cipher_decode", lb_str_cipher_decode},
    {"base64_encode", lb_str_base64_encode},
    {"base64_decode", lb_str_base64_decode},
    {"url_args_encode", lb_str_url_args_encode},
    {"hex_encode", lb_str_hex_encode},
    {"hex_decode", lb_str_hex_decode},
    {"bwith", lb_str_bwith},
    {"ewith", lb_str_ewith},
    {"find", lb_str_find},
    {"match", lb_str_match},
    {"glob", lb_str_glob},
    {"delchars", lb_str_delchars},
    {"trim", lb_str_trim},
    {"sort", lb_str_sort},
    {nullptr, nullptr},
};

/* ---- mlog ---- */

void mlog_parse_traceback(const char *tb, mlog_loc *loc) {
    // The caller must fill loc beforehand: the early returns leave it untouched, and a function
    // name or line number that the text does not supply keeps its old value.
    if (!tb || !loc) return;
    // The fourth line (lines split at "\n"; empty lines count).
    const char *p = tb;
    for (int i = 0; i < 3; i++) {
        p = strchr(p, '\n');
        if (!p) return;
        p++;
    }
    const char *e = strchr(p, '\n');
    size_t len = e ? (size_t)(e - p) : strlen(p);
    char text[1024];
    if (len >= sizeof text) len = sizeof text - 1;
    memcpy(text, p, len);
    text[len] = 0;
    char *t = str_trim(text);

    // "file:line: in what": the location is before the first ": in " (a later ':' may
    // belong to the description, as in "in function <f.lua:10>"). Without one, the last
    // ':' ends the location.
    char *tail;
    char *in = strstr(t, ": in ");
    if (in) {
        *in = 0;
        tail = in + 5;
    } else {
        char *c = strrchr(t, ':');
        if (!c) return;
        *c = 0;
        tail = c + 1;
    }
    const char *q = strchr(tail, '\'');
    if (q) {
        // The name runs to the last quote, or to the end of tail without a closing one; an empty
        // name keeps the caller's default.
        const char *qe = strrchr(q + 1, '\'');
        size_t k = qe ? (size_t)(qe - q - 1) : strlen(q + 1);
        if (k > 0) {
            if (k >= sizeof loc->func) k = sizeof loc->func - 1;
            memcpy(loc->func, q + 1, k);
            loc->func[k] = 0;
        }
    }
    // The last ':' is taken so that a drive letter, as in C:\a.lua:12, stays in the file name.
    // "[C]" has none, so line keeps its value and the whole text becomes the file.
    char *colon = strrchr(t, ':');
    if (colon) {
        *colon = 0;
        // Decimal digits, saturated at the int range.
        const char *d = colon + 1;
        int64_t v = 0;
        while (*d == ' ') d++;
        while (*d >= '0' && *d <= '9') {
            v = v * 10 + (*d - '0');
            // Capped in each turn, so v stays far below the int64_t limit however many digits
            // follow.
            if (v > INT32_MAX) v = INT32_MAX;
            d++;
        }
        loc->line = (int32_t)v;
    }
    str_safecopy(loc->file, sizeof loc->file, t);
}

static void lb_mlog_loc_init(mlog_loc *loc, const char *func) {
    loc->file[0] = 0;
    loc->line = 0;
    str_safecopy(loc->func, sizeof loc->func, func);
}

static int lb_mlog_trace(lua_State *L) {
    // lua_tointeger does not raise: a missing or non-numeric level is read as 0, while the other
    // arguments are checked.
    int level = (int)lua_tointeger(L, 1);
    const char *tag = luaL_checkstring(L, 2);
    const char *tb = luaL_checkstring(L, 3);
    const char *msg = luaL_checkstring(L, 4);
    mlog_loc loc;
    // Has to come before the parse, which may leave fields unset.
    lb_mlog_loc_init(&loc, "__lua__");
    mlog_parse_traceback(tb, &loc);
    log2_write(nullptr, level, tag, loc.file, loc.line, loc.func, msg);
    return 0;
}

static int lb_mlog_hexdump(lua_State *L) {
    int level = (int)lua_tointeger(L, 1);
    const char *tag = luaL_checkstring(L, 2);
    const char *tb = luaL_checkstring(L, 3);
    size_t n;
    // Taken with its length, so zero bytes inside the data are passed on to the dump.
    const char *data = luaL_checklstring(L, 4, &n);
    const char *title = luaL_checkstring(L, 5);
    mlog_loc loc;
    lb_mlog_loc_init(&loc, "_");
    mlog_parse_traceback(tb, &loc);
    log2_hexdump(nullptr, level, tag, loc.file, loc.line, loc.func, data, (int64_t)n, title);
    return 0;
}

// Configures the default logger while it has no ini configuration; afterwards the text
// makes a further logger whose process-wide settings take effect.
static int lb_mlog_init_conf(lua_State *L) {
    const char *text = luaL_checkstring(L, 1);
    (void)log2_init_str(text, nullptr);
    return 0;
}

static int lb_mlog_set_level(lua_State *L) {
    log2_set_level(nullptr, (int)lua_tointeger(L, 1));
    return 0;
}

const luaL_Reg luabox_mlog_libs[] = {
    {"trace", lb_mlog_trace},
    {"hexdump", lb_mlog_hexdump},
    {"init_conf", lb_mlog_init_conf},
    {"set_level", lb_mlog_set_level},
    {nullptr, nullptr},
};

/* ---- speed ---- */

static const code_name k_speed_modes[] = {
    {1, "read_file_mode"},
    {2, "item_inc_mode"},
    {3, "watch_var_mode"},
    {4, "dl_file_mode"},
    {-1, nullptr},
};

// The live meters of a state: a registry table keyed by the handles. Only handles found
// there are used, so a stray pointer or a closed meter is refused instead of being
// dereferenced; meters left open are closed when the state is closed.
#define LB_SPEED_SET "luabox.speed"

static int lb_speed_set_gc(lua_State *L) {
    lua_pushnil(L);
    while (lua_next(L, 1) != 0) {
        // Pops the value and keeps the key, which is the meter's handle and which lua_next needs
        // for the next step.
        lua_pop(L, 1);
        speed_meter *m = (speed_meter *)lua_touserdata(L, -1);
        if (m) speed_close(m);
    }
    return 0;
}

// Pushes the set (created on first use).
static void lb_speed_set(lua_State *L) {
    if (lua_getfield(L, LUA_REGISTRYINDEX, LB_SPEED_SET) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    // __gc has to be in the metatable before lua_setmetatable: Lua marks an object for
    // finalisation at that call and takes no notice of a field added later.
    lua_pushcfunction(L, lb_speed_set_gc);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, LB_SPEED_SET);
}

// The live meter at idx, or null.
static speed_meter *lb_speed_handle(lua_State *L, int idx) {
    // Full userdata are never handles: open hands out light ones only.
    if (lua_type(L, idx) != LUA_TLIGHTUSERDATA) return nullptr;
    void *p = lua_touserdata(L, idx);
    if (lua_getfield(L, LUA_REGISTRYINDEX, LB_SPEED_SET) != LUA_TTABLE) {
        lua_pop(L, 1);
        return nullptr;
    }
    // The lookup compares the pointer's value and does not follow it, so a stale handle can be
    // tested too.
    lua_pushlightuserdata(L, p);
    int live = lua_rawget(L, -2) != LUA_TNIL;
    lua_pop(L, 2);
    return live ? (speed_meter *)p : nullptr;
}

// A count argument as an unsigned amount: negative or NaN 0, too large the maximum.
static uint64_t lb_speed_count(lua_State *L, int idx) {
    int ok = 0;
    lua_Integer i = lua_tointegerx(L, idx, &ok);
    if (ok) return i < 0 ? 0 : (uint64_t)i;
    // Reached by floats with a fraction or beyond the integer range, and by non-numbers, which
    // read as 0: 2.9 gives 2, and 1e19 fits although lua_Integer cannot hold it.
    double d = lua_tonumber(L, idx);
    if (!(d > 0)) return 0;
    // The bound is 2^64; a cast to uint64_t from this value up would be undefined.
    if (d >= 18446744073709551616.0) return UINT64_MAX;
    return (uint64_t)d;
}

static int lb_speed_fail(lua_State *L, const char *msg) {
    lua_pushnil(L);
    lua_pushstring(L, msg);
    return 2;
}

static int lb_speed_open(lua_State *L) {
    // The mode must be a real string, while lua_isnumber lets a numeric string such as "100" pass
    // as the count. Both mistakes return nil and a message instead of raising.
    if (lua_type(L, 1) != LUA_TSTRING) return lb_speed_fail(L, "open(invalid mode)!");
    if (!lua_isnumber(L, 2)) return lb_speed_fail(L, "open(invalid count)!");
    int mode = code_name_find(lua_tostring(L, 1), k_speed_modes, 4);
    if (mode < 0) return lb_speed_fail(L, "open(invalid mode)!");
    speed_opt opt = {mode, lb_speed_count(L, 2), nullptr};
    // The set is made before the meter, so a memory error while building it leaves no open meter
    // behind.
    lb_speed_set(L);
    speed_meter *m = speed_open(&opt);
    if (!m) return lb_speed_fail(L, "open(no memory)!");
    lua_pushlightuserdata(L, m);
    lua_pushboolean(L, 1);
    // From here on lb_speed_handle accepts the pointer, and closing the Lua state closes the
    // meter.
    lua_rawset(L, -3);
    lua_pushlightuserdata(L, m);
    return 1;
}

static int lb_speed_show(lua_State *L) {
    speed_meter *m = lb_speed_handle(L, 1);
    if (!m) return lb_speed_fail(L, "show(invalid handle)!");
    if (!lua_isnumber(L, 2)) return lb_speed_fail(L, "show(invalid count)!");
    speed_show(m, lb_speed_count(L, 2));
    return 1;
}

static int lb_speed_close(lua_State *L) {
    speed_meter *m = lb_speed_handle(L, 1);
    if (!m) return lb_speed_fail(L, "close(invalid handle)!");
    int top = lua_gettop(L);
    lua_getfield(L, LUA_REGISTRYINDEX, LB_SPEED_SET);
    // Taken out of the set before the close, so that neither a second close nor the finaliser can
    // reach a meter already closed.
    lua_pushlightuserdata(L, m);
    lua_pushnil(L);
    lua_rawset(L, -3);
    lua_settop(L, top);
    speed_close(m);
    return 1;
}

const luaL_Reg luabox_speed_libs[] = {
    {"open", lb_speed_open},
    {"close", lb_speed_close},
    {"show", lb_speed_show},
    {nullptr, nullptr},
};
