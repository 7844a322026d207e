// The Lua host: the lua applet, the process-wide runtime set-up (VFS driver table,
// script archive volume, LUA_EXE and LUA_PATH) and the opening of every Lua state
// (standard libraries on virtual files, preloaded modules, globals, start scripts).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libpal/vfile/qvfile.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

struct libsh_ctx;

// The script archive image linked into the executable (generated at build time).
extern "C" const uint8_t g_luabox_zip_data[];
extern "C" const uint64_t g_luabox_zip_size;

typedef int (*luabox_open_hook)(lua_State *L);

struct luabox_zip_slot {
    const void *data;
    uint32_t size;
};

// The runtime's process-wide state (zero at load).
struct luabox_state {
    luabox_open_hook open_hook;  // called by luabox_openlibs after the preloaded modules
    uint32_t inited;             // 1 between luabox_init and luabox_exit
    int32_t depth;               // nested luabox_main runs (the outermost one tears down)
    qvfile_drv luabox_vfs_drv;   // the VFS entry points handed to the virtual-file layer
    luabox_zip_slot zip[2];      // slot 0: the embedded archive; slot 1: a second archive
    int zip_vol[2];              // volume index of each mounted slot, -1 when none
};

extern luabox_state g_luabox;

// The modules required into every state, in order; ends with a null row.
extern const luaL_Reg luabox_preload_libs[];

// The lua applet (command row "lua"): luabox_main with the shell's arguments.
int applet_lua(libsh_ctx *session, int argc, char **argv);

// Runs the stand-alone interpreter over argv: 0 on success, 1 on failure.
int luabox_main(int argc, char **argv);

int luabox_init(void);
int luabox_exit(void);
// Mounts a ZIP image held in memory as a volume: its index (>= 0); a failure ends
// the process with status 1.
int luabox_mount_zip_vfs(const void *data, size_t size);
// Appends the search templates of root and its sub-directories to path (4096 bytes).
int luabox_add_env(char *path, const char *root, int min_depth);

// A state on the platform allocator, with the virtual-file panic and warning
// functions; null when no memory.
lua_State *luabox_newstate(void);
int luabox_openlibs(lua_State *L);
int luabox_register_table(lua_State *L, const char *name, const luaL_Reg *rows);
int luabox_panic(lua_State *L);
int luabox_close_hook(lua_State *L);

/* ---- run entry points for native code (luabox_run) ---- */

// Runs a file (buf null) or a chunk to the end in a fresh, fully opened state whose
// global arg holds [-1] the executable's path, [0] name and, with has_args, [1..] the
// null-ended args. 0, or -1 (logged at dbg) when no state, loading or running failed.
// luabox_init is the caller's when scripts need the archive.
int luabox_doall_imp(const char *name, const char *buf, size_t len, int has_args, const char *const *args);
int luabox_dofile(const char *file);
int luabox_dofile_args(const char *file, ...);  // strings, then a null
int luabox_dobuffer(const char *name, const char *buf, size_t len);
int luabox_dobuffer_args(const char *name, const char *buf, size_t len, ...);  // strings, then a null
// Writes the stack's slots, bottom first, to the C library's standard output.
void luabox_dump_stack(lua_State *L);

/* ---- Lua libraries on virtual files (lua_libs) ---- */

void *luabox_l_alloc(void *ud, void *ptr, size_t osize, size_t nsize);
// Opens the standard libraries with the program's io library and installs the
// virtual-file versions of print, print2, loadfile, dofile, the Lua searcher,
// package.searchpath, the changed os entries and the lfs overrides.
void luabox_openlibs_std(lua_State *L);
// luaL_loadfilex on a virtual-file stream (null name: standard input).
int luabox_loadfilex(lua_State *L, const char *filename, const char *mode);
// Always 1: this build reads files through the virtual-file layer.
int luaL_is_vfile(void);
int luabox_open_io(lua_State *L);

// The struct module (pack, unpack, size).
extern "C" int luaopen_struct(lua_State *L);
