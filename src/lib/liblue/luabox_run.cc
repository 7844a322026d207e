// Lua run entry points for native code: a file or an in-memory chunk run to the end in
// a fresh state with an "arg" table, and a stack dump for debugging.
//
// The process-wide host set-up (luabox_init: VFS drivers, the archive volume,
// LUA_EXE, LUA_PATH) is the caller's when scripts need it.
#include <stdarg.h>
#include <stdio.h>

#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "liblog/liblog.h"
#include "liblue/luabox.h"

#define TAG "lue"
#define RUN_SRC "src/lib/liblue/luabox"

#define RUN_LOG(...) log2_printf(nullptr, LOG2_DBG, TAG, RUN_SRC, __LINE__, "luabox_doall_imp", __VA_ARGS__)

int luabox_doall_imp(const char *name, const char *buf, size_t len, int has_args, const char *const *args) {
    lua_State *L = luabox_newstate();
    if (!L) return -1;
    luabox_openlibs(L);
    // arg: [-1] the executable, [0] the name, [1..n] the arguments.
    lua_newtable(L);
    char exe[PL_MAX_PATH];
    if (os_exe_get_path(exe, sizeof exe) != 0) exe[0] = 0;
    lua_pushstring(L, exe);
    lua_rawseti(L, -2, -1);
    lua_pushstring(L, name ? name : "");
    lua_rawseti(L, -2, 0);
    if (has_args && args) {
        for (lua_Integer i = 0; args[i]; i++) {
            lua_pushstring(L, args[i]);
            lua_rawseti(L, -2, i + 1);
        }
    }
    lua_setglobal(L, "arg");
    int rc = 0;
    if (!buf) {
        if (luaL_loadfilex(L, name, nullptr) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
            const char *msg = lua_tostring(L, -1);
            RUN_LOG("luaL_dofile(%s) error: %s\n", name ? name : "", msg ? msg : "?");
            rc = -1;
        }
    } else if (luaL_loadbufferx(L, buf, len, name, nullptr) != LUA_OK) {
        const char *msg = lua_tostring(L, -1);
        RUN_LOG("luaL_loadbufferx(%s) error: %s\n", name ? name : "", msg ? msg : "?");
        rc = -1;
    } else if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
        const char *msg = lua_tostring(L, -1);
        RUN_LOG("lua_pcall error: %s\n", msg ? msg : "?");
        rc = -1;
    }
    luabox_close_hook(L);
    lua_close(L);
    return rc;
}

// The variable arguments (strings ended by a null) as a vector of at most 255 entries.
#define RUN_MAX_ARGS 255

static int collect_args(va_list ap, const char **out) {
    int n = 0;
    for (;;) {
        const char *a = va_arg(ap, const char *);
        if (!a || n >= RUN_MAX_ARGS) break;
        out[n++] = a;
    }
    out[n] = nullptr;
    return n;
}

int luabox_dofile(const char *file) { return luabox_doall_imp(file, nullptr, 0, 0, nullptr); }

int luabox_dofile_args(const char *file, ...) {
    const char *args[RUN_MAX_ARGS + 1];
    va_list ap;
    va_start(ap, file);
    collect_args(ap, args);
    va_end(ap);
    return luabox_doall_imp(file, nullptr, 0, 1, args);
}

int luabox_dobuffer(const char *name, const char *buf, size_t len) {
    return luabox_doall_imp(name, buf, len, 0, nullptr);
}

int luabox_dobuffer_args(const char *name, const char *buf, size_t len, ...) {
    const char *args[RUN_MAX_ARGS + 1];
    va_list ap;
    va_start(ap, len);
    collect_args(ap, args);
    va_end(ap);
    return luabox_doall_imp(name, buf, len, 1, args);
}

void luabox_dump_stack(lua_State *L) {
    int top = lua_gettop(L);
    printf("There is %d elements in stack: ", top);
    for (int i = 1; i <= top; i++) {
        int t = lua_type(L, i);
        switch (t) {
        case LUA_TNUMBER:
            printf("%g", (double)lua_tonumber(L, i));
            break;
        case LUA_TSTRING:
            printf("'%s'", lua_tostring(L, i));
            break;
        case LUA_TBOOLEAN:
            printf(lua_toboolean(L, i) ? "true" : "false");
            break;
        default:
            printf("Element type is %s", lua_typename(L, t));
            break;
        }
        printf(" ");
    }
    printf("\n");
}
