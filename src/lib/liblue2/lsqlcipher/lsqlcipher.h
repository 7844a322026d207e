// The Lua module "lsqlcipher": SQLite with page encryption (Debian's SQLCipher)
// behind the interface of the usual Lua binding of SQLite, plus db:key and db:rekey.
//
// Module: lversion, version, complete, temp_directory, open, open_memory, open_ptr,
// backup_init and the result-code, column-type, authorizer-action and open-flag
// constants; the module table is read-only for new fields.
// Objects: database (":sqlite3"), statement (":sqlite3:vm"), backup (":sqlite3:bu")
// and function context (":sqlite3:ctx").
//
// Callback argument orders (udata is the value given when the callback was set):
//   db:exec(sql, cb, udata)              cb(udata, ncols, values, names) -> 0 to go on
//   db:create_function(n, nargs, f, ud)  f(ctx, args...); the result goes through
//                                        ctx:result*(); ctx:user_data() gives ud
//   db:create_aggregate(n, nargs, step, final, ud)
//                                        step(ctx, args...), final(ctx)
//   db:create_collation(n, f)            f(a, b) -> negative, 0 or positive
//   db:trace(f, udata)                   f(udata, sql)
//   db:progress_handler(n, f, udata)     f(udata) -> true (or non-zero) interrupts
//   db:busy_handler(f, udata)            f(udata, tries) -> true (or non-zero) retries
//   db:update_hook(f, udata)             f(udata, op, dbname, table, rowid), op one of
//                                        lsqlcipher.INSERT, DELETE, UPDATE
//   db:commit_hook(f, udata)             f(udata) -> true (or non-zero) rolls back
//   db:rollback_hook(f, udata)           f(udata)
// A setter given nil (or no function) removes its callback. Errors raised inside
// callbacks are caught: a function or aggregate reports them as its SQL error, a
// hook or handler counts as "stop" (exec: ABORT).
//
// Keys: db:key(key [, schema]) and db:rekey(key [, schema]) take the key as a Lua
// string (the pass phrase of SQLCipher's "PRAGMA key") and return the SQLite code.
#pragma once

extern "C" {
#include <lua.h>
}

extern "C" int luaopen_lsqlcipher(lua_State *L);

// The SQLite library's shutdown; called when the Lua runtime ends (it starts again by
// itself on the next open).
int lsqlcipher_shutdown(void);
