// The program's global tables os (additions), str, mlog and speed: the rows that the
// start scripts rely on. The full sets of functions are added to these tables by the
// modules that provide them.
#include <stdlib.h>
#include <string.h>

#include "libpal/comm/os_clock.h"
#include "libpal/libpal.h"
#include "libpal/string/str_tool.h"
#include "liblog/liblog.h"
#include "liblue/lua_imp.h"

/* ---- os ---- */

static int lb_os_mclock(lua_State *L) {
    lua_pushinteger(L, (lua_Integer)os_get_mono_ms());
    return 1;
}

static int lb_os_time_ms(lua_State *L) {
    os_time t;
    os_get_time(&t);
    lua_pushinteger(L, (lua_Integer)(t.sec * 1000 + t.nsec / 1000000));
    return 1;
}

const luaL_Reg luabox_os_ex_libs[] = {
    {"mclock", lb_os_mclock},
    {"time_ms", lb_os_time_ms},
    {nullptr, nullptr},
};

/* ---- str ---- */

static int lb_str_trim(lua_State *L) {
    const char *s = luaL_checkstring(L, 1);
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

const luaL_Reg luabox_str_libs[] = {
    {"base64_encode", lb_str_base64_encode},
    {"base64_decode", lb_str_base64_decode},
    {"trim", lb_str_trim},
    {nullptr, nullptr},
};

/* ---- mlog ---- */

// Caller location from the fourth line of a traceback: "file:line: in ... 'name'".
static void lb_mlog_where(const char *tb, char *file, size_t fsize, int *line, char *func,
                          size_t nsize) {
    const char *p = tb;
    for (int i = 0; i < 3 && p; i++) {
        p = strchr(p, '\n');
        if (p) p++;
    }
    if (!p) return;
    const char *e = strchr(p, '\n');
    size_t len = e ? (size_t)(e - p) : strlen(p);
    char text[1024];
    if (len >= sizeof text) len = sizeof text - 1;
    memcpy(text, p, len);
    text[len] = 0;
    char *t = str_trim(text);
    char *in = strstr(t, ": in ");
    if (!in) return;
    *in = 0;
    const char *q = strchr(in + 1, '\'');
    if (q) {
        const char *qe = strrchr(q + 1, '\'');
        size_t k = qe && qe > q ? (size_t)(qe - q - 1) : strlen(q + 1);
        if (k >= nsize) k = nsize - 1;
        memcpy(func, q + 1, k);
        func[k] = 0;
    }
    char *colon = strrchr(t, ':');
    if (colon) {
        *colon = 0;
        *line = atoi(colon + 1);
    }
    size_t fl = strlen(t);
    if (fl >= fsize) fl = fsize - 1;
    memcpy(file, t, fl);
    file[fl] = 0;
}

static int lb_mlog_trace(lua_State *L) {
    int level = (int)lua_tointeger(L, 1);
    const char *tag = luaL_checkstring(L, 2);
    const char *tb = luaL_checkstring(L, 3);
    const char *msg = luaL_checkstring(L, 4);
    char file[512] = "";
    char func[256] = "__lua__";
    int line = 0;
    lb_mlog_where(tb, file, sizeof file, &line, func, sizeof func);
    log2_write(nullptr, level, tag, file, line, func, msg);
    return 0;
}

static int lb_mlog_hexdump(lua_State *L) {
    int level = (int)lua_tointeger(L, 1);
    const char *tag = luaL_checkstring(L, 2);
    const char *tb = luaL_checkstring(L, 3);
    size_t n;
    const char *data = luaL_checklstring(L, 4, &n);
    const char *title = luaL_checkstring(L, 5);
    char file[512] = "";
    char func[256] = "_";
    int line = 0;
    lb_mlog_where(tb, file, sizeof file, &line, func, sizeof func);
    log2_hexdump(nullptr, level, tag, file, line, func, data, (int64_t)n, title);
    return 0;
}

static int lb_mlog_init_conf(lua_State *L) {
    const char *text = luaL_checkstring(L, 1);
    log2_init_str(text, nullptr);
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

const luaL_Reg luabox_speed_libs[] = {
    {nullptr, nullptr},
};
