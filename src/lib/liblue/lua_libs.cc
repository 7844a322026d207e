// The program's pieces of Lua's standard libraries: allocation through the platform
// hooks, the panic and warning functions, chunk loading, print/print2 and the package
// searcher on virtual-file streams, the changed os entries and the lfs overrides.
//
// liblua5.4.a already defines the stock versions, so these carry the luabox_ prefix
// and are installed over the stock entries after the libraries are opened.
#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "libpal/comm/os_clock.h"
#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_safe.h"
#include "libpal/vfile/qvfile.h"
#include "liblog/liblog.h"
#include "liblue/lua_imp.h"
#include "liblue/luabox.h"

#define TAG "lue"

/* ---- allocation ---- */

void *luabox_l_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
    (void)ud;
    (void)osize;
    if (nsize == 0) {
        pl_free(ptr);
        return nullptr;
    }
    return pl_realloc(ptr, nsize);
}

/* ---- panic and warnings ---- */

static int lb_panic_default(lua_State *L) {
    const char *msg = lua_tostring(L, -1);
    if (!msg) msg = "error object is not a string";
    if (qv_stderr) {
        qvfprintf(qv_stderr, "PANIC: unprotected error in call to Lua API (%s)\n", msg);
        qvfflush(qv_stderr);
    }
    return 0;
}

static void lb_warnf_on(void *ud, const char *message, int tocont);
static void lb_warnf_off(void *ud, const char *message, int tocont);
static void lb_warnf_cont(void *ud, const char *message, int tocont);

// A control message ("@on", "@off") switches warnings; 1 when message was one.
static int lb_warn_control(lua_State *L, const char *message, int tocont) {
    if (tocont || *(message++) != '@') return 0;
    if (strcmp(message, "off") == 0) lua_setwarnf(L, lb_warnf_off, L);
    else if (strcmp(message, "on") == 0) lua_setwarnf(L, lb_warnf_on, L);
    return 1;
}

static void lb_warnf_off(void *ud, const char *message, int tocont) {
    lb_warn_control((lua_State *)ud, message, tocont);
}

static void lb_warnf_cont(void *ud, const char *message, int tocont) {
    lua_State *L = (lua_State *)ud;
    qvfprintf(qv_stderr, "%s", message);
    qvfflush(qv_stderr);
    if (tocont) {
        lua_setwarnf(L, lb_warnf_cont, L);
    } else {
        qvfwrite("\n", 1, 1, qv_stderr);
        qvfflush(qv_stderr);
        lua_setwarnf(L, lb_warnf_on, L);
    }
}

static void lb_warnf_on(void *ud, const char *message, int tocont) {
    if (lb_warn_control((lua_State *)ud, message, tocont)) return;
    qvfwrite("Lua warning: ", 1, 13, qv_stderr);
    qvfflush(qv_stderr);
    lb_warnf_cont(ud, message, tocont);
}

lua_State *luabox_newstate(void) {
    lua_State *L = lua_newstate(luabox_l_alloc, nullptr);
    if (L) {
        lua_atpanic(L, lb_panic_default);
        lua_setwarnf(L, lb_warnf_off, L);
    }
    return L;
}

int luaL_is_vfile(void) { return 1; }

/* ---- loading chunks from virtual files ---- */

struct lb_loadf {
    int n;                 // bytes read ahead and kept in buff
    qvfile_stream *f;
    char buff[1024];
};

static const char *lb_getF(lua_State *L, void *ud, size_t *size) {
    (void)L;
    lb_loadf *lf = (lb_loadf *)ud;
    if (lf->n > 0) {
        *size = (size_t)lf->n;
        lf->n = 0;
    } else {
        if (qvfeof(lf->f)) return nullptr;
        int64_t r = qvfread(lf->buff, 1, sizeof lf->buff, lf->f);
        *size = r > 0 ? (size_t)r : 0;
    }
    return lf->buff;
}

static int lb_errfile(lua_State *L, const char *what, int fnameindex) {
    const char *serr = strerror(errno);
    const char *filename = lua_tostring(L, fnameindex) + 1;
    lua_pushfstring(L, "cannot %s %s: %s", what, filename, serr);
    lua_remove(L, fnameindex);
    return LUA_ERRFILE;
}

static int lb_skip_bom(qvfile_stream *f) {
    int c = qvfgetc(f);
    if (c == 0xEF && qvfgetc(f) == 0xBB && qvfgetc(f) == 0xBF) return qvfgetc(f);
    return c;
}

// Skips a first line beginning with '#'; *cp gets the next byte. 1 when skipped.
static int lb_skip_comment(qvfile_stream *f, int *cp) {
    int c = *cp = lb_skip_bom(f);
    if (c == '#') {
        do {
            c = qvfgetc(f);
        } while (c != -1 && c != '\n');
        *cp = qvfgetc(f);
        return 1;
    }
    return 0;
}

int luabox_loadfilex(lua_State *L, const char *filename, const char *mode) {
    lb_loadf lf;
    int status, readstatus;
    int c;
    int fnameindex = lua_gettop(L) + 1;
    if (filename && luabox_load_builtin(L, filename, mode)) return LUA_OK;
    if (filename == nullptr) {
        lua_pushliteral(L, "=stdin");
        lf.f = qv_stdin;
        if (!lf.f) {
            errno = EBADF;
            return lb_errfile(L, "open", fnameindex);
        }
    } else {
        lua_pushfstring(L, "@%s", filename);
        errno = 0;
        lf.f = qvfopen(filename, "r");
        if (lf.f == nullptr) {
            if (!errno) errno = ENOENT;
            return lb_errfile(L, "open", fnameindex);
        }
    }
    lf.n = 0;
    if (lb_skip_comment(lf.f, &c)) lf.buff[lf.n++] = '\n';
    uint32_t stdin_bin = 0;
    if (c == LUA_SIGNATURE[0]) {
        lf.n = 0;
        if (filename) {
            lf.f = qvfreopen(filename, "rb", lf.f);
            if (lf.f == nullptr) return lb_errfile(L, "reopen", fnameindex);
            lb_skip_comment(lf.f, &c);
        } else {
            // A precompiled chunk on standard input is read in binary mode: its CR
            // bytes are part of it.
            QVLOCK(lf.f);
            stdin_bin = (lf.f->flags & QVF_BIN) ? 0 : QVF_BIN;
            lf.f->flags |= QVF_BIN;
            QVUNLOCK(lf.f);
        }
    }
    if (c != -1) lf.buff[lf.n++] = (char)c;
    status = lua_load(L, lb_getF, &lf, lua_tostring(L, -1), mode);
    if (stdin_bin) {
        QVLOCK(lf.f);
        lf.f->flags &= ~stdin_bin;
        QVUNLOCK(lf.f);
    }
    readstatus = qvferror(lf.f);
    if (filename) qvfclose(lf.f);
    else qvclearerr(lf.f);
    if (readstatus) {
        lua_settop(L, fnameindex);
        return lb_errfile(L, "read", fnameindex);
    }
    lua_remove(L, fnameindex);
    return status;
}

/* ---- base library: print, print2, loadfile, dofile ---- */

static int lb_print_to(lua_State *L, qvfile_stream *out) {
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        size_t l;
        const char *s = luaL_tolstring(L, i, &l);
        if (out) {
            if (i > 1) qvfwrite("\t", 1, 1, out);
            qvfwrite(s, 1, l, out);
        }
        lua_pop(L, 1);
    }
    if (out) {
        qvfwrite("\n", 1, 1, out);
        qvfflush(out);
    }
    return 0;
}

static int lb_print(lua_State *L) { return lb_print_to(L, qv_stdout); }
static int lb_print2(lua_State *L) { return lb_print_to(L, qv_stderr); }

static int lb_load_aux(lua_State *L, int status, int envidx) {
    if (status == LUA_OK) {
        if (envidx != 0) {
            lua_pushvalue(L, envidx);
            if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
        }
        return 1;
    }
    luaL_pushfail(L);
    lua_insert(L, -2);
    return 2;
}

static int lb_loadfile(lua_State *L) {
    const char *fname = luaL_optstring(L, 1, nullptr);
    const char *mode = luaL_optstring(L, 2, nullptr);
    int env = (!lua_isnone(L, 3) ? 3 : 0);
    int status = luabox_loadfilex(L, fname, mode);
    return lb_load_aux(L, status, env);
}

static int lb_dofile_cont(lua_State *L, int d1, lua_KContext d2) {
    (void)d1;
    (void)d2;
    return lua_gettop(L) - 1;
}

static int lb_dofile(lua_State *L) {
    const char *fname = luaL_optstring(L, 1, nullptr);
    lua_settop(L, 1);
    if (luabox_loadfilex(L, fname, nullptr) != LUA_OK) return lua_error(L);
    lua_callk(L, 0, LUA_MULTRET, 0, lb_dofile_cont);
    return lb_dofile_cont(L, 0, 0);
}

/* ---- package library: searchpath and the Lua searcher ---- */

// A name that the stream layer would take as a plain host path: no volume prefix, no
// URL scheme or query, no path through an archive.
static int lb_plain_host_path(const char *name) {
    if (isdigit((unsigned char)name[0]) && name[1] == ':') return 0;
    if (strchr(name, '?') || strchr(name, '#') || strchr(name, '\\') || strstr(name, "://")) return 0;
    // No ".zip" or ".7z" in any case.
    for (const char *p = strchr(name, '.'); p; p = strchr(p + 1, '.'))
        if (strncasecmp(p + 1, "zip", 3) == 0 || strncasecmp(p + 1, "7z", 2) == 0) return 0;
    return 1;
}

// A file found where a search looked for a directory: no candidate below it exists.
struct lb_notdir {
    char path[PL_MAX_PATH];
    size_t len;
};

// After a candidate's stat said ENOTDIR: notes the nearest parent that is a file.
static void lb_note_notdir(const char *filename, lb_notdir *nd) {
    char p[PL_MAX_PATH];
    if (str_safecopy(p, sizeof p, filename) != 0) return;
    for (;;) {
        char *slash = strrchr(p, '/');
        if (!slash || slash == p) return;
        *slash = '\0';
        struct stat st;
        if (stat(p, &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                nd->len = strlen(p);
                memcpy(nd->path, p, nd->len + 1);
            }
            return;
        }
        if (errno != ENOTDIR) return;
    }
}

static int lb_readable(const char *filename, lb_notdir *nd) {
    // A start script of the embedded archive, whose chunk the program carries.
    if (luabox_has_builtin(filename)) return 1;
    if (luabox_archive_lacks(filename)) return 0;
    // Most candidates of a module search do not exist: for a plain host path one stat
    // says so without parsing the name and opening a stream, and none is needed below
    // a file already seen in place of a directory.
    struct stat st;
    if (lb_plain_host_path(filename)) {
        if (nd->len && strncmp(filename, nd->path, nd->len) == 0 && filename[nd->len] == '/') return 0;
        if (stat(filename, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            if (errno == ENOTDIR) lb_note_notdir(filename, nd);
            return 0;
        }
    }
    qvfile_stream *f = qvfopen(filename, "r");
    if (f == nullptr) return 0;
    qvfclose(f);
    return 1;
}

static const char *lb_next_filename(char **path, char *end) {
    char *name = *path;
    if (name == end) return nullptr;
    if (*name == '\0') {
        *name = *LUA_PATH_SEP;
        name++;
    }
    char *sep = strchr(name, *LUA_PATH_SEP);
    if (sep == nullptr) sep = end;
    *sep = '\0';
    *path = sep;
    return name;
}

static void lb_push_not_found(lua_State *L, const char *path) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    luaL_addstring(&b, "no file '");
    luaL_addgsub(&b, path, LUA_PATH_SEP, "'\n\tno file '");
    luaL_addstring(&b, "'");
    luaL_pushresult(&b);
}

static const char *lb_searchpath(lua_State *L, const char *name, const char *path,
                                 const char *sep, const char *dirsep) {
    luaL_Buffer buff;
    if (*sep != '\0' && strchr(name, *sep) != nullptr) name = luaL_gsub(L, name, sep, dirsep);
    luaL_buffinit(L, &buff);
    luaL_addgsub(&buff, path, LUA_PATH_MARK, name);
    luaL_addchar(&buff, '\0');
    char *pathname = luaL_buffaddr(&buff);
    char *endpathname = pathname + luaL_bufflen(&buff) - 1;
    const char *filename;
    lb_notdir nd;
    nd.len = 0;
    while ((filename = lb_next_filename(&pathname, endpathname)) != nullptr) {
        if (lb_readable(filename, &nd)) return lua_pushstring(L, filename);
    }
    luaL_pushresult(&buff);
    lb_push_not_found(L, lua_tostring(L, -1));
    return nullptr;
}

static int lb_pkg_searchpath(lua_State *L) {
    const char *f = lb_searchpath(L, luaL_checkstring(L, 1), luaL_checkstring(L, 2),
                                  luaL_optstring(L, 3, "."), luaL_optstring(L, 4, LUA_DIRSEP));
    if (f != nullptr) return 1;
    luaL_pushfail(L);
    lua_insert(L, -2);
    return 2;
}

static int lb_searcher_lua(lua_State *L) {
    const char *name = luaL_checkstring(L, 1);
    lua_getfield(L, lua_upvalueindex(1), "path");
    const char *path = lua_tostring(L, -1);
    if (path == nullptr) luaL_error(L, "'package.%s' must be a string", "path");
    const char *filename = lb_searchpath(L, name, path, ".", LUA_DIRSEP);
    if (filename == nullptr) return 1;
    if (luabox_loadfilex(L, filename, nullptr) == LUA_OK) {
        lua_pushstring(L, filename);
        return 2;
    }
    return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(L, 1),
                      filename, lua_tostring(L, -1));
}

/* ---- os library changes ---- */

static int lb_os_exit(lua_State *L) {
    int status;
    if (lua_isboolean(L, 1)) status = (lua_toboolean(L, 1) ? EXIT_SUCCESS : EXIT_FAILURE);
    else status = (int)luaL_optinteger(L, 1, EXIT_SUCCESS);
    if (lua_toboolean(L, 2)) lua_close(L);
    if (qv_stdout) qvfflush(qv_stdout);
    if (qv_stderr) qvfflush(qv_stderr);
    fflush(stdout);
    fflush(stderr);
    pl_exit_process(status);
}

static int lb_os_execute(lua_State *L) {
    const char *cmd = luaL_optstring(L, 1, nullptr);
    errno = 0;
    if (cmd == nullptr) {
        lua_pushboolean(L, luabox_system_run(nullptr));
        return 1;
    }
    int stat = luabox_system_run(cmd);
    return luaL_execresult(L, stat);
}

static int lb_os_execute2(lua_State *L) {
    const char *cmd = luaL_checkstring(L, 1);
    char *out = nullptr;
    char *err = nullptr;
    errno = 0;
    int st = luabox_system2(cmd, &out, &err);
    // The texts are moved into Lua strings before anything can raise.
    lua_pushinteger(L, st);
    int ok_out = lua_checkstack(L, 2);
    if (ok_out) {
        lua_pushstring(L, out ? out : "");
        lua_pushstring(L, err ? err : "");
    }
    pl_free(out);
    pl_free(err);
    return ok_out ? 3 : 1;
}

static int lb_os_clock(lua_State *L) {
    lua_pushnumber(L, (lua_Number)os_get_mono_ns() / 1e9);
    return 1;
}

// Milliseconds to sleep for a count of seconds: NaN and negative values give 0, a
// value beyond the 64-bit range saturates (and pauses for ever).
uint64_t luabox_sleep_ms(double seconds) {
    double ms = seconds * 1000.0;
    if (!(ms > 0)) return 0;
    if (ms >= 18446744073709551616.0) return UINT64_MAX;
    return (uint64_t)ms;
}

static int lb_os_sleep(lua_State *L) {
    lua_Number s = luaL_checknumber(L, 1);
    uint64_t ms = luabox_sleep_ms((double)s);
    if (ms > (uint64_t)INT64_MAX) os_msleep(-1);
    else if (ms) os_msleep((int64_t)ms);
    return 1;
}

static const luaL_Reg lb_os_funcs[] = {
    {"exit", lb_os_exit},
    {"execute", lb_os_execute},
    {"execute2", lb_os_execute2},
    {"clock", lb_os_clock},
    {"sleep", lb_os_sleep},
    {nullptr, nullptr},
};

/* ---- opening ---- */

void luabox_openlibs_std(lua_State *L) {
    static const luaL_Reg libs[] = {
        {LUA_GNAME, luaopen_base},
        {LUA_LOADLIBNAME, luaopen_package},
        {LUA_COLIBNAME, luaopen_coroutine},
        {LUA_TABLIBNAME, luaopen_table},
        {LUA_IOLIBNAME, luabox_open_io},
        {LUA_OSLIBNAME, luaopen_os},
        {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math},
        {LUA_UTF8LIBNAME, luaopen_utf8},
        {LUA_DBLIBNAME, luaopen_debug},
        {nullptr, nullptr},
    };
    for (const luaL_Reg *lib = libs; lib->func; lib++) {
        luaL_requiref(L, lib->name, lib->func, 1);
        lua_pop(L, 1);
    }

    // Base: print, print2, loadfile and dofile on virtual files.
    lua_pushglobaltable(L);
    lua_pushcfunction(L, lb_print);
    lua_setfield(L, -2, "print");
    lua_pushcfunction(L, lb_print2);
    lua_setfield(L, -2, "print2");
    lua_pushcfunction(L, lb_loadfile);
    lua_setfield(L, -2, "loadfile");
    lua_pushcfunction(L, lb_dofile);
    lua_setfield(L, -2, "dofile");
    lua_pop(L, 1);

    // Package: searchpath and the Lua searcher (slot 2) test names with qvfopen.
    lua_getglobal(L, LUA_LOADLIBNAME);
    lua_pushcfunction(L, lb_pkg_searchpath);
    lua_setfield(L, -2, "searchpath");
    lua_getfield(L, -1, "searchers");
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, -2);
        lua_pushcclosure(L, lb_searcher_lua, 1);
        lua_rawseti(L, -2, 2);
    }
    lua_pop(L, 2);

    // os: the changed entries.
    lua_getglobal(L, LUA_OSLIBNAME);
    luaL_setfuncs(L, lb_os_funcs, 0);
    lua_pop(L, 1);
}

/* ---- LuaFileSystem overrides ---- */

static int lb_lfs_mkdir(lua_State *L) {
    const char *path = luaL_checkstring(L, 1);
    errno = 0;
    if (os_mkdir(path) == 0) {
        lua_pushboolean(L, 1);
        return 1;
    }
    int en = errno ? errno : EIO;
    luaL_pushfail(L);
    lua_pushfstring(L, "%s", strerror(en));
    lua_pushinteger(L, en);
    return 3;
}

// io handles hold virtual-file streams, not C FILE objects: these refuse.
static int lb_lfs_unsupported(lua_State *L, const char *what) {
    luaL_pushfail(L);
    lua_pushfstring(L, "%s: not supported on this file handle", what);
    lua_pushinteger(L, ENOTSUP);
    return 3;
}

static int lb_lfs_lock(lua_State *L) { return lb_lfs_unsupported(L, "lock"); }
static int lb_lfs_unlock(lua_State *L) { return lb_lfs_unsupported(L, "unlock"); }
static int lb_lfs_setmode(lua_State *L) { return lb_lfs_unsupported(L, "setmode"); }

extern "C" int luaopen_lfs(lua_State *L);

int luabox_open_lfs(lua_State *L) {
    luaopen_lfs(L);
    static const luaL_Reg rows[] = {
        {"mkdir", lb_lfs_mkdir},
        {"lock", lb_lfs_lock},
        {"unlock", lb_lfs_unlock},
        {"setmode", lb_lfs_setmode},
        {nullptr, nullptr},
    };
    if (lua_istable(L, -1)) luaL_setfuncs(L, rows, 0);
    return 1;
}
