// Internal interfaces shared by the Lua host's files.
#pragma once

#include <stdint.h>

#include "liblue/luabox.h"

// Commands for os.execute and os.execute2. luabox_system_run: through "/bin/sh -c",
// the wait status as system() gives it (null command: 1 when a shell is available).
// luabox_system2: the text split into an argument vector and run through the PATH
// search without a shell; standard output and error captured (null when empty, freed
// by the caller); the status number (exit code, or the signal number), or -1 when the
// child could not be started.
int luabox_system_run(const char *cmd);
int luabox_system2(const char *cmd, char **out, char **err);

// Milliseconds that os.sleep waits for a count of seconds (clamped).
uint64_t luabox_sleep_ms(double seconds);

// lfs with the program's mkdir and refusing lock, unlock and setmode.
int luabox_open_lfs(lua_State *L);

// The program's tables (registered by luabox_openlibs into the globals).
extern const luaL_Reg luabox_os_ex_libs[];
extern const luaL_Reg luabox_str_libs[];
extern const luaL_Reg luabox_mlog_libs[];
extern const luaL_Reg luabox_speed_libs[];

// The start scripts precompiled at build time (scripts/mkzlua.py), by archive member
// name; ends with a null row. In a chunk, the bytes from src_off to src_end hold the
// main function's source name, which the loader replaces.
extern "C" {
struct luabox_chunk {
    const char *name;
    const uint8_t *data;
    uint32_t size, src_off, src_end;
};
extern const luabox_chunk g_luabox_chunks[];
extern const char *const g_luabox_zip_files[];  // the archive's files, sorted; ends with null
}

// Loads the precompiled chunk of `filename` when it names a start script in the embedded
// archive and mode allows text chunks: 1 with the function pushed, as loading the
// file's text would give it; 0 (nothing pushed) for any other file or when the Lua
// library refuses the chunk, so that the caller loads the source.
int luabox_load_builtin(lua_State *L, const char *filename, const char *mode);

// 1 when `filename` names a start script of the embedded archive whose chunk the program
// carries (the member exists: the chunks are made from the archive's files).
int luabox_has_builtin(const char *filename);

// 1 when `filename` names, in a plain form, something the embedded archive does not hold
// (neither a file nor a directory): a module search then needs no open to know.
int luabox_archive_lacks(const char *filename);
