// The Lua module "lsqlcipher": encrypted SQLite databases for scripts.
//
//   constants and module functions     (open, open_memory, open_ptr, backup_init ...)
//   database objects                   (key/rekey, exec, prepare, row iterators, hooks)
//   statements                         (step, bind, getters)
//   SQL functions, aggregates, collations and their context objects
//   backups
//
// Lua errors never cross SQLite's frames: every callback runs in a protected call.
// Each database keeps the statements made through it on a list, so that closing it
// finalizes them first; a statement keeps its database alive through its user value.
#include "liblue2/lsqlcipher/lsqlcipher.h"

#include <string.h>

#include <sqlite3.h>

extern "C" {
#include <lauxlib.h>
}

#include "libpal/libpal.h"

// These names key the metatables in the Lua registry. lsq_new_meta registers them, and the
// luaL_testudata and luaL_checkudata calls below compare against them, so an object of one kind is
// rejected where another is expected.
#define LSQ_DB_MT ":sqlite3"
#define LSQ_VM_MT ":sqlite3:vm"
#define LSQ_BU_MT ":sqlite3:bu"
#define LSQ_CTX_MT ":sqlite3:ctx"

namespace {

struct lsq_db;

// An SQL function, aggregate or collation registered through a database.
struct lsq_func {
    // SQLite hands a callback just this record, so the callback finds the Lua thread to run on
    // through db->L.
    lsq_db *db;
    int fn_ref;     // the function (step for an aggregate, compare for a collation)
    int final_ref;  // aggregate final, else LUA_NOREF
    // User data for the function, as a registry reference. The context object holds the same
    // number in its ud_ref, but it is released through this field alone.
    int udata_ref;
    int ctx_ref;    // the context object handed to the function
    int aggregate;
    int collation;
    // Kept with the name because SQLite identifies a function by name and argument count: a
    // wrapper of a foreign handle needs both to remove what it registered.
    int nargs;
    char *name;
    // Next record of the database's list. A record stays there until the database is cleaned up,
    // even when the same name is registered again, because SQLite was given its address.
    lsq_func *next;
};

struct lsq_vm;

// Slots of the cb_ref and ud_ref arrays in lsq_db. CB_COUNT must stay last, since it sizes the
// arrays and bounds the loops that initialise and release them.
enum { CB_BUSY, CB_PROGRESS, CB_TRACE, CB_UPDATE, CB_COMMIT, CB_ROLLBACK, CB_COUNT };

// State behind a Lua database object. A null db is the mark of a closed one: lsq_checkdb refuses
// it and lsq_db_cleanup returns at once, which makes a collection after an explicit close
// harmless.
struct lsq_db {
    lua_State *L;  // the thread of the running method (callbacks run on it)
    sqlite3 *db;   // null when closed
    int owned;     // 0 for open_ptr wrappers: the handle belongs to someone else
    lsq_func *funcs;
    // Head of the doubly linked list of open statements, newest first. The nodes are Lua userdata,
    // so the list does not own their memory; finalizing a statement takes it off the list.
    lsq_vm *vms;
    // Registry references, LUA_NOREF when a slot is empty. Zero is not the empty mark, so zeroing
    // the struct is not enough and lsq_newdb fills both arrays.
    int cb_ref[CB_COUNT];
    int ud_ref[CB_COUNT];
};

// State behind a Lua statement object. lsq_vm_finalize clears vm and db together, so code that has
// found vm set may follow db.
struct lsq_vm {
    lsq_db *db;
    sqlite3_stmt *vm;  // null after finalize
    // Upper bound for the zero-based column index that scripts pass; lsq_check_index tests against
    // it.
    int columns;
    // Set while the last step left a row to read. The value getters raise an error without it;
    // names and declared types can be read at any time.
    int has_values;
    // 1 for a statement made by db:rows, db:nrows or db:urows, which no script variable need hold:
    // the iterator finalizes it at the end of the loop instead of resetting it.
    int temp;
    lsq_vm *prev, *next;
};

struct lsq_backup {
    sqlite3_backup *bu;
};

// The object a script's SQL function receives as its first argument. One is made for each
// registration and reused by all its calls, with ctx pointed at the running call and put back
// afterwards.
struct lsq_ctx {
    sqlite3_context *ctx;  // only during the call
    int ud_ref;
};

/* ---- helpers ---- */

void lsq_unref(lua_State *L, int *ref) {
    // Resetting the field to LUA_NOREF makes a second release of the same field do nothing.
    // Without it the registry slot, which may have been given to another value by then, would be
    // freed twice.
    if (*ref != LUA_NOREF && *ref != LUA_REFNIL) luaL_unref(L, LUA_REGISTRYINDEX, *ref);
    *ref = LUA_NOREF;
}

// LUA_REFNIL, which luaL_ref returns for a nil value, needs no case of its own: the registry has
// nothing under that key, so the raw read gives nil.
void lsq_push_ref(lua_State *L, int ref) {
    if (ref == LUA_NOREF) lua_pushnil(L);
    else lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
}

// Converts column i of the current row by its storage class in that row, not by the declared type
// of the column. Text and blobs both become Lua strings with an explicit length, so embedded zero
// bytes survive and an empty blob gives an empty string. SQL NULL becomes nil.
void lsq_push_column(lua_State *L, sqlite3_stmt *vm, int i) {
    switch (sqlite3_column_type(vm, i)) {
    case SQLITE_INTEGER: lua_pushinteger(L, (lua_Integer)sqlite3_column_int64(vm, i)); break;
    case SQLITE_FLOAT: lua_pushnumber(L, sqlite3_column_double(vm, i)); break;
    case SQLITE_TEXT:
        lua_pushlstring(L, (const char *)sqlite3_column_text(vm, i), (size_t)sqlite3_column_bytes(vm, i));
        break;
    case SQLITE_BLOB:
        lua_pushlstring(L, (const char *)sqlite3_column_blob(vm, i), (size_t)sqlite3_column_bytes(vm, i));
        break;
    default: lua_pushnil(L); break;
    }
}

// The counterpart of lsq_push_column for the arguments of an SQL function, with the same mapping
// of types.
void lsq_push_value(lua_State *L, sqlite3_value *v) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: lua_pushinteger(L, (lua_Integer)sqlite3_value_int64(v)); break;
    case SQLITE_FLOAT: lua_pushnumber(L, sqlite3_value_double(v)); break;
    case SQLITE_TEXT:
        lua_pushlstring(L, (const char *)sqlite3_value_text(v), (size_t)sqlite3_value_bytes(v));
        break;
    case SQLITE_BLOB:
        lua_pushlstring(L, (const char *)sqlite3_value_blob(v), (size_t)sqlite3_value_bytes(v));
        break;
    default: lua_pushnil(L); break;
    }
}

// A callback's answer as a flag: true or a non-zero number.
int lsq_truth(lua_State *L, int idx) {
    // A number is tested by value because Lua counts 0 as true. A callback that returns 0
    // therefore means no here, as it would in C, while nil and false mean no as usual.
    if (lua_type(L, idx) == LUA_TNUMBER) return lua_tonumber(L, idx) != 0;
    return lua_toboolean(L, idx);
}

/* ---- database objects ---- */

lsq_db *lsq_todb(lua_State *L, int idx) {
    // Accepts a closed database, which isopen and tostring have to handle; the other methods go
    // through lsq_checkdb.
    lsq_db *d = (lsq_db *)luaL_testudata(L, idx, LSQ_DB_MT);
    if (!d) luaL_error(L, "bad argument %d (%s expected, got nil)", idx, "sqlite database");
    return d;
}

lsq_db *lsq_checkdb(lua_State *L, int idx) {
    lsq_db *d = lsq_todb(L, idx);
    if (!d->db) luaL_error(L, "attempt to use closed sqlite database");
    // Recorded at each method call because a script may use the same database from several
    // coroutines. Callbacks that SQLite makes during this call push their values on this thread's
    // stack, so it must be the one that is running now.
    d->L = L;
    return d;
}

lsq_db *lsq_newdb(lua_State *L) {
    lsq_db *d = (lsq_db *)lua_newuserdatauv(L, sizeof(lsq_db), 0);
    // Zeroing comes before the metatable is set. From luaL_setmetatable on, the collector may run
    // __gc on the object, and a null db tells it that there is nothing to close.
    memset(d, 0, sizeof *d);
    d->L = L;
    d->owned = 1;
    for (int i = 0; i < CB_COUNT; i++) d->cb_ref[i] = d->ud_ref[i] = LUA_NOREF;
    luaL_setmetatable(L, LSQ_DB_MT);
    return d;
}

void lsq_vm_unlink(lsq_vm *v) {
    // A null db means that the statement is already off the list, so unlinking twice changes
    // nothing.
    if (!v->db) return;
    // Without a predecessor the statement is the head, and the database's own pointer has to move
    // on. With the list C, B, A, unlinking C makes B the head and clears B's prev below.
    if (v->prev) v->prev->next = v->next;
    else v->db->vms = v->next;
    if (v->next) v->next->prev = v->prev;
    v->prev = v->next = nullptr;
    v->db = nullptr;
}

// Finalizes the SQLite statement and takes the object off its database's list. The userdata itself
// stays with Lua, so a script that still holds it sees a closed statement. The result is what
// sqlite3_finalize returns, which repeats the error of the last failed step.
int lsq_vm_finalize(lsq_vm *v) {
    int rc = SQLITE_OK;
    if (v->vm) rc = sqlite3_finalize(v->vm);
    v->vm = nullptr;
    v->has_values = 0;
    lsq_vm_unlink(v);
    return rc;
}

void lsq_close_vms(lsq_db *d, int temp_only) {
    lsq_vm *v = d->vms;
    while (v) {
        // Read before finalizing, because lsq_vm_unlink clears v->next and the walk would end
        // after one statement.
        lsq_vm *next = v->next;
        if (!temp_only || v->temp) lsq_vm_finalize(v);
        v = next;
    }
}

// Releases each record's references and memory. It must run after SQLite has dropped the handle or
// the registrations on it, since SQLite holds the records' addresses as user data.
void lsq_free_funcs(lua_State *L, lsq_db *d) {
    lsq_func *f = d->funcs;
    while (f) {
        lsq_func *next = f->next;
        lsq_unref(L, &f->fn_ref);
        lsq_unref(L, &f->final_ref);
        lsq_unref(L, &f->udata_ref);
        pl_free(f->name);
        if (f->ctx_ref != LUA_NOREF) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, f->ctx_ref);
            lsq_ctx *c = (lsq_ctx *)lua_touserdata(L, -1);
            // A script may have kept the context object beyond the life of the database. A null
            // ctx makes its methods raise an error in lsq_checkctx, before they can use ud_ref,
            // whose registry slot was released above.
            if (c) c->ctx = nullptr;
            lua_pop(L, 1);
            lsq_unref(L, &f->ctx_ref);
        }
        pl_free(f);
        f = next;
    }
    d->funcs = nullptr;
}

// Finalizes the statements, releases callbacks and functions and closes the handle.
// A wrapper of a foreign handle only detaches from it.
int lsq_db_cleanup(lua_State *L, lsq_db *d) {
    if (!d->db) return SQLITE_OK;
    // Statements go first. sqlite3_close_v2 with an open statement would not fail but would keep
    // the connection alive, and with it the file, until that statement is finalized.
    lsq_close_vms(d, 0);
    sqlite3 *h = d->db;
    // Each hook is removed from SQLite before its Lua references are released below. The test on
    // cb_ref limits this to hooks set through this object, so a wrapper does not disturb those
    // that the owner of a foreign handle has installed.
    if (d->cb_ref[CB_BUSY] != LUA_NOREF) sqlite3_busy_handler(h, nullptr, nullptr);
    if (d->cb_ref[CB_PROGRESS] != LUA_NOREF) sqlite3_progress_handler(h, 0, nullptr, nullptr);
    if (d->cb_ref[CB_TRACE] != LUA_NOREF) sqlite3_trace(h, nullptr, nullptr);
    if (d->cb_ref[CB_UPDATE] != LUA_NOREF) sqlite3_update_hook(h, nullptr, nullptr);
    if (d->cb_ref[CB_COMMIT] != LUA_NOREF) sqlite3_commit_hook(h, nullptr, nullptr);
    if (d->cb_ref[CB_ROLLBACK] != LUA_NOREF) sqlite3_rollback_hook(h, nullptr, nullptr);
    for (int i = 0; i < CB_COUNT; i++) {
        lsq_unref(L, &d->cb_ref[i]);
        lsq_unref(L, &d->ud_ref[i]);
    }
    int rc = SQLITE_OK;
    if (d->owned) {
        // close_v2: a backup still using the handle keeps it alive until it finishes.
        rc = sqlite3_close_v2(h);
    } else {
        // The handle lives on: take back what this wrapper registered on it.
        for (lsq_func *f = d->funcs; f; f = f->next) {
            if (!f->name) continue;
            if (f->collation) sqlite3_create_collation(h, f->name, SQLITE_UTF8, nullptr, nullptr);
            else sqlite3_create_function(h, f->name, f->nargs, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // Marks the object closed. The function records are freed after this, when the handle has been
    // closed or, for a wrapper, no longer refers to them.
    d->db = nullptr;
    lsq_free_funcs(L, d);
    return rc;
}

// Finishes the open calls, with the new object on top of the stack. Success returns that object;
// failure returns nil, the SQLite code and a message.
int lsq_push_open_result(lua_State *L, lsq_db *d, int rc) {
    if (rc == SQLITE_OK) return 1;
    lua_pushnil(L);
    lua_pushinteger(L, rc);
    // The message is taken before the handle is closed because it lives in the handle. SQLite
    // usually gives a handle even when opening fails; without one, the general text for the code
    // has to do.
    lua_pushstring(L, d->db ? sqlite3_errmsg(d->db) : sqlite3_errstr(rc));
    if (d->db) sqlite3_close_v2(d->db);
    // With db cleared, the collector later finds the abandoned object closed and does not close
    // the handle a second time.
    d->db = nullptr;
    return 3;
}

int lsq_open(lua_State *L) {
    const char *name = luaL_checkstring(L, 1);
    int flags = (int)luaL_optinteger(L, 2, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    lsq_db *d = lsq_newdb(L);
    int rc = sqlite3_open_v2(name, &d->db, flags, nullptr);
    return lsq_push_open_result(L, d, rc);
}

int lsq_open_memory(lua_State *L) {
    lsq_db *d = lsq_newdb(L);
    int rc = sqlite3_open(":memory:", &d->db);
    return lsq_push_open_result(L, d, rc);
}

// Wraps a handle given as a light userdata, such as one from get_ptr. The handle has to answer a
// sqlite3_exec call with SQLITE_OK before an object is made for it.
int lsq_open_ptr(lua_State *L) {
    luaL_checktype(L, 1, LUA_TLIGHTUSERDATA);
    sqlite3 *h = (sqlite3 *)lua_touserdata(L, 1);
    luaL_argcheck(L, h && sqlite3_exec(h, "", nullptr, nullptr, nullptr) == SQLITE_OK, 1,
                  "not a valid SQLite3 pointer");
    lsq_db *d = lsq_newdb(L);
    d->db = h;
    // Closing or collecting this object then detaches from the handle and leaves it open for its
    // owner.
    d->owned = 0;
    return 1;
}

int lsq_db_isopen(lua_State *L) {
    lua_pushboolean(L, lsq_todb(L, 1)->db != nullptr);
    return 1;
}

int lsq_db_keyop(lua_State *L, int rekey) {
    lsq_db *d = lsq_checkdb(L, 1);
    // The type is tested strictly, so a number is refused instead of being turned into its decimal
    // text and used as a key.
    if (lua_type(L, 2) != LUA_TSTRING) {
        lua_pushliteral(L, "key is not a string");
        return lua_error(L);
    }
    size_t n;
    const char *key = lua_tolstring(L, 2, &n);
    const char *schema = luaL_optstring(L, 3, "main");
    // The key goes with its length and may contain zero bytes. Both calls answer with a SQLite
    // code, which is returned to the script and not raised.
    int rc = rekey ? sqlite3_rekey_v2(d->db, schema, key, (int)n) : sqlite3_key_v2(d->db, schema, key, (int)n);
    lua_pushinteger(L, rc);
    return 1;
}

int lsq_db_key(lua_State *L) { return lsq_db_keyop(L, 0); }
int lsq_db_rekey(lua_State *L) { return lsq_db_keyop(L, 1); }

int lsq_db_last_insert_rowid(lua_State *L) {
    lua_pushinteger(L, (lua_Integer)sqlite3_last_insert_rowid(lsq_checkdb(L, 1)->db));
    return 1;
}

int lsq_db_changes(lua_State *L) {
    lua_pushinteger(L, sqlite3_changes(lsq_checkdb(L, 1)->db));
    return 1;
}

int lsq_db_total_changes(lua_State *L) {
    lua_pushinteger(L, sqlite3_total_changes(lsq_checkdb(L, 1)->db));
    return 1;
}

int lsq_db_errcode(lua_State *L) {
    lua_pushinteger(L, sqlite3_errcode(lsq_checkdb(L, 1)->db));
    return 1;
}

int lsq_db_errmsg(lua_State *L) {
    lua_pushstring(L, sqlite3_errmsg(lsq_checkdb(L, 1)->db));
    return 1;
}

int lsq_db_interrupt(lua_State *L) {
    sqlite3_interrupt(lsq_checkdb(L, 1)->db);
    return 0;
}

int lsq_db_filename(lua_State *L) {
    lsq_db *d = lsq_checkdb(L, 1);
    // SQLite gives null for a schema name it does not know, and lua_pushstring turns that into
    // nil.
    lua_pushstring(L, sqlite3_db_filename(d->db, luaL_optstring(L, 2, "main")));
    return 1;
}

// Hands out the raw handle as a light userdata. This object still owns it and closes it when
// collected, so whoever uses the pointer must keep the object reachable.
int lsq_db_get_ptr(lua_State *L) {
    lua_pushlightuserdata(L, lsq_checkdb(L, 1)->db);
    return 1;
}

int lsq_db_close(lua_State *L) {
    lsq_db *d = lsq_checkdb(L, 1);
    lua_pushinteger(L, lsq_db_cleanup(L, d));
    return 1;
}

// A true argument restricts the call to the temporary statements of row loops; without one, all
// statements of the database are finalized, including those the script prepared itself.
int lsq_db_close_vm(lua_State *L) {
    lsq_db *d = lsq_checkdb(L, 1);
    lsq_close_vms(d, lua_toboolean(L, 2));
    return 0;
}

int lsq_db_gc(lua_State *L) {
    // Does not go through lsq_checkdb, which raises an error for a closed database: being closed
    // is the normal state here after an explicit close.
    lsq_db *d = (lsq_db *)luaL_testudata(L, 1, LSQ_DB_MT);
    if (d && d->db) {
        d->L = L;  // the thread that last used it may be gone
        lsq_db_cleanup(L, d);
    }
    return 0;
}

int lsq_db_tostring(lua_State *L) {
    lsq_db *d = lsq_todb(L, 1);
    if (d->db) lua_pushfstring(L, "sqlite database (%p)", (void *)d->db);
    else lua_pushliteral(L, "sqlite database (closed)");
    return 1;
}

/* ---- exec ---- */

struct lsq_exec_ctx {
    lua_State *L;
    // The names table is made at the first row and left on the stack for the later rows. A
    // statement that yields no rows never builds it.
    int fn, udata, names;  // stack indexes; names 0 until made
};

int lsq_exec_cb(void *arg, int ncols, char **values, char **names) {
    lsq_exec_ctx *e = (lsq_exec_ctx *)arg;
    lua_State *L = e->L;
    // The level to return to after each row. Without restoring it, every row would leave its
    // result on the stack of the one exec call that all rows share.
    int top = lua_gettop(L);
    if (!e->names) {
        lua_createtable(L, ncols, 0);
        for (int i = 0; i < ncols; i++) {
            lua_pushstring(L, names[i]);
            lua_rawseti(L, -2, i + 1);
        }
        e->names = lua_gettop(L);
        // Raises that level above the new names table, so that the reset at the end of this row
        // does not drop it.
        top = e->names;
    }
    // Calls fn(udata, column count, values, names). sqlite3_exec gives every value as text, so
    // numbers arrive as strings, unlike in the statement getters; NULL leaves a gap in the values
    // table.
    lua_pushvalue(L, e->fn);
    lua_pushvalue(L, e->udata);
    lua_pushinteger(L, ncols);
    lua_createtable(L, ncols, 0);
    for (int i = 0; i < ncols; i++) {
        if (values[i]) lua_pushstring(L, values[i]);
        else lua_pushnil(L);
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushvalue(L, e->names);
    // Non-zero stops the statement (sqlite3_exec then returns ABORT).
    int rc = 1;
    // The callback has to return the number 0 to go on. Any other number, nothing at all, a
    // boolean or a Lua error leaves rc non-zero and stops at this row.
    if (lua_pcall(L, 4, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TNUMBER) rc = lua_tonumber(L, -1) != 0;
    lua_settop(L, top);
    return rc;
}

int lsq_db_exec(lua_State *L) {
    lsq_db *d = lsq_checkdb(L, 1);
    const char *sql = luaL_checkstring(L, 2);
    int rc;
    if (lua_isnoneornil(L, 3)) {
        rc = sqlite3_exec(d->db, sql, nullptr, nullptr, nullptr);
    } else {
        luaL_checktype(L, 3, LUA_TFUNCTION);
        // Fixes the stack at four slots, so that index 4 is the user data or nil and the values
        // pushed by lsq_exec_cb lie above it.
        lua_settop(L, 4);
        lsq_exec_ctx e = {L, 3, 4, 0};
        rc = sqlite3_exec(d->db, sql, lsq_exec_cb, &e, nullptr);
    }
    lua_pushinteger(L, rc);
    return 1;
}

/* ---- statements ---- */

lsq_vm *lsq_newvm(lua_State *L, int dbidx, lsq_db *d, sqlite3_stmt *stmt, int temp) {
    lsq_vm *v = (lsq_vm *)lua_newuserdatauv(L, sizeof(lsq_vm), 1);
    memset(v, 0, sizeof *v);
    v->db = d;
    v->vm = stmt;
    // For a null statement, which SQLite returns for text without SQL in it, the column count is
    // 0.
    v->columns = sqlite3_column_count(stmt);
    v->temp = temp;
    // Put at the head of the list. The old head's prev has to point here as well, or unlinking
    // that statement later would overwrite the head and lose this one.
    v->next = d->vms;
    if (d->vms) d->vms->prev = v;
    d->vms = v;
    luaL_setmetatable(L, LSQ_VM_MT);
    // The user value refers to the database object, so the collector cannot take the database
    // while the statement is reachable and v->db keeps pointing at live memory.
    lua_pushvalue(L, dbidx);
    lua_setiuservalue(L, -2, 1);
    return v;
}

// Accepts a finalized statement; isopen, tostring and the row iterator deal with that case
// themselves.
lsq_vm *lsq_tovm(lua_State *L, int idx) {
    lsq_vm *v = (lsq_vm *)luaL_testudata(L, idx, LSQ_VM_MT);
    if (!v) luaL_argerror(L, idx, "bad sqlite virtual machine");
    return v;
}

lsq_vm *lsq_checkvm(lua_State *L, int idx) {
    lsq_vm *v = lsq_tovm(L, idx);
    if (!v->vm) luaL_argerror(L, idx, "attempt to use closed sqlite virtual machine");
    // A step may call SQL functions or hooks, so the database has to know the current thread here
    // as well as in its own methods.
    v->db->L = L;
    return v;
}

void lsq_check_row(lua_State *L, lsq_vm *v) {
    if (!v->has_values) luaL_error(L, "misuse of function");
}

int lsq_check_index(lua_State *L, lsq_vm *v, int argidx) {
    lua_Integer i = luaL_checkinteger(L, argidx);
    // Columns count from 0 as in SQLite. With three columns 0, 1 and 2 pass, and 3 raises "index
    // out of range [0..2]". The tables made by the array getters count from 1.
    if (i < 0 || i >= v->columns) luaL_error(L, "index out of range [0..%d]", v->columns - 1);
    return (int)i;
}

// Prepares the first statement of sql: the statement, or a non-OK code.
int lsq_prepare_stmt(lsq_db *d, const char *sql, size_t len, sqlite3_stmt **out, const char **tail) {
    *out = nullptr;
    return sqlite3_prepare_v2(d->db, sql, (int)len, out, tail);
}

int lsq_db_prepare(lua_State *L) {
    lsq_db *d = lsq_checkdb(L, 1);
    size_t len;
    const char *sql = luaL_checklstring(L, 2, &len);
    sqlite3_stmt *stmt;
    const char *tail = nullptr;
    int rc = lsq_prepare_stmt(d, sql, len, &stmt, &tail);
    if (rc != SQLITE_OK) {
        lua_pushnil(L);
        lua_pushinteger(L, rc);
        return 2;
    }
    lsq_newvm(L, 1, d, stmt, 0);
    // Returns the text after the first statement, so a script can prepare a sequence piece by
    // piece. For "SELECT 1; SELECT 2", 18 bytes long, tail is at offset 9 and the 9 bytes " SELECT
    // 2" come back.
    if (tail) lua_pushlstring(L, tail, len - (size_t)(tail - sql));
    else lua_pushliteral(L, "");
    return 2;
}

int lsq_vm_isopen(lua_State *L) {
    lua_pushboolean(L, lsq_tovm(L, 1)->vm != nullptr);
    return 1;
}

// Steps once and records what may be read afterwards. The step method and the row iterators share
// it, so has_values is kept the same way for both.
int lsq_vm_do_step(lsq_vm *v) {
    int rc = sqlite3_step(v->vm);
    v->has_values = rc == SQLITE_ROW;
    v->columns = sqlite3_data_count(v->vm);
    // sqlite3_data_count is 0 without a row. Going back to the statement's column count keeps name
    // and type lookups working: a three-column query has columns 3 both on a row and after DONE.
    if (!v->has_values) v->columns = sqlite3_column_count(v->vm);
    return rc;
}

int lsq_vm_step(lua_State *L) {
    lua_pushinteger(L, lsq_vm_do_step(lsq_checkvm(L, 1)));
    return 1;
}

int lsq_vm_reset(lua_State *L) {
    lsq_vm *v = lsq_checkvm(L, 1);
    // Resetting discards the current row, so the value getters must refuse until the next step
    // gives a new one. Bound parameters keep their values.
    v->has_values = 0;
    lua_pushinteger(L, sqlite3_reset(v->vm));
    return 1;
}

// Goes through lsq_checkvm, so finalizing twice by hand raises an error, while the collector's
// later visit does nothing.
int lsq_vm_finalize_m(lua_State *L) {
    lua_pushinteger(L, lsq_vm_finalize(lsq_checkvm(L, 1)));
    return 1;
}

int lsq_vm_columns(lua_State *L) {
    lua_pushinteger(L, sqlite3_column_count(lsq_checkvm(L, 1)->vm));
    return 1;
}

// Binds the Lua value at idx to parameter n: the SQLite code.
int lsq_bind_one(lua_State *L, sqlite3_stmt *vm, int n, int idx) {
    switch (lua_type(L, idx)) {
    case LUA_TNONE:
    case LUA_TNIL: return sqlite3_bind_null(vm, n);
    // SQLite has no boolean storage class: true is bound as 1 and false as 0, and they come back
    // as integers.
    case LUA_TBOOLEAN: return sqlite3_bind_int(vm, n, lua_toboolean(L, idx));
    case LUA_TNUMBER:
        // Lua's integer subtype decides the storage class. 3 is bound as an integer and 3.0 as a
        // float.
        if (lua_isinteger(L, idx)) return sqlite3_bind_int64(vm, n, (sqlite3_int64)lua_tointeger(L, idx));
        return sqlite3_bind_double(vm, n, lua_tonumber(L, idx));
    case LUA_TSTRING: {
        size_t len;
        const char *s = lua_tolstring(L, idx, &len);
        // SQLITE_TRANSIENT makes SQLite take its own copy. The Lua string may be collected once
        // this call has returned, long before the statement is stepped.
        return sqlite3_bind_text(vm, n, s, (int)len, SQLITE_TRANSIENT);
    }
    default:
        return luaL_error(L, "index (%d) - invalid data type for bind (%s)", n, lua_typename(L, lua_type(L, idx)));
    }
}

int lsq_check_bind_index(lua_State *L, lsq_vm *v, int argidx) {
    lua_Integer n = luaL_checkinteger(L, argidx);
    int count = sqlite3_bind_parameter_count(v->vm);
    // Parameters count from 1, unlike columns. With two parameters 1 and 2 pass, and 0 or 3 raises
    // an error.
    if (n < 1 || n > count) luaL_error(L, "bind index out of range [1..%d]", count);
    return (int)n;
}

int lsq_vm_bind(lua_State *L) {
    lsq_vm *v = lsq_checkvm(L, 1);
    int n = lsq_check_bind_index(L, v, 2);
    lua_pushinteger(L, lsq_bind_one(L, v->vm, n, 3));
    return 1;
}

// Needed beside bind because a Lua string does not tell text from binary data, and bind stores
// every string as text.
int lsq_vm_bind_blob(lua_State *L) {
    lsq_vm *v = lsq_checkvm(L, 1);
    int n = lsq_check_bind_index(L, v, 2);
    size_t len;
    const char *s = luaL_checklstring(L, 3, &len);
    lua_pushinteger(L, sqlite3_bind_blob(v->vm, n, s, (int)len, SQLITE_TRANSIENT));
    return 1;
}

int lsq_vm_bind_values(lua_State *L) {
    lsq_vm *v = lsq_checkvm(L, 1);
    int top = lua_gettop(L);
    int count = sqlite3_bind_parameter_count(v->vm);
    // The statement itself is argument 1, so top - 1 values were given. An explicit nil counts:
    // for two parameters, (5, nil) is accepted and binds NULL, while (5) is refused as one given
    // of two.
    if (top - 1 != count)
        return luaL_error(L, "incorrect number of parameters to bind (%d given, %d to bind)", top - 1, count);
    for (int n = 1; n <= count; n++) {
        int rc = lsq_bind_one(L, v->vm, n, n + 1);
        // Stops at the first failure and returns its code. The parameters before it keep the
        // values they have just been given.
        if (rc != SQLITE_OK) {
            lua_pushinteger(L, rc);
            return 1;
        }
    }
    lua_pushinteger(L, SQLITE_OK);
    return 1;
}

int lsq_vm_bind_names(lua_State *L) {
    lsq_vm *v = lsq_checkvm(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    int count = sqlite3_bind_parameter_count(v->vm);
    for (int n = 1; n <= count; n++) {
        const char *name = sqlite3_bind_parameter_name(v->vm, n);
        // Skips the prefix character, so ":id" and "$id" both read field id of the table.
        // Parameters of other forms are looked up by their position. A missing entry reads as nil
        // and is bound as NULL.
        if (name && (name[0] == ':' || name[0] == '$')) lua_getfield(L, 2, name + 1);
        else lua_geti(L, 2, n);
        // The value is on top of the stack, hence index -1. It can be popped straight after
        // because SQLite has copied any string.
        int rc = lsq_bind_one(L, v->vm, n, -1);
        lua_pop(L, 1);
        if (rc != SQLITE_OK) {
            lua_pushinteger(L, rc);
            return 1;
        }
    }
    lua_pushinteger(L, SQLITE_OK);
    return 1;
}

int lsq_vm_bind_parameter_count(lua_State *L) {
    lua_pushinteger(L, sqlite3_bind_parameter_count(lsq_checkvm(L, 1)->vm));
    return 1;
}

int lsq_vm_bind_parameter_name(lua_State *L) {
    lsq_vm *v = lsq_checkvm(L, 1);
    int n = lsq_check_bind_index(L, v, 2);
    const char *name = sqlite3_bind_parameter_name(v->vm, n);
    if (name) lua_pushstring(L, name);
    else lua_pushnil(L);
    return 1;
}

int lsq_vm_get_value(lua_State *L) {
    lsq_vm *v = lsq_checkvm(L, 1);
    lsq_check_row(L, v);
    lsq_push_column(L, v->vm, lsq_check_index(L, v, 2));
    return 1;
}

int lsq_vm_get_name(lua_State *L) {
    lsq_vm *v = lsq_checkvm(L, 1);
    lua_pushstring(L, sqlite3_column_name(v->vm, lsq_check_index(L, v, 2)));
    return 1;
}

// The type is the one written in the table definition. A result column that is an expression has
// none, and gives nil.
void lsq_push_decltype(lua_State *L, sqlite3_stmt *vm, int i) {
    const char *t = sqlite3_column_decltype(vm, i);
    if (t) lua_pushstring(L, t);
    else lua_pushnil(L);
}

int lsq_vm_get_type(lua_State *L) {
    lsq_vm *v = lsq_checkvm(L, 1);
    lsq_push_decltype(L, v->vm, lsq_check_index(L, v, 2));
    return 1;
}

enum { GET_VALUES, GET_NAMES, GET_TYPES };

// The one place that tells values, names and types apart. The three getters that call it differ
// just in how they return the items: as an array, as several results, or as a table keyed by
// column name.
void lsq_push_item(lua_State *L, lsq_vm *v, int what, int i) {
    if (what == GET_VALUES) lsq_push_column(L, v->vm, i);
    else if (what == GET_NAMES) lua_pushstring(L, sqlite3_column_name(v->vm, i));
    else lsq_push_decltype(L, v->vm, i);
}

int lsq_vm_get_array(lua_State *L, int what) {
    lsq_vm *v = lsq_checkvm(L, 1);
    // Values need a current row, but names and types belong to the prepared statement and can be
    // asked for before the first step.
    if (what == GET_VALUES) lsq_check_row(L, v);
    int n = sqlite3_column_count(v->vm);
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; i++) {
        lsq_push_item(L, v, what, i);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int lsq_vm_get_multi(lua_State *L, int what) {
    lsq_vm *v = lsq_checkvm(L, 1);
    if (what == GET_VALUES) lsq_check_row(L, v);
    int n = sqlite3_column_count(v->vm);
    // Lua guarantees a C function 20 free stack slots. A wide row may need more, and pushing
    // without this check would run past the stack.
    luaL_checkstack(L, n, "too many columns");
    for (int i = 0; i < n; i++) lsq_push_item(L, v, what, i);
    return n;
}

int lsq_vm_get_named(lua_State *L, int what) {
    lsq_vm *v = lsq_checkvm(L, 1);
    if (what == GET_VALUES) lsq_check_row(L, v);
    int n = sqlite3_column_count(v->vm);
    lua_createtable(L, 0, n);
    for (int i = 0; i < n; i++) {
        // Column names are the keys, so of two columns with the same name the later one wins:
        // SELECT 1 AS a, 2 AS a gives {a = 2}. A NULL value leaves its field absent.
        lua_pushstring(L, sqlite3_column_name(v->vm, i));
        lsq_push_item(L, v, what, i);
        lua_rawset(L, -3);
    }
    return 1;
}

int lsq_vm_get_values(lua_State *L) { return lsq_vm_get_array(L, GET_VALUES); }
int lsq_vm_get_names(lua_State *L) { return lsq_vm_get_array(L, GET_NAMES); }
int lsq_vm_get_types(lua_State *L) { return lsq_vm_get_array(L, GET_TYPES); }
int lsq_vm_get_uvalues(lua_State *L) { return lsq_vm_get_multi(L, GET_VALUES); }
int lsq_vm_get_unames(lua_State *L) { return lsq_vm_get_multi(L, GET_NAMES); }
int lsq_vm_get_utypes(lua_State *L) { return lsq_vm_get_multi(L, GET_TYPES); }
int lsq_vm_get_named_values(lua_State *L) { return lsq_vm_get_named(L, GET_VALUES); }
int lsq_vm_get_named_types(lua_State *L) { return lsq_vm_get_named(L, GET_TYPES); }

int lsq_vm_last_insert_rowid(lua_State *L) {
    lsq_vm *v = lsq_checkvm(L, 1);
    lua_pushinteger(L, (lua_Integer)sqlite3_last_insert_rowid(v->db->db));
    return 1;
}

int lsq_vm_gc(lua_State *L) {
    lsq_vm *v = (lsq_vm *)luaL_testudata(L, 1, LSQ_VM_MT);
    if (v && v->vm) lsq_vm_finalize(v);
    return 0;
}

// A to-be-closed statement of a row loop left early: finalized when temporary.
int lsq_vm_close(lua_State *L) {
    lsq_vm *v = (lsq_vm *)luaL_testudata(L, 1, LSQ_VM_MT);
    if (v && v->vm && v->temp) lsq_vm_finalize(v);
    return 0;
}

int lsq_vm_tostring(lua_State *L) {
    lsq_vm *v = lsq_tovm(L, 1);
    if (v->vm) lua_pushfstring(L, "sqlite virtual machine (%p)", (void *)v->vm);
    else lua_pushliteral(L, "sqlite virtual machine (closed)");
    return 1;
}

/* ---- row iterators ---- */

enum { ROWS_ARRAY, ROWS_NAMED, ROWS_MULTI };

// The iterator step: the state argument is the statement.
int lsq_rows_iter(lua_State *L, int kind) {
    lsq_vm *v = lsq_tovm(L, 1);
    // A statement finalized between two rounds, for example inside the loop body, ends the loop
    // quietly instead of raising an error.
    if (!v->vm) return 0;
    v->db->L = L;
    int rc = lsq_vm_do_step(v);
    if (rc == SQLITE_ROW) {
        int n = sqlite3_data_count(v->vm);
        if (kind == ROWS_MULTI) {
            luaL_checkstack(L, n, "too many columns");
            for (int i = 0; i < n; i++) lsq_push_column(L, v->vm, i);
            return n;
        }
        lua_createtable(L, kind == ROWS_ARRAY ? n : 0, kind == ROWS_NAMED ? n : 0);
        for (int i = 0; i < n; i++) {
            if (kind == ROWS_NAMED) {
                lua_pushstring(L, sqlite3_column_name(v->vm, i));
                lsq_push_column(L, v->vm, i);
                lua_rawset(L, -3);
            } else {
                lsq_push_column(L, v->vm, i);
                lua_rawseti(L, -2, i + 1);
            }
        }
        return 1;
    }
    // Taken now because finalizing the statement clears v->db, and the message of a failed step is
    // still wanted from the handle below.
    sqlite3 *h = v->db->db;
    // Reached at the end of the rows and on an error. A temporary statement is done for; one the
    // script prepared is reset, so that it can be run again with the same bindings.
    if (v->temp) lsq_vm_finalize(v);
    else sqlite3_reset(v->vm);
    if (rc == SQLITE_DONE) return 0;
    return luaL_error(L, "%s", sqlite3_errmsg(h));
}

int lsq_iter_rows(lua_State *L) { return lsq_rows_iter(L, ROWS_ARRAY); }
int lsq_iter_nrows(lua_State *L) { return lsq_rows_iter(L, ROWS_NAMED); }
int lsq_iter_urows(lua_State *L) { return lsq_rows_iter(L, ROWS_MULTI); }

// Indexed by ROWS_ARRAY, ROWS_NAMED and ROWS_MULTI, so the order must follow that enum.
const lua_CFunction k_iters[] = {lsq_iter_rows, lsq_iter_nrows, lsq_iter_urows};

// db:rows/nrows/urows: a temporary statement as state and closing value.
int lsq_db_rows_kind(lua_State *L, int kind) {
    lsq_db *d = lsq_checkdb(L, 1);
    size_t len;
    const char *sql = luaL_checklstring(L, 2, &len);
    sqlite3_stmt *stmt;
    const char *tail;
    if (lsq_prepare_stmt(d, sql, len, &stmt, &tail) != SQLITE_OK)
        return luaL_error(L, "%s", sqlite3_errmsg(d->db));
    // Text with nothing to run prepares without an error but gives no statement, which would leave
    // nothing to iterate over.
    if (!stmt) return luaL_error(L, "%s", "empty statement");
    lua_pushcfunction(L, k_iters[kind]);
    lsq_newvm(L, 1, d, stmt, 1);
    // The four results are what a generic for takes: iterator, state, first control value and
    // closing value. Giving the statement as closing value makes Lua call lsq_vm_close when the
    // loop is left by break or an error.
    lua_pushnil(L);
    lua_pushvalue(L, -2);
    return 4;
}

int lsq_db_rows(lua_State *L) { return lsq_db_rows_kind(L, ROWS_ARRAY); }
int lsq_db_nrows(lua_State *L) { return lsq_db_rows_kind(L, ROWS_NAMED); }
int lsq_db_urows(lua_State *L) { return lsq_db_rows_kind(L, ROWS_MULTI); }

int lsq_vm_rows_kind(lua_State *L, int kind) {
    // Returns no closing value, because the statement belongs to the script and outlives the loop.
    // It is not reset here either, so the iteration goes on from wherever the statement stands.
    lsq_checkvm(L, 1);
    lua_pushcfunction(L, k_iters[kind]);
    lua_pushvalue(L, 1);
    return 2;
}

int lsq_vm_rows(lua_State *L) { return lsq_vm_rows_kind(L, ROWS_ARRAY); }
int lsq_vm_nrows(lua_State *L) { return lsq_vm_rows_kind(L, ROWS_NAMED); }
int lsq_vm_urows(lua_State *L) { return lsq_vm_rows_kind(L, ROWS_MULTI); }

/* ---- SQL functions and their contexts ---- */

lsq_ctx *lsq_checkctx(lua_State *L, int idx) {
    lsq_ctx *c = (lsq_ctx *)luaL_checkudata(L, idx, LSQ_CTX_MT);
    // The context is valid just while SQLite is inside the call. A script that stored the object
    // and uses it later gets an error instead of reaching a context that no longer exists.
    if (!c->ctx) luaL_error(L, "invalid sqlite context");
    return c;
}

lsq_func *lsq_ctx_func(lsq_ctx *c) { return (lsq_func *)sqlite3_user_data(c->ctx); }

lsq_ctx *lsq_check_aggctx(lua_State *L, int idx) {
    lsq_ctx *c = lsq_checkctx(L, idx);
    if (!lsq_ctx_func(c)->aggregate) luaL_error(L, "attempt to call aggregate method from scalar function");
    return c;
}

// The aggregate's own slot: a registry reference to its data (0: none yet).
int *lsq_agg_slot(lsq_ctx *c) { return (int *)sqlite3_aggregate_context(c->ctx, sizeof(int)); }

int lsq_ctx_user_data(lua_State *L) {
    lsq_ctx *c = lsq_checkctx(L, 1);
    lsq_push_ref(L, c->ud_ref);
    return 1;
}

int lsq_ctx_get_aggregate_data(lua_State *L) {
    lsq_ctx *c = lsq_check_aggctx(L, 1);
    // SQLite gives each group its own zeroed memory at the first request, so a GROUP BY with three
    // groups has three separate slots although the script sees one context object.
    int *slot = lsq_agg_slot(c);
    if (slot && *slot > 0) lua_rawgeti(L, LUA_REGISTRYINDEX, *slot);
    else lua_pushnil(L);
    return 1;
}

int lsq_ctx_set_aggregate_data(lua_State *L) {
    lsq_ctx *c = lsq_check_aggctx(L, 1);
    // A missing value becomes nil here, and the value is left on top of the stack, where luaL_ref
    // takes it from.
    lua_settop(L, 2);
    int *slot = lsq_agg_slot(c);
    if (!slot) return luaL_error(L, "out of memory");
    // Releases the previous value first; otherwise each row of a running total would leave one
    // registry entry behind.
    if (*slot > 0) luaL_unref(L, LUA_REGISTRYINDEX, *slot);
    *slot = luaL_ref(L, LUA_REGISTRYINDEX);
    // luaL_ref gives the negative LUA_REFNIL for nil. Storing 0 keeps the rule that a positive
    // slot holds data and 0 means none.
    if (*slot < 0) *slot = 0;
    return 0;
}

int lsq_ctx_aggregate_count(lua_State *L) {
    lsq_ctx *c = lsq_check_aggctx(L, 1);
    lua_pushinteger(L, sqlite3_aggregate_count(c->ctx));
    return 1;
}

// Sets the SQL result from the Lua type, with the same mapping as lsq_bind_one. An unsupported
// type raises a Lua error, which the protected call in lsq_call_func turns into the SQL error of
// the statement.
int lsq_ctx_result(lua_State *L) {
    lsq_ctx *c = lsq_checkctx(L, 1);
    switch (lua_type(L, 2)) {
    case LUA_TNONE:
    case LUA_TNIL: sqlite3_result_null(c->ctx); break;
    case LUA_TBOOLEAN: sqlite3_result_int(c->ctx, lua_toboolean(L, 2)); break;
    case LUA_TNUMBER:
        if (lua_isinteger(L, 2)) sqlite3_result_int64(c->ctx, (sqlite3_int64)lua_tointeger(L, 2));
        else sqlite3_result_double(c->ctx, lua_tonumber(L, 2));
        break;
    case LUA_TSTRING: {
        size_t n;
        const char *s = lua_tolstring(L, 2, &n);
        sqlite3_result_text(c->ctx, s, (int)n, SQLITE_TRANSIENT);
        break;
    }
    default: return luaL_error(L, "invalid result type %s", luaL_typename(L, 2));
    }
    return 0;
}

int lsq_ctx_result_null(lua_State *L) {
    sqlite3_result_null(lsq_checkctx(L, 1)->ctx);
    return 0;
}

int lsq_ctx_result_number(lua_State *L) {
    lsq_ctx *c = lsq_checkctx(L, 1);
    // Gives a float even for a Lua integer; result_int is the one that keeps integers exact.
    sqlite3_result_double(c->ctx, luaL_checknumber(L, 2));
    return 0;
}

int lsq_ctx_result_int(lua_State *L) {
    lsq_ctx *c = lsq_checkctx(L, 1);
    sqlite3_result_int64(c->ctx, (sqlite3_int64)luaL_checkinteger(L, 2));
    return 0;
}

int lsq_ctx_result_text(lua_State *L) {
    lsq_ctx *c = lsq_checkctx(L, 1);
    size_t n;
    const char *s = luaL_checklstring(L, 2, &n);
    sqlite3_result_text(c->ctx, s, (int)n, SQLITE_TRANSIENT);
    return 0;
}

int lsq_ctx_result_blob(lua_State *L) {
    lsq_ctx *c = lsq_checkctx(L, 1);
    size_t n;
    const char *s = luaL_checklstring(L, 2, &n);
    sqlite3_result_blob(c->ctx, s, (int)n, SQLITE_TRANSIENT);
    return 0;
}

int lsq_ctx_result_error(lua_State *L) {
    lsq_ctx *c = lsq_checkctx(L, 1);
    size_t n;
    const char *s = luaL_checklstring(L, 2, &n);
    sqlite3_result_error(c->ctx, s, (int)n);
    return 0;
}

int lsq_ctx_tostring(lua_State *L) {
    lsq_ctx *c = (lsq_ctx *)luaL_checkudata(L, 1, LSQ_CTX_MT);
    if (c->ctx) lua_pushfstring(L, "sqlite function context (%p)", (void *)c->ctx);
    else lua_pushliteral(L, "sqlite function context (closed)");
    return 1;
}

// Calls fn_ref (or final_ref) with the context and the SQL arguments; a Lua error
// becomes the SQL error of the call.
void lsq_call_func(sqlite3_context *ctx, int argc, sqlite3_value **argv, int final) {
    lsq_func *f = (lsq_func *)sqlite3_user_data(ctx);
    // The function runs on the thread that made the current database or statement call, not on the
    // one that registered it.
    lua_State *L = f->db->L;
    int top = lua_gettop(L);
    // Room for the function, the context object and the arguments, with two slots to spare. When
    // the stack cannot grow, the statement fails with an out of memory error.
    if (!lua_checkstack(L, argc + 4)) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, final ? f->final_ref : f->fn_ref);
    lua_rawgeti(L, LUA_REGISTRYINDEX, f->ctx_ref);
    lsq_ctx *c = (lsq_ctx *)lua_touserdata(L, -1);
    sqlite3_context *saved = c->ctx;  // a nested call of the same function
    // Opens the context object for this call. If the function runs a query that calls it again,
    // the inner call points the object at its own context, and restoring saved at the end gives
    // the outer call its context back. For the outermost call saved is null.
    c->ctx = ctx;
    for (int i = 0; i < argc; i++) lsq_push_value(L, argv[i]);
    if (lua_pcall(L, argc + 1, 0, 0) != LUA_OK) {
        size_t n;
        const char *m = lua_tolstring(L, -1, &n);
        // The message is null when the error value is neither a string nor a number, for example a
        // table, so a fixed text stands in.
        if (m) sqlite3_result_error(ctx, m, (int)n);
        else sqlite3_result_error(ctx, "error in SQL function", -1);
    }
    if (final) {
        // Size 0 asks for the slot without allocating one: an aggregate over no rows has none, and
        // the pointer is null. Releasing the data here works for failed final functions too, since
        // the protected call has returned by now.
        int *slot = (int *)sqlite3_aggregate_context(ctx, 0);
        if (slot && *slot > 0) luaL_unref(L, LUA_REGISTRYINDEX, *slot);
        if (slot) *slot = 0;
    }
    c->ctx = saved;
    lua_settop(L, top);
}

void lsq_func_cb(sqlite3_context *ctx, int argc, sqlite3_value **argv) { lsq_call_func(ctx, argc, argv, 0); }
void lsq_final_cb(sqlite3_context *ctx) { lsq_call_func(ctx, 0, nullptr, 1); }

// Makes a record and puts it on the database's list at once, so that whatever fails afterwards,
// lsq_db_cleanup still releases it. Returns null when memory runs out, with nothing left behind.
lsq_func *lsq_alloc_func(lsq_db *d, const char *name) {
    lsq_func *f = (lsq_func *)pl_zalloc(sizeof(lsq_func));
    if (!f) return nullptr;
    f->name = pl_strdup(name);
    if (!f->name) {
        pl_free(f);
        return nullptr;
    }
    f->db = d;
    // Zeroed memory would read as reference 0, so the four fields get the explicit empty mark.
    f->fn_ref = f->final_ref = f->udata_ref = f->ctx_ref = LUA_NOREF;
    f->next = d->funcs;
    d->funcs = f;
    return f;
}

int lsq_db_register_function(lua_State *L, int aggregate) {
    lsq_db *d = lsq_checkdb(L, 1);
    const char *name = luaL_checkstring(L, 2);
    int nargs = (int)luaL_checkinteger(L, 3);
    luaL_checktype(L, 4, LUA_TFUNCTION);
    if (aggregate) luaL_checktype(L, 5, LUA_TFUNCTION);
    int udidx = aggregate ? 6 : 5;
    // Cuts off extra arguments and fills in nil for missing user data, so index udidx exists and
    // the pushes below land above the arguments.
    lua_settop(L, udidx);
    lsq_func *f = lsq_alloc_func(d, name);
    if (!f) return luaL_error(L, "out of memory");
    f->aggregate = aggregate;
    f->nargs = nargs;
    lsq_ctx *c = (lsq_ctx *)lua_newuserdatauv(L, sizeof(lsq_ctx), 0);
    c->ctx = nullptr;
    c->ud_ref = LUA_NOREF;
    luaL_setmetatable(L, LSQ_CTX_MT);
    // The registry reference keeps the context object alive between calls, when no script holds
    // it.
    f->ctx_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, 4);
    f->fn_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    if (aggregate) {
        lua_pushvalue(L, 5);
        f->final_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_pushvalue(L, udidx);
    f->udata_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    // Shares the number without owning it: lsq_free_funcs releases the reference through the
    // record and disables this object in the same pass.
    c->ud_ref = f->udata_ref;
    int rc;
    if (aggregate)
        rc = sqlite3_create_function(d->db, name, nargs, SQLITE_UTF8, f, nullptr, lsq_func_cb, lsq_final_cb);
    else
        rc = sqlite3_create_function(d->db, name, nargs, SQLITE_UTF8, f, lsq_func_cb, nullptr, nullptr);
    // A refusal by SQLite, such as for an argument count out of range, is reported as false. The
    // record then stays on the list until the database is closed.
    lua_pushboolean(L, rc == SQLITE_OK);
    return 1;
}

int lsq_db_create_function(lua_State *L) { return lsq_db_register_function(L, 0); }
int lsq_db_create_aggregate(lua_State *L) { return lsq_db_register_function(L, 1); }

int lsq_collation_cb(void *arg, int la, const void *a, int lb, const void *b) {
    lsq_func *f = (lsq_func *)arg;
    lua_State *L = f->db->L;
    int top = lua_gettop(L);
    // Strings compare as equal when the Lua function fails, returns something that is not a
    // number, or cannot be called for lack of stack. SQLite offers a collation no way to report an
    // error.
    int r = 0;
    if (lua_checkstack(L, 4)) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, f->fn_ref);
        lua_pushlstring(L, (const char *)a, (size_t)la);
        lua_pushlstring(L, (const char *)b, (size_t)lb);
        if (lua_pcall(L, 2, 1, 0) == LUA_OK) {
            lua_Number n = lua_tonumber(L, -1);
            // Reduced to the sign, so that a fraction counts: a plain conversion to int would turn
            // 0.5 into 0 and call the strings equal.
            r = n < 0 ? -1 : n > 0 ? 1 : 0;
        }
    }
    lua_settop(L, top);
    return r;
}

int lsq_db_create_collation(lua_State *L) {
    lsq_db *d = lsq_checkdb(L, 1);
    const char *name = luaL_checkstring(L, 2);
    int t = lua_type(L, 3);
    // LUA_TNONE is -1 and LUA_TNIL is 0, so a missing argument and nil both pass this test and
    // remove the collation below.
    if (t != LUA_TFUNCTION && t > LUA_TNIL) return luaL_error(L, "create_collation: function or nil expected");
    if (t != LUA_TFUNCTION) {
        sqlite3_create_collation(d->db, name, SQLITE_UTF8, nullptr, nullptr);
        return 0;
    }
    lsq_func *f = lsq_alloc_func(d, name);
    if (!f) return luaL_error(L, "create_collation: could not allocate callback");
    f->collation = 1;
    lua_pushvalue(L, 3);
    f->fn_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    sqlite3_create_collation(d->db, name, SQLITE_UTF8, f, lsq_collation_cb);
    return 0;
}

// Extensions load through the C interface only: the SQL function load_extension()
// stays off, so SQL text cannot load libraries.
int lsq_db_load_extension(lua_State *L) {
    lsq_db *d = lsq_checkdb(L, 1);
    const char *name = luaL_optstring(L, 2, nullptr);
    const char *entry = luaL_optstring(L, 3, nullptr);
    int rc = SQLITE_OK;
    char *err = nullptr;
    // Without a name nothing is loaded and the call answers true.
    if (name) {
        sqlite3_db_config(d->db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
        rc = sqlite3_load_extension(d->db, name, entry, &err);
        sqlite3_db_config(d->db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    }
    if (rc == SQLITE_OK) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushboolean(L, 0);
    lua_pushstring(L, err ? err : sqlite3_errstr(rc));
    // The message was allocated by SQLite and has to go back to its allocator. Lua has its own
    // copy by now, and a null pointer is accepted.
    sqlite3_free(err);
    return 2;
}

/* ---- hooks and handlers ---- */

// Pushes the stored callback and its user data; 0 when the callback is gone.
int lsq_push_cb(lsq_db *d, int which) {
    lua_State *L = d->L;
    // The 8 slots cover the largest case, the update hook: function, user data and four values
    // make 6. Returning 0 leaves the stack as it was, so callers can return at once.
    if (d->cb_ref[which] == LUA_NOREF || !lua_checkstack(L, 8)) return 0;
    lua_rawgeti(L, LUA_REGISTRYINDEX, d->cb_ref[which]);
    lsq_push_ref(L, d->ud_ref[which]);
    return 1;
}

// Replaces the callback `which` by the function at fidx (nil removes it): 1 when set.
int lsq_set_cb(lua_State *L, lsq_db *d, int which, int fidx, int udidx) {
    // The old callback is released first in every case, so setting a new one does not leak the
    // old.
    lsq_unref(L, &d->cb_ref[which]);
    lsq_unref(L, &d->ud_ref[which]);
    // Any value that is not a function removes the callback. The caller acts on the result and
    // takes the hook off the handle as well, so SQLite does not keep calling into an empty slot.
    if (!lua_isfunction(L, fidx)) return 0;
    lua_pushvalue(L, fidx);
    d->cb_ref[which] = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, udidx);
    d->ud_ref[which] = luaL_ref(L, LUA_REGISTRYINDEX);
    return 1;
}

// Calls the pushed callback with nargs further values; its first result as a flag
// (a failed call counts as `on_error`).
int lsq_call_flag(lua_State *L, int top, int nargs, int on_error) {
    int r = on_error;
    // The extra argument is the user data that lsq_push_cb pushed. The result is read before the
    // stack is cut back to top, which also drops an error message.
    if (lua_pcall(L, nargs + 1, 1, 0) == LUA_OK) r = lsq_truth(L, -1);
    lua_settop(L, top);
    return r;
}

void lsq_trace_cb(void *arg, const char *sql) {
    lsq_db *d = (lsq_db *)arg;
    lua_State *L = d->L;
    int top = lua_gettop(L);
    if (!lsq_push_cb(d, CB_TRACE)) return;
    lua_pushstring(L, sql);
    // The outcome is ignored: tracing has no way to influence the statement, and an error message
    // is removed with the rest of the stack.
    lua_pcall(L, 2, 0, 0);
    lua_settop(L, top);
}

int lsq_progress_cb(void *arg) {
    lsq_db *d = (lsq_db *)arg;
    int top = lua_gettop(d->L);
    if (!lsq_push_cb(d, CB_PROGRESS)) return 0;
    // Non-zero interrupts the running statement. A handler that fails counts as 1, so an error in
    // it stops the work instead of being repeated every few steps.
    return lsq_call_flag(d->L, top, 0, 1);
}

int lsq_busy_cb(void *arg, int tries) {
    lsq_db *d = (lsq_db *)arg;
    int top = lua_gettop(d->L);
    if (!lsq_push_cb(d, CB_BUSY)) return 0;
    lua_pushinteger(d->L, tries);
    // Non-zero asks SQLite to try the lock again. A failing handler counts as 0, so the statement
    // ends with BUSY and cannot retry forever; tries tells how often the handler has been called
    // for this lock.
    return lsq_call_flag(d->L, top, 1, 0);
}

void lsq_update_cb(void *arg, int op, const char *dbname, const char *table, sqlite3_int64 rowid) {
    lsq_db *d = (lsq_db *)arg;
    lua_State *L = d->L;
    int top = lua_gettop(L);
    if (!lsq_push_cb(d, CB_UPDATE)) return;
    lua_pushinteger(L, op);
    lua_pushstring(L, dbname);
    lua_pushstring(L, table);
    lua_pushinteger(L, (lua_Integer)rowid);
    lua_pcall(L, 5, 0, 0);
    lua_settop(L, top);
}

int lsq_commit_cb(void *arg) {
    lsq_db *d = (lsq_db *)arg;
    int top = lua_gettop(d->L);
    if (!lsq_push_cb(d, CB_COMMIT)) return 0;
    // Non-zero turns the commit into a rollback. An error in the hook counts as 1, so a check that
    // could not finish does not let the transaction through.
    return lsq_call_flag(d->L, top, 0, 1);
}

void lsq_rollback_cb(void *arg) {
    lsq_db *d = (lsq_db *)arg;
    int top = lua_gettop(d->L);
    if (!lsq_push_cb(d, CB_ROLLBACK)) return;
    lua_pcall(d->L, 1, 0, 0);
    lua_settop(d->L, top);
}

int lsq_db_trace(lua_State *L) {
    lsq_db *d = lsq_checkdb(L, 1);
    if (lsq_set_cb(L, d, CB_TRACE, 2, 3)) sqlite3_trace(d->db, lsq_trace_cb, d);
    else sqlite3_trace(d->db, nullptr, nullptr);
    return 0;
}

int lsq_db_progress_handler(lua_State *L) {
    lsq_db *d = lsq_checkdb(L, 1);
    int n = (int)luaL_optinteger(L, 2, 0);
    // n is the approximate number of virtual machine instructions between calls. It defaults to 0,
    // and SQLite disables the handler for values below 1.
    if (lsq_set_cb(L, d, CB_PROGRESS, 3, 4)) sqlite3_progress_handler(d->db, n, lsq_progress_cb, d);
    else sqlite3_progress_handler(d->db, 0, nullptr, nullptr);
    return 0;
}

int lsq_db_busy_handler(lua_State *L) {
    lsq_db *d = lsq_checkdb(L, 1);
    if (lsq_set_cb(L, d, CB_BUSY, 2, 3)) sqlite3_busy_handler(d->db, lsq_busy_cb, d);
    else sqlite3_busy_handler(d->db, nullptr, nullptr);
    return 0;
}

int lsq_db_busy_timeout(lua_State *L) {
    lsq_db *d = lsq_checkdb(L, 1);
    int ms = (int)luaL_checkinteger(L, 2);
    // A timeout replaces any busy handler.
    lsq_unref(L, &d->cb_ref[CB_BUSY]);
    // SQLite has room for one busy handler and fills it with its own. With the references gone,
    // the cleanup at close also knows that no handler of this object is installed.
    lsq_unref(L, &d->ud_ref[CB_BUSY]);
    lua_pushinteger(L, sqlite3_busy_timeout(d->db, ms));
    return 1;
}

int lsq_db_update_hook(lua_State *L) {
    lsq_db *d = lsq_checkdb(L, 1);
    if (lsq_set_cb(L, d, CB_UPDATE, 2, 3)) sqlite3_update_hook(d->db, lsq_update_cb, d);
    else sqlite3_update_hook(d->db, nullptr, nullptr);
    return 0;
}

int lsq_db_commit_hook(lua_State *L) {
    lsq_db *d = lsq_checkdb(L, 1);
    if (lsq_set_cb(L, d, CB_COMMIT, 2, 3)) sqlite3_commit_hook(d->db, lsq_commit_cb, d);
    else sqlite3_commit_hook(d->db, nullptr, nullptr);
    return 0;
}

int lsq_db_rollback_hook(lua_State *L) {
    lsq_db *d = lsq_checkdb(L, 1);
    if (lsq_set_cb(L, d, CB_ROLLBACK, 2, 3)) sqlite3_rollback_hook(d->db, lsq_rollback_cb, d);
    else sqlite3_rollback_hook(d->db, nullptr, nullptr);
    return 0;
}

/* ---- backups ---- */

lsq_backup *lsq_checkbu(lua_State *L, int idx) {
    lsq_backup *b = (lsq_backup *)luaL_testudata(L, idx, LSQ_BU_MT);
    if (!b) luaL_error(L, "bad argument %d (%s expected, got nil)", idx, "sqlite database backup");
    if (!b->bu) luaL_error(L, "attempt to use closed sqlite database backup");
    return b;
}

// Whether a schema of the handle has the cipher attached (keyed): SQLCipher answers
// its cipher_provider pragma only then. The name is quoted as an identifier.
int lsq_has_codec(sqlite3 *h, const char *schema) {
    // The %w format doubles any double quote in the name, so a schema called a"b becomes "a""b"
    // and remains one identifier.
    char *sql = sqlite3_mprintf("PRAGMA \"%w\".cipher_provider", schema);
    if (!sql) return 0;
    sqlite3_stmt *st = nullptr;
    int keyed = 0;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK && st) keyed = sqlite3_step(st) == SQLITE_ROW;
    // Accepts null, so the path where preparing failed needs no branch of its own.
    sqlite3_finalize(st);
    sqlite3_free(sql);
    return keyed;
}

int lsq_backup_init(lua_State *L) {
    lsq_db *t = lsq_checkdb(L, 1);
    const char *tname = luaL_checkstring(L, 2);
    lsq_db *s = lsq_checkdb(L, 3);
    const char *sname = luaL_checkstring(L, 4);
    // SQLCipher cannot copy plain pages into an encrypted database (it reads past its
    // page buffers): refused like any backup SQLite refuses.
    if (lsq_has_codec(t->db, tname) && !lsq_has_codec(s->db, sname)) return 0;
    sqlite3_backup *bu = sqlite3_backup_init(t->db, tname, s->db, sname);
    if (!bu) return 0;
    lsq_backup *b = (lsq_backup *)lua_newuserdatauv(L, sizeof(lsq_backup), 2);
    b->bu = bu;
    luaL_setmetatable(L, LSQ_BU_MT);
    // Both databases stay alive while the backup exists.
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, -2, 1);
    lua_pushvalue(L, 3);
    lua_setiuservalue(L, -2, 2);
    return 1;
}

int lsq_bu_step(lua_State *L) {
    lsq_backup *b = lsq_checkbu(L, 1);
    // Copies the given number of pages. The default of -1 copies all that remain in one step.
    lua_pushinteger(L, sqlite3_backup_step(b->bu, (int)luaL_optinteger(L, 2, -1)));
    return 1;
}

int lsq_bu_remaining(lua_State *L) {
    lua_pushinteger(L, sqlite3_backup_remaining(lsq_checkbu(L, 1)->bu));
    return 1;
}

int lsq_bu_pagecount(lua_State *L) {
    lua_pushinteger(L, sqlite3_backup_pagecount(lsq_checkbu(L, 1)->bu));
    return 1;
}

int lsq_bu_finish(lua_State *L) {
    lsq_backup *b = lsq_checkbu(L, 1);
    int rc = sqlite3_backup_finish(b->bu);
    // Finishing frees the SQLite object, so the pointer is cleared to make later calls raise an
    // error and to keep the collector from finishing it again.
    b->bu = nullptr;
    lua_pushinteger(L, rc);
    return 1;
}

int lsq_bu_gc(lua_State *L) {
    lsq_backup *b = (lsq_backup *)luaL_testudata(L, 1, LSQ_BU_MT);
    // Finishes a backup the script abandoned. Until then SQLite keeps both connections tied up in
    // it.
    if (b && b->bu) sqlite3_backup_finish(b->bu);
    if (b) b->bu = nullptr;
    return 0;
}

/* ---- module ---- */

int lsq_lversion(lua_State *L) {
    lua_pushliteral(L, "unknown");
    return 1;
}

int lsq_version(lua_State *L) {
    lua_pushstring(L, sqlite3_libversion());
    return 1;
}

int lsq_complete(lua_State *L) {
    lua_pushboolean(L, sqlite3_complete(luaL_checkstring(L, 1)));
    return 1;
}

// Returns the directory that was set before the call and, given an argument, replaces it; nil
// clears it. The variable belongs to SQLite and applies to the whole process, not to one database.
int lsq_temp_directory(lua_State *L) {
    if (sqlite3_temp_directory) lua_pushstring(L, sqlite3_temp_directory);
    else lua_pushnil(L);
    // The old value has been pushed already, so a count above 1 means that the script passed an
    // argument.
    if (lua_gettop(L) > 1) {
        const char *dir = lua_tostring(L, 1);
        char *copy = nullptr;
        if (dir) {
            // The copy has to come from SQLite's allocator, because the next change gives it to
            // sqlite3_free. It is made before the old one is freed, so running out of memory
            // leaves the setting as it was.
            copy = sqlite3_mprintf("%s", dir);
            if (!copy) return luaL_error(L, "out of memory");
        }
        sqlite3_free(sqlite3_temp_directory);
        sqlite3_temp_directory = copy;
    }
    return 1;
}

int lsq_const_push(lua_State *L, int key);
int lsq_readonly(lua_State *L) {
    // A constant not yet looked up is a field of the module like any other.
    if (lsq_const_push(L, 2)) {
        // Drops the constant's value that the lookup pushed, leaving table, key and the script's
        // value. The raw set stores them without calling __newindex again.
        lua_settop(L, 3);
        lua_rawset(L, 1);
        return 0;
    }
    return luaL_error(L, "attempt to change readonly table");
}

// Used as metatable and as method table at once, so the metamethods stand among the methods.
// Several names are aliases of one function, such as exec and execute.
const luaL_Reg k_db_methods[] = {
    {"isopen", lsq_db_isopen},
    {"key", lsq_db_key},
    {"rekey", lsq_db_rekey},
    {"last_insert_rowid", lsq_db_last_insert_rowid},
    {"changes", lsq_db_changes},
    {"total_changes", lsq_db_total_changes},
    {"errcode", lsq_db_errcode},
    {"error_code", lsq_db_errcode},
    {"errmsg", lsq_db_errmsg},
    {"error_message", lsq_db_errmsg},
    {"interrupt", lsq_db_interrupt},
    {"db_filename", lsq_db_filename},
    {"create_function", lsq_db_create_function},
    {"create_aggregate", lsq_db_create_aggregate},
    {"create_collation", lsq_db_create_collation},
    {"load_extension", lsq_db_load_extension},
    {"trace", lsq_db_trace},
    {"progress_handler", lsq_db_progress_handler},
    {"busy_timeout", lsq_db_busy_timeout},
    {"busy_handler", lsq_db_busy_handler},
    {"update_hook", lsq_db_update_hook},
    {"commit_hook", lsq_db_commit_hook},
    {"rollback_hook", lsq_db_rollback_hook},
    {"prepare", lsq_db_prepare},
    {"rows", lsq_db_rows},
    {"urows", lsq_db_urows},
    {"nrows", lsq_db_nrows},
    {"exec", lsq_db_exec},
    {"execute", lsq_db_exec},
    {"close", lsq_db_close},
    {"close_vm", lsq_db_close_vm},
    {"get_ptr", lsq_db_get_ptr},
    {"__tostring", lsq_db_tostring},
    {"__gc", lsq_db_gc},
    {nullptr, nullptr},
};

// The short names follow their own scheme: idata, inames and itypes give arrays, while data and
// type give tables keyed by column name.
const luaL_Reg k_vm_methods[] = {
    {"isopen", lsq_vm_isopen},
    {"step", lsq_vm_step},
    {"reset", lsq_vm_reset},
    {"finalize", lsq_vm_finalize_m},
    {"columns", lsq_vm_columns},
    {"bind", lsq_vm_bind},
    {"bind_values", lsq_vm_bind_values},
    {"bind_names", lsq_vm_bind_names},
    {"bind_blob", lsq_vm_bind_blob},
    {"bind_parameter_count", lsq_vm_bind_parameter_count},
    {"bind_parameter_name", lsq_vm_bind_parameter_name},
    {"get_value", lsq_vm_get_value},
    {"get_values", lsq_vm_get_values},
    {"get_name", lsq_vm_get_name},
    {"get_names", lsq_vm_get_names},
    {"get_type", lsq_vm_get_type},
    {"get_types", lsq_vm_get_types},
    {"get_uvalues", lsq_vm_get_uvalues},
    {"get_unames", lsq_vm_get_unames},
    {"get_utypes", lsq_vm_get_utypes},
    {"get_named_values", lsq_vm_get_named_values},
    {"get_named_types", lsq_vm_get_named_types},
    {"rows", lsq_vm_rows},
    {"urows", lsq_vm_urows},
    {"nrows", lsq_vm_nrows},
    {"last_insert_rowid", lsq_vm_last_insert_rowid},
    {"idata", lsq_vm_get_values},
    {"inames", lsq_vm_get_names},
    {"itypes", lsq_vm_get_types},
    {"data", lsq_vm_get_named_values},
    {"type", lsq_vm_get_named_types},
    {"__tostring", lsq_vm_tostring},
    {"__gc", lsq_vm_gc},
    {"__close", lsq_vm_close},
    {nullptr, nullptr},
};

const luaL_Reg k_ctx_methods[] = {
    {"user_data", lsq_ctx_user_data},
    {"get_aggregate_data", lsq_ctx_get_aggregate_data},
    {"set_aggregate_data", lsq_ctx_set_aggregate_data},
    {"aggregate_count", lsq_ctx_aggregate_count},
    {"result", lsq_ctx_result},
    {"result_null", lsq_ctx_result_null},
    {"result_number", lsq_ctx_result_number},
    {"result_double", lsq_ctx_result_number},
    {"result_int", lsq_ctx_result_int},
    {"result_text", lsq_ctx_result_text},
    {"result_blob", lsq_ctx_result_blob},
    {"result_error", lsq_ctx_result_error},
    {"__tostring", lsq_ctx_tostring},
    {nullptr, nullptr},
};

const luaL_Reg k_bu_methods[] = {
    {"step", lsq_bu_step},
    {"remaining", lsq_bu_remaining},
    {"pagecount", lsq_bu_pagecount},
    {"finish", lsq_bu_finish},
    {"__gc", lsq_bu_gc},
    {nullptr, nullptr},
};

const luaL_Reg k_module_funcs[] = {
    {"lversion", lsq_lversion},
    {"version", lsq_version},
    {"complete", lsq_complete},
    {"temp_directory", lsq_temp_directory},
    {"open", lsq_open},
    {"open_memory", lsq_open_memory},
    {"open_ptr", lsq_open_ptr},
    {"backup_init", lsq_backup_init},
    {"__newindex", lsq_readonly},
    {nullptr, nullptr},
};

struct lsq_const {
    const char *name;
    int value;
};

// Makes the script's name and the value from one word: SC(BUSY) becomes {"BUSY", SQLITE_BUSY}.
// Operands of # and ## are not macro-expanded, so SC(NULL) works although NULL is a macro itself.
#define SC(n) {#n, SQLITE_##n}
const lsq_const k_constants[] = {
    SC(OK), SC(ERROR), SC(INTERNAL), SC(PERM), SC(ABORT), SC(BUSY), SC(LOCKED), SC(NOMEM),
    SC(READONLY), SC(INTERRUPT), SC(IOERR), SC(CORRUPT), SC(NOTFOUND), SC(FULL), SC(CANTOPEN),
    SC(PROTOCOL), SC(EMPTY), SC(SCHEMA), SC(TOOBIG), SC(CONSTRAINT), SC(MISMATCH), SC(MISUSE),
    SC(NOLFS), SC(FORMAT), SC(NOTADB), SC(RANGE), SC(ROW), SC(DONE),
    SC(INTEGER), SC(FLOAT), SC(TEXT), SC(BLOB), SC(NULL),
    SC(CREATE_INDEX), SC(CREATE_TABLE), SC(CREATE_TEMP_INDEX), SC(CREATE_TEMP_TABLE),
    SC(CREATE_TEMP_TRIGGER), SC(CREATE_TEMP_VIEW), SC(CREATE_TRIGGER), SC(CREATE_VIEW), SC(DELETE),
    SC(DROP_INDEX), SC(DROP_TABLE), SC(DROP_TEMP_INDEX), SC(DROP_TEMP_TABLE), SC(DROP_TEMP_TRIGGER),
    SC(DROP_TEMP_VIEW), SC(DROP_TRIGGER), SC(DROP_VIEW), SC(INSERT), SC(PRAGMA), SC(READ), SC(SELECT),
    SC(TRANSACTION), SC(UPDATE), SC(ATTACH), SC(DETACH), SC(ALTER_TABLE), SC(REINDEX), SC(ANALYZE),
    SC(CREATE_VTABLE), SC(DROP_VTABLE), SC(FUNCTION), SC(SAVEPOINT),
    SC(OPEN_READONLY), SC(OPEN_READWRITE), SC(OPEN_CREATE), SC(OPEN_URI), SC(OPEN_MEMORY),
    SC(OPEN_NOMUTEX), SC(OPEN_FULLMUTEX), SC(OPEN_SHAREDCACHE), SC(OPEN_PRIVATECACHE),
    {nullptr, 0},
};
#undef SC

// Pushes the value of the constant named by the key at index key and returns 1, or
// returns 0 when the key names none.
int lsq_const_push(lua_State *L, int key) {
    // Tests the type first because lua_tostring would convert a numeric key to a string in place,
    // changing the key that the callers go on to use.
    if (lua_type(L, key) != LUA_TSTRING) return 0;
    const char *k = lua_tostring(L, key);
    for (const lsq_const *c = k_constants; c->name; c++)
        if (strcmp(k, c->name) == 0) {
            lua_pushinteger(L, c->value);
            return 1;
        }
    return 0;
}

// The constants are made when first looked up, not at every start of the interpreter:
// __index finds one and keeps it in the module; __pairs puts the missing ones in first.
int lsq_module_index(lua_State *L) {
    if (!lsq_const_push(L, 2)) return 0;
    // Pushes key and value again for the raw set, which consumes both and leaves the first copy of
    // the value as the result. From the second access on, Lua finds the field itself and does not
    // call this function.
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -2);
    lua_rawset(L, 1);
    return 1;
}

// The iteration step handed out by lsq_module_pairs. It needs no lookup of constants, since those
// were all stored before the first step; adding fields during a traversal is not allowed in Lua.
int lsq_module_next(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 2);
    if (lua_next(L, 1)) return 2;
    lua_pushnil(L);
    return 1;
}

int lsq_module_pairs(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 1);
    // Only the missing ones: a field the script set keeps its value.
    for (const lsq_const *c = k_constants; c->name; c++) {
        lua_pushstring(L, c->name);
        // A raw read, because an ordinary one would go through __index and find every constant
        // present.
        if (lua_rawget(L, 1) == LUA_TNIL) {
            lua_pushstring(L, c->name);
            lua_pushinteger(L, c->value);
            lua_rawset(L, 1);
        }
        lua_pop(L, 1);
    }
    lua_pushcfunction(L, lsq_module_next);
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

// A metatable registered under name, sized for its methods and "__name" and "__index"
// (the methods table is its own __index). One made by an earlier opening of the module
// in this state stays, so that the objects made with it still pass the type checks.
void lsq_new_meta(lua_State *L, const char *name, const luaL_Reg *methods) {
    if (luaL_getmetatable(L, name) != LUA_TNIL) {
        lua_pop(L, 1);
        return;
    }
    lua_pop(L, 1);
    int n = 0;
    while (methods[n].name) n++;
    // Counted up to the null entry, so the table gets its size at once and does not grow while the
    // methods are added.
    lua_createtable(L, 0, n + 2);
    lua_pushstring(L, name);
    lua_setfield(L, -2, "__name");
    luaL_setfuncs(L, methods, 0);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    lua_setfield(L, LUA_REGISTRYINDEX, name);
}

}  // namespace

extern "C" int luaopen_lsqlcipher(lua_State *L) {
    lsq_new_meta(L, LSQ_DB_MT, k_db_methods);
    lsq_new_meta(L, LSQ_VM_MT, k_vm_methods);
    lsq_new_meta(L, LSQ_BU_MT, k_bu_methods);
    lsq_new_meta(L, LSQ_CTX_MT, k_ctx_methods);
    // The module is its own metatable: new fields are refused by __newindex.
    lua_createtable(L, 0, (int)(sizeof k_module_funcs / sizeof k_module_funcs[0]) + 2);
    luaL_setfuncs(L, k_module_funcs, 0);
    lua_pushcfunction(L, lsq_module_index);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, lsq_module_pairs);
    lua_setfield(L, -2, "__pairs");
    lua_pushvalue(L, -1);
    lua_setmetatable(L, -2);
    return 1;
}

// Returns SQLite's result code. SQLite expects all connections to be closed before it is shut
// down, so this belongs after the end of the Lua states that opened databases.
int lsqlcipher_shutdown(void) { return sqlite3_shutdown(); }
