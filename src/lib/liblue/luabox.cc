// The Lua host: process set-up for the runtime (shell state, VFS, the script archive
// as a volume, LUA_EXE and LUA_PATH), the opening of every state and the lua applet.
#include "liblue/luabox.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_panic.h"
#include "libpal/os/os_sysinfo.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_url.h"
#include "libpal/tframe/app.h"
#include "libpal/vfile/qvfile.h"
#include "libsh/libsh.h"
#include "liblog/liblog.h"
#include "liblue/lua_imp.h"
#include "liblue2/lbuffer/lbuffer.h"
#include "liblue2/lcurl/lcurl.h"
#include "liblue2/lsqlcipher/lsqlcipher.h"
#include "liblue2/luambedtls/luambedtls.h"
#include "libvfs/libvfs.h"

// Sets up one process-wide Lua runtime and fills each new state with libraries, globals and start
// scripts. luabox_init installs the lb_vfs_* functions as the stream driver, mounts the registered
// archives through it and builds the search path that it exports as LUA_PATH. luabox_openlibs then
// works on a single state and relies on that path, so init has to come first. g_luabox carries the
// archives, volume numbers, driver and hook between these steps, and luabox_exit undoes the set-up
// so that init can run again.
#define TAG "lue"

extern "C" {
int luaopen_cjson(lua_State *L);
int luaopen_cjson_safe(lua_State *L);
int luaopen_socket_core(lua_State *L);
int luaopen_mime_core(lua_State *L);
int luaopen_luv(lua_State *L);
}

// The zip blocks have to be filled in before luabox_init, which reads them while it builds the
// path. A zip_vol of -1 means that archive is not mounted.
luabox_state g_luabox = {nullptr, 0, 0, {}, {{nullptr, 0}, {nullptr, 0}}, {-1, -1}};

// Despite the name, luabox_openlibs opens every row at once in each new state. The list ends at
// the row with a null name.
const luaL_Reg luabox_preload_libs[] = {
    {"struct", luaopen_struct},
    {"buffer", luaopen_buffer},
    {"lfs", luabox_open_lfs},
    {"cjson", luaopen_cjson},
    {"cjson.safe", luaopen_cjson_safe},
    {"lsqlcipher", luaopen_lsqlcipher},
    {"socket.core", luaopen_socket_core},
    {"mime.core", luaopen_mime_core},
    {"luv", luaopen_luv},
    {"mbedtls", luaopen_mbedtls},
    {"lcurl", luaopen_lcurl},
    {"lcurl.safe", luaopen_lcurl_safe},
    {nullptr, nullptr},
};

// Sub-directories searched below every LUA_PATH root, the root itself first.
static const char *const k_lua_subdirs[] = {
    "", "base", "socket", "cURL", "luacov", "lunitx", "cliargs", "copas", "webdav", "xavante",
};

/* ---- the VFS entry points as a stream driver table ---- */

// A volume of the driver. The embedded archive's is mounted by its first open (a bare
// start reads nothing from it: the start scripts' chunks are built in); others at once.
struct lb_vol {
    // Null until the mount is made, and null for good if a deferred mount fails.
    vfs_ctx *ctx;
    char *url;  // the deferred mount's URL, until it is made
};

// Read only by lb_vfs_mount. It is raised for the one qvfile_vfs_mount call that should be
// deferred and lowered right after, so other volumes still mount at once.
static int g_lb_defer_mount;  // set around the embedded archive's mount

static void *lb_vfs_mount(const char *url, verr_info *err) {
    lb_vol *v = (lb_vol *)pl_zalloc(sizeof *v);
    if (!v) return nullptr;
    // With the deferral on, success means only that the URL was kept. A damaged archive shows up
    // at the first open instead.
    if (g_lb_defer_mount) v->url = pl_strdup(url);
    else v->ctx = (vfs_ctx *)vfs_mount(url, err);
    // Covers both a failed direct mount and a failed copy of the URL, since the record starts
    // zeroed.
    if (!v->ctx && !v->url) {
        pl_free(v);
        return nullptr;
    }
    return v;
}

static int lb_vfs_umount(void *vol) {
    lb_vol *v = (lb_vol *)vol;
    // A deferred volume that was never opened has no context, so there is nothing to unmount and
    // only the record is freed.
    int r = v->ctx ? vfs_umount(v->ctx) : 0;
    pl_free(v->url);
    pl_free(v);
    return r;
}

// Makes the deferred mount on first use, then opens the file. The lock ensures that two threads
// opening at the same moment mount the archive once.
static void *lb_vfs_open(void *vol, const char *name, uint32_t oflags) {
    lb_vol *v = (lb_vol *)vol;
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;  // opens from several threads
    pthread_mutex_lock(&lock);
    if (!v->ctx && v->url) {
        verr_info *err = (verr_info *)pl_zalloc(sizeof(verr_info));
        if (!err) return nullptr;
        v->ctx = (vfs_ctx *)vfs_mount(v->url, err);
        if (!v->ctx) LOG_ERR(TAG, "mount [%s] failed: %s", v->url, verr_get_str(err));
        pl_free(err);
        // The URL is dropped whether or not the mount worked, so a failed mount is not retried and
        // later opens return null.
        pl_free(v->url);
        v->url = nullptr;
    }
    vfs_ctx *ctx = v->ctx;
    pthread_mutex_unlock(&lock);
    // The open itself runs outside the lock, so slow opens do not hold up each other.
    return ctx ? vfs_open(ctx, name, oflags) : nullptr;
}
static int lb_vfs_close(void *h) { return vfs_close((vfs_handle *)h); }
static int64_t lb_vfs_lseek(void *h, int64_t off, int whence) {
    return vfs_lseek((vfs_handle *)h, off, whence);
}
static int64_t lb_vfs_read(void *h, void *buf, uint64_t n) { return vfs_read((vfs_handle *)h, buf, n); }
static int64_t lb_vfs_write(void *h, const void *buf, uint64_t n) {
    return vfs_write((vfs_handle *)h, buf, n);
}
static int lb_vfs_fsync(void *h) { return vfs_fsync((vfs_handle *)h); }

/* ---- LUA_PATH ---- */

static int lb_count_seps(const char *s) {
    int n = 0;
    // Both separator styles count: "/opt/app/bin" gives 3.
    for (; *s; s++)
        if (*s == '/' || *s == '\\') n++;
    return n;
}

// Appends two templates to path for root and for each sub-directory. The path must already be a
// terminated string in a buffer of PL_MAX_PATH bytes, because the append is bounded by that size.
// The result is 0 even when root is skipped.
int luabox_add_env(char *path, const char *root, int min_depth) {
    char exe_dir[PL_MAX_PATH];
    if (os_exe_get_dir(exe_dir, sizeof exe_dir) != 0) exe_dir[0] = 0;
    // Guards roots that climb out of the executable's directory. With a min_depth of 4, an
    // executable in "/opt/app/bin" (3 separators) adds nothing.
    if (min_depth && lb_count_seps(exe_dir) < min_depth) return 0;
    int is_vol = path_is_vol(root);
    int is_dir = 0;
    if (!is_vol) {
        int r = os_is_dir(root);
        if (r == -1) return 0;
        is_dir = (r == 1);
    }
    for (size_t i = 0; i < sizeof k_lua_subdirs / sizeof k_lua_subdirs[0]; i++) {
        char cand[PL_MAX_PATH];
        int w;
        if (is_vol || root[0] == '/')
            w = snprintf(cand, sizeof cand, "%s/%s", root, k_lua_subdirs[i]);
        else
            w = snprintf(cand, sizeof cand, "%s/%s/%s", exe_dir, root, k_lua_subdirs[i]);
        if (w < 0 || w >= (int)sizeof cand) continue;  // too long to be a path
        size_t n = strlen(cand);
        while (n > 0 && cand[n - 1] == '/') cand[--n] = 0;
        if (is_dir) {
            char real[PL_MAX_PATH];
            os_realpath(cand, real, sizeof real);
            str_safecopy2(cand, sizeof cand, real);
            // A sub-directory that does not exist adds nothing (an empty candidate
            // would search the file-system root).
            if (!cand[0]) continue;
        }
        LOG_VERB(TAG, "[%s]", cand);
        path_normalize(cand);
        // "%s/?.lua;%s/?/init.lua;" of the candidate, put together without a format.
        char pair[2 * PL_MAX_PATH + 32];
        size_t cn = strlen(cand), pn = 0;
        memcpy(pair, cand, cn);
        pn += cn;
        memcpy(pair + pn, "/?.lua;", 7);
        pn += 7;
        memcpy(pair + pn, cand, cn);
        pn += cn;
        memcpy(pair + pn, "/?/init.lua;", 13);  // with the terminator
        str_safecat(path, PL_MAX_PATH, pair);
    }
    return 0;
}

// Mounts an archive held in memory and returns its volume number. Since the real mount waits for
// the first open and the URL refers to the block by address, data must stay valid after this
// returns.
int luabox_mount_zip_vfs(const void *data, size_t size) {
    char url[URL_BUF_SIZE];
    snprintf(url, sizeof url, "mem://%p_%zu?mount_fs=physfs&ftype=zip", data, size);
    char mdir[PL_MAX_PATH] = "";
    // Only blocks registered by the program itself may be mounted from memory.
    int r = vfs_mem_register(data, size);
    g_lb_defer_mount = 1;
    if (r == 0) r = qvfile_vfs_mount(url, mdir);
    g_lb_defer_mount = 0;
    LOG_VERB(TAG, "url=[%s] mdir=[%s]", url, mdir);
    if (r < 0 || !mdir[0]) {
        LOG_ERR(TAG, "mount [%s] failed", url);
        // Failure ends the process, so luabox_init uses the returned number without a check.
        pl_exit_process(1);
    }
    return atoi(mdir);
}

/* ---- start-up and tear-down ---- */

// The search path the host builds (executable directory and script archive), without
// the final ";;"; states opened with "-E" still search it before Lua's default path.
static char g_host_lua_path[PL_MAX_PATH];

int luabox_init(void) {
    if (g_luabox.inited) return 0;
    g_luabox.inited = 1;
    libsh_init(nullptr);
    libvfs_init();

    qvfile_drv *d = &g_luabox.luabox_vfs_drv;
    d->mount = lb_vfs_mount;
    d->umount = lb_vfs_umount;
    d->open = lb_vfs_open;
    d->close = lb_vfs_close;
    d->seek = lb_vfs_lseek;
    d->read = lb_vfs_read;
    d->write = lb_vfs_write;
    d->flush = lb_vfs_fsync;
    d->ctx = nullptr;
    // Must precede the archive mounts below, which reach lb_vfs_mount through this driver.
    qvfile_vfs_set_drv(d);

    char exe[PL_MAX_PATH];
    if (os_exe_get_path(exe, sizeof exe) != 0) exe[0] = 0;
    setenv("LUA_EXE", exe, 1);

    char path[PL_MAX_PATH] = "";
    // Lua tries templates from left to right, so the order of these calls is the order of
    // precedence.
    if (exe[0]) luabox_add_env(path, exe, 0);
    g_luabox.zip_vol[0] = g_luabox.zip_vol[1] = -1;
    if (g_luabox.zip[0].data) {
        g_luabox.zip_vol[0] = luabox_mount_zip_vfs(g_luabox.zip[0].data, g_luabox.zip[0].size);
        char root[16];
        snprintf(root, sizeof root, "%d:/", g_luabox.zip_vol[0]);
        luabox_add_env(path, root, 0);
    } else {
        // Without a built-in archive, modules come from files and directories next to the
        // executable.
        luabox_add_env(path, "lua.zip", 0);
        luabox_add_env(path, "lua", 0);
        luabox_add_env(path, "lib\\lua", 0);
        luabox_add_env(path, ".\\..\\..\\..\\..\\src\\lib\\zlua", 4);
    }
    if (g_luabox.zip[1].data) {
        g_luabox.zip_vol[1] = luabox_mount_zip_vfs(g_luabox.zip[1].data, g_luabox.zip[1].size);
        char root[16];
        snprintf(root, sizeof root, "%d:/", g_luabox.zip_vol[1]);
        luabox_add_env(path, root, 0);
    }
    str_safecopy2(g_host_lua_path, sizeof g_host_lua_path, path);
    // Lua replaces ";;" in LUA_PATH with its default path, so the standard locations are searched
    // last.
    str_safecat(path, sizeof path, ";;");
    setenv("LUA_PATH", path, 1);
    return 0;
}

int luabox_exit(void) {
    if (!g_luabox.inited) return 0;
    // Cleared so that a later luabox_init does the whole set-up again.
    g_luabox.inited = 0;
    lsqlcipher_shutdown();
    lcurl_global_cleanup();
    libsh_exit();
    libvfs_exit(nullptr);
    g_luabox.zip_vol[0] = g_luabox.zip_vol[1] = -1;
    return 0;
}

/* ---- states ---- */

int luabox_panic(lua_State *L) {
    const char *msg = lua_tostring(L, -1);
    LOG_ERR(TAG, "PANIC: unprotected error in call to Lua API\n%s\n", msg ? msg : "?");
    // Returning from a panic handler makes Lua abort the process, so this only gets the message
    // logged first.
    return 0;
}

int luabox_close_hook(lua_State *L) {
    (void)L;
    return 0;
}

// Adds the rows to the global table called name, creating it if it is nil. An existing table such
// as "os" keeps its other entries, while functions with the same name are replaced.
int luabox_register_table(lua_State *L, const char *name, const luaL_Reg *rows) {
    if (lua_getglobal(L, name) == LUA_TNIL) {
        lua_pop(L, 1);
        int n = 0;
        while (rows[n].name) n++;
        lua_createtable(L, 0, n);
    }
    luaL_setfuncs(L, rows, 0);
    lua_setglobal(L, name);
    return 0;
}

static void lb_set_global_str(lua_State *L, const char *name, const char *value) {
    // Null becomes an empty string, so scripts can use these globals without a nil check. Lua
    // keeps its own copy, which lets the caller reuse its buffer.
    lua_pushstring(L, value ? value : "");
    lua_setglobal(L, name);
}

int luabox_openlibs(lua_State *L) {
    lua_atpanic(L, luabox_panic);
    luabox_openlibs_std(L);
    lua_getfield(L, LUA_REGISTRYINDEX, "LUA_NOENV");
    int noenv = lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (noenv && g_host_lua_path[0]) {
        // "-E" ignores the user's environment, not the program's own modules.
        if (lua_getglobal(L, "package") == LUA_TTABLE) {
            lua_getfield(L, -1, "path");
            const char *def = lua_tostring(L, -1);
            // The host path already ends in ";", so the state's current path can follow directly.
            // The old string stays on the stack until the new one is built, which keeps def valid.
            lua_pushfstring(L, "%s%s", g_host_lua_path, def ? def : "");
            lua_setfield(L, -3, "path");
            lua_pop(L, 1);
        }
        // lua_getglobal pushes a value whatever its type, so this pop is needed even when
        // "package" is not a table.
        lua_pop(L, 1);
    }
    for (const luaL_Reg *r = luabox_preload_libs; r->name; r++) {
        // The last argument also sets a global under the full name, so "cjson.safe" becomes one
        // global with a dot in its name, besides being available to require.
        luaL_requiref(L, r->name, r->func, 1);
        lua_pop(L, 1);
    }
    // Runs after the libraries but before the globals and host tables below, which overwrite
    // anything the hook sets under the same names.
    if (g_luabox.open_hook) g_luabox.open_hook(L);

    char buf[PL_MAX_PATH];
    lb_set_global_str(L, "_CPU", os_get_cpu_info());
    // The address the program reads once (its host id).
    snprintf(buf, sizeof buf, "%012lx", (unsigned long)pl_sys_id());
    lb_set_global_str(L, "_MAC", buf);
    char ip[64];
    if (os_get_active_ip(ip, sizeof ip) != 0) ip[0] = 0;
    lb_set_global_str(L, "_IP", ip);
    lb_set_global_str(L, "_HOST", "linux");
    lb_set_global_str(L, "_OSINFO", os_get_info_str());
    lb_set_global_str(L, "_OSVER", os_get_distro());
    lb_set_global_str(L, "_OSARCH", os_get_arch());
    lb_set_global_str(L, "_ARCH", g_app.os_arch ? g_app.os_arch : QV_ARCH_NAME);
    if (os_exe_get_dir(buf, sizeof buf) != 0) buf[0] = 0;
    lb_set_global_str(L, "_EDIR", buf);
    lb_set_global_str(L, "_VER", g_app.app_ver ? g_app.app_ver : "");
    lua_pushinteger(L, (lua_Integer)getpid());
    lua_setglobal(L, "_PID");

    luabox_register_table(L, "os", luabox_os_ex_libs);
    luabox_register_table(L, "str", luabox_str_libs);
    luabox_register_table(L, "mlog", luabox_mlog_libs);
    luabox_register_table(L, "speed", luabox_speed_libs);

    // Start scripts: failures (a missing module, say) are ignored.
    static const char *const starts[] = {
        "require('log')", "require('string_ex')", "require('io_ex')", "require('alias')",
    };
    for (size_t i = 0; i < sizeof starts / sizeof starts[0]; i++) {
        int top = lua_gettop(L);
        if (luaL_loadstring(L, starts[i]) == LUA_OK) lua_pcall(L, 0, LUA_MULTRET, 0);
        // Drops whatever the chunk returned, or its error message, so each start script leaves the
        // stack as it found it.
        lua_settop(L, top);
    }
    return 0;
}

/* ---- the applet ---- */

int applet_lua(libsh_ctx *session, int argc, char **argv) {
    (void)session;
    return luabox_main(argc, argv);
}
