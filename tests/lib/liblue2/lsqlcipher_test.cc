// The lsqlcipher module in process: keys and rekeys on files, the read-only module
// table, exec callbacks, statements (binding, getters, iterators), SQL functions,
// aggregates and collations with their contexts, hooks, backups and misuse errors.
#include <unistd.h>

#include <string>

#include "common/tmp_dir.h"
#include "lib/liblue2/lua2_fixture.h"
#include "liblue2/lsqlcipher/lsqlcipher.h"

namespace {

// Scripts get a temporary directory for file databases and a mem() helper for throwaway ones.
// Cases in one test share the Lua state and the directory, so files and assigned globals carry
// over from case to case and the order of the cases matters in several tests.
class Sqlcipher : public Lua2Test {
protected:
    std::string dir;

    void SetUp() override {
        // Creates the state that the lua_ calls below need.
        Lua2Test::SetUp();
        dir = qv_test_mkdtemp("lsqlcipher");
        // Stops before any script can build a database path from an empty DIR.
        ASSERT_FALSE(dir.empty());
        lua_pushstring(L, dir.c_str());
        lua_setglobal(L, "DIR");
        // mem() returns a new database with ids 1 to 3: ('a', 1.5), ('b', 2) and ('c', null).
        // Later numbers rest on this: the next insert gets rowid 4, and since v is a real column
        // the 2 reads back as 2.0. exec reports failure by its return code and does not raise,
        // hence the comparison with 0 inside assert.
        run("sq = lsqlcipher "
            "function mem() local db = assert(sq.open_memory()) "
            "  assert(db:exec('create table t(id integer primary key, name text, v real, b blob);"
            "  insert into t(name, v) values (\\'a\\', 1.5), (\\'b\\', 2), (\\'c\\', null)') == 0) "
            "  return db end");
    }

    void TearDown() override {
        // The base teardown runs while the database files are still on disk; they are removed
        // afterwards.
        Lua2Test::TearDown();
        qv_test_rmtree(dir);
    }
};

// These cases are one chain over k.db and cannot be reordered. The first writes 42 under 'pass
// one', a later one rekeys to 'pass two', and from then on 'pass one' fails with 26 (NOTADB) while
// the new key still reads 42.
TEST_F(Sqlcipher, KeyRekeyOnFiles) {
    // The key has to be set before the first statement touches the file. A wrong key comes to
    // light when the tables are read, so those cases check the result of exec. Numbers are refused
    // as keys, although Lua would often convert 1234 to a string, and so is a missing argument.
    const lua_case cases[] = {
        {"local db = sq.open(DIR .. '/k.db') local r = db:key('pass one')"
         " db:exec('create table s(x); insert into s values (42)') return r, db:close()", "0|0"},
        {"local db = sq.open(DIR .. '/k.db') db:key('pass one')"
         " for x in db:urows('select x from s') do return x end", "42"},
        // Without the key (or with a wrong one) the tables cannot be read.
        {"local db = sq.open(DIR .. '/k.db') local r = db:exec('select * from s')"
         " local m = db:errmsg() db:close() return r, m", "26|file is encrypted or is not a database"},
        {"local db = sq.open(DIR .. '/k.db') db:key('wrong') local r = db:exec('select * from s')"
         " db:close() return r", "26"},
        {"local db = sq.open(DIR .. '/k.db') db:key('pass one') local r = db:rekey('pass two')"
         " return r, db:close()", "0|0"},
        {"local db = sq.open(DIR .. '/k.db') db:key('pass one') local r = db:exec('select * from s')"
         " db:close() return r", "26"},
        {"local db = sq.open(DIR .. '/k.db') db:key('pass two') local n = 0"
         " for r in db:nrows('select x from s') do n = r.x end db:close() return n", "42"},
        {"local db = sq.open_memory() local ok, e = pcall(db.key, db, 1234) db:close() return ok, e",
         "false|key is not a string"},
        {"local db = sq.open_memory() local ok, e = pcall(db.rekey, db) db:close() return ok, e",
         "false|key is not a string"},
        // A binary key with a NUL byte round-trips by length.
        {"local db = sq.open(DIR .. '/b.db') db:key('a\\0b') db:exec('create table z(q)') db:close()"
         " db = sq.open(DIR .. '/b.db') db:key('a') local r1 = db:exec('select * from z') db:close()"
         " db = sq.open(DIR .. '/b.db') db:key('a\\0b') local r2 = db:exec('select * from z') db:close()"
         " return r1, r2", "26|0"},
    };
    LUA2_CHECK_CASES(cases);
}

// An object made before the second opening must go on working after it. If the second run replaced
// something that the type checks or methods of the first depend on, db_before would be rejected or
// broken here.
TEST_F(Sqlcipher, OpeningTheModuleAgainKeepsItsObjectsWorking) {
    run("db_before = mem()");
    // The open function is called directly because require would hand back the table already in
    // package.loaded and never run it again.
    lua_pushcfunction(L, luaopen_lsqlcipher);
    // On failure the stack top would be an error message, and the assertion keeps it from being
    // stored as sq2.
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    lua_setglobal(L, "sq2");
    // The return list is evaluated from left to right, so the database is closed last, after the
    // loop has counted its 3 rows; the final 0 is the result of that close.
    EXPECT_EQ(run("local n = 0 for r in db_before:rows('select * from t') do n = n + 1 end"
                  " return n, sq2 ~= sq, sq2.ROW, db_before:close()"),
              "3|true|100|0");
}

// Constants appear in the table on first use: rawget finds no SELECT, yet assigning 99 to it is
// allowed because the name is known. An unknown name such as NEWFIELD raises and is not stored.
// The next case still sees 99, so these two must stay in order. The 74 is an exact count of the
// numeric fields that pairs visits, so adding a numeric constant to the module changes it.
TEST_F(Sqlcipher, ModuleTableAndOpen) {
    // A failed open returns nil, the code and a message instead of raising. temp_directory returns
    // the previous setting, and the script resets it to nil because SQLite keeps that value for
    // the whole process. With open_ptr two objects share one connection: closing d2 must leave db
    // usable, which the sum of 3 rows and a count of 3 confirms.
    const lua_case cases[] = {
        {"return sq.lversion(), sq.version() ~= nil, sq.complete('select 1;'), sq.complete('select 1')",
         "unknown|true|true|false"},
        {"return sq.OK, sq.ERROR, sq.NOTADB, sq.RANGE, sq.ROW, sq.DONE, sq.INTEGER, sq.NULL",
         "0|1|26|25|100|101|1|5"},
        {"return sq.CREATE_INDEX, sq.DELETE, sq.INSERT, sq.UPDATE, sq.SAVEPOINT, sq.OPEN_CREATE,"
         " sq.OPEN_PRIVATECACHE", "1|9|18|23|32|4|262144"},
        // A constant not looked up yet is still a field that may be set, as every other one.
        {"return rawget(sq, 'SELECT'), pcall(function() sq.SELECT = 99 end), sq.SELECT", "nil|true|99"},
        {"local n = 0 for k, v in pairs(sq) do if type(v) == 'number' then n = n + 1 end end return n, sq.SELECT",
         "74|99"},
        {"local ok, e = pcall(function() sq.NEWFIELD = 1 end) return ok, e:match('attempt to change readonly table') ~= nil,"
         " rawget(sq, 'NEWFIELD')", "false|true|nil"},
        {"return sq.open(DIR .. '/missing/x.db')", "nil|14|unable to open database file"},
        {"return sq.open(DIR .. '/none.db', sq.OPEN_READONLY)", "nil|14|unable to open database file"},
        {"local p = sq.temp_directory(DIR) local q = sq.temp_directory(nil) return p, q == DIR, sq.temp_directory()",
         "nil|true|nil"},
        {"local db = mem() local d2 = sq.open_ptr(db:get_ptr()) local n = 0"
         " for r in d2:rows('select * from t') do n = n + 1 end d2:close() local ok = db:isopen()"
         " for r in db:rows('select count(*) from t') do n = n + r[1] end db:close() return n, ok", "6|true"},
        {"return (pcall(sq.open_ptr, 'x'))", "false"},
    };
    LUA2_CHECK_CASES(cases);
}

// The callback gets the user data, the column count, the values and the names, so the first row
// builds 'u' .. 2 .. 'name' .. 'v' .. 'a' .. 1.5. It must return 0 to continue. Returning 1,
// returning nothing and raising an error all stop the query with 4 (ABORT), and n stays at 1
// because the first row was the last one delivered.
TEST_F(Sqlcipher, ExecCallbacks) {
    // errmsg is read before close, while the connection that holds the message still exists. In
    // the last case the three inserts of mem() count towards total_changes, giving 4, whereas
    // changes covers the latest insert alone.
    const lua_case cases[] = {
        {"local db = mem() local out = {} local r = db:exec('select name, v from t order by id',"
         " function(ud, n, vals, names) out[#out + 1] = ud .. n .. names[1] .. names[2] .. vals[1] .. tostring(vals[2])"
         " return 0 end, 'u') db:close() return r, table.concat(out, ',')",
         "0|u2nameva1.5,u2namevb2.0,u2namevcnil"},
        {"local db = mem() local n = 0 local r = db:exec('select * from t', function() n = n + 1 return 1 end)"
         " db:close() return r, n", "4|1"},
        {"local db = mem() local r = db:exec('select * from t', function() error('x') end) db:close() return r", "4"},
        {"local db = mem() local r = db:exec('select * from t', function() end) db:close() return r", "4"},
        {"local db = mem() local r = db:exec('select nonsense from t') local m = db:errmsg() db:close() return r, m",
         "1|no such column: nonsense"},
        {"local db = mem() local r = db:execute('insert into t(name) values (\\'d\\')')"
         " return r, db:changes(), db:total_changes(), db:last_insert_rowid(), db:close()", "0|1|4|4|0"},
    };
    LUA2_CHECK_CASES(cases);
}

// Parameters are numbered from 1 but get_value takes columns from 0, as the ranges in the messages
// show: [1..1] for binding and [0..1] for reading two columns. The tables from get_names,
// get_types and get_values start at 1 again. prepare compiles the first statement and returns the
// remaining text, here ' select 2', as its tail.
TEST_F(Sqlcipher, StatementsBindAndGet) {
    // bind_names accepts names without their prefix as well as plain indexes: 'a' fills :a, and
    // [4] = true fills @c, the fourth parameter, as 1. bind_values wants exactly as many arguments
    // as there are parameters, and an explicit nil counts, so (1, nil) passes for two while (1)
    // raises. get_value is a misuse until step has produced a row.
    const lua_case cases[] = {
        {"local db = mem() local vm, tail = db:prepare('select id, name, v from t where id = ?; select 2')"
         " local r = {vm:bind_parameter_count(), vm:bind(1, 2), vm:step(), vm:get_value(0), vm:get_value(1),"
         " vm:get_value(2), math.type(vm:get_value(2)), vm:step(), tail} db:close()"
         " return table.concat(r, ',')", "1,0,100,2,b,2.0,float,101, select 2"},
        {"local db = mem() local vm = db:prepare('select :a, $b, ?3, @c') local r = vm:bind_names({a = 1, b = 'x', [3] = 2.5, [4] = true})"
         " vm:step() local v = {vm:get_uvalues()} db:close() return r, v[1], v[2], v[3], v[4]", "0|1|x|2.5|1"},
        {"local db = mem() local vm = db:prepare('select ?, ?') local r = vm:bind_values(1, nil) vm:step()"
         " local a, b = vm:get_uvalues() local ok, e = pcall(vm.bind_values, vm, 1) db:close()"
         " return r, a, b, ok, e:match('incorrect number of parameters to bind %(1 given, 2 to bind%)') ~= nil",
         "0|1|nil|false|true"},
        {"local db = mem() local vm = db:prepare('select ?') local ok, e = pcall(vm.bind, vm, 1, {})"
         " local ok2, e2 = pcall(vm.bind, vm, 2, 1) db:close()"
         " return e:match('index %(1%) %- invalid data type for bind %(table%)') ~= nil,"
         " e2:match('bind index out of range %[1..1%]') ~= nil", "true|true"},
        {"local db = mem() local vm = db:prepare('insert into t(b) values (?)') vm:bind_blob(1, 'a\\0b') vm:step()"
         " vm:finalize() for b in db:urows('select b from t where b is not null') do db:close() return #b end", "3"},
        {"local db = mem() local vm = db:prepare('select id, name from t order by id')"
         " local ok, e = pcall(vm.get_value, vm, 0) vm:step()"
         " local ok2, e2 = pcall(vm.get_value, vm, 2) local n = vm:get_names() local ty = vm:get_types()"
         " local nv = vm:get_named_values() local vals = vm:get_values() db:close()"
         " return e:match('misuse of function') ~= nil, e2:match('index out of range %[0..1%]') ~= nil,"
         " n[1] .. n[2], ty[1] .. ty[2], nv.name, vals[2], vm:isopen()",
         "true|true|idname|integertext|a|a|false"},
        {"local db = mem() local vm = db:prepare('select name from t order by id') local s = ''"
         " for r in vm:rows() do s = s .. r[1] end for r in vm:nrows() do s = s .. r.name end"
         " for n in vm:urows() do s = s .. n end local c = vm:columns() vm:finalize()"
         " local ok, e = pcall(vm.step, vm) db:close()"
         " return s, c, tostring(vm), e:match('attempt to use closed sqlite virtual machine') ~= nil",
         "abcabcabc|1|sqlite virtual machine (closed)|true"},
        {"local db = mem() return db:prepare('select from')", "nil|1"},
        {"local db = mem() local ok, e = pcall(function() for r in db:rows('selec 1') do end end) db:close()"
         " return ok, e:match('near \"selec\": syntax error') ~= nil", "false|true"},
        // Leaving a row loop early closes its temporary statement.
        {"local db = mem() for r in db:rows('select * from t') do break end"
         " local vm = db:prepare('select 1') vm:step() return db:close(), vm:isopen()", "0|false"},
    };
    // A finished loop leaves its statement ready to run again, so rows, nrows and urows over the
    // same vm each yield 'abc'. Bad SQL is reported in two ways: prepare returns nil and 1, while
    // rows raises. Closing a database also closes its statements, even one stopped on a row, which
    // is why close gives 0 and isopen is then false.
    LUA2_CHECK_CASES(cases);
}

// A context is valid during its callback and no longer: using the saved one afterwards raises, and
// it prints as closed. An error in a function becomes SQL error 1 with the Lua message in errmsg.
// Several scripts close the database inside a row loop and then return v, which works because v is
// already a Lua value.
TEST_F(Sqlcipher, FunctionsAggregatesCollations) {
    // The aggregate keeps its state in the context: nil becomes '', then 'a', 'ab', 'abc', and the
    // final function adds '!' and the count 3. With no matching rows the step function is not
    // called but the final one is, so it must cope with nil data and gives '!0'. The collation
    // swaps the usual signs, returning -1 when a > b, and so sorts to 'cba'.
    const lua_case cases[] = {
        {"local db = mem() local ok = db:create_function('twice', 1, function(ctx, x) ctx:result(x * 2) end)"
         " for v in db:urows('select twice(21)') do db:close() return ok, v end", "true|42"},
        {"local db = mem() db:create_function('ud', 0, function(ctx) ctx:result_text(ctx:user_data()) end, 'data')"
         " for v in db:urows('select ud()') do db:close() return v end", "data"},
        {"local db = mem() db:create_function('boom', 0, function(ctx) error('bad thing', 0) end)"
         " local r = db:exec('select boom()') local m = db:errmsg() db:close() return r, m", "1|bad thing"},
        {"local db = mem() db:create_function('agg', 0, function(ctx) ctx:get_aggregate_data() end)"
         " local r = db:exec('select agg()') local m = db:errmsg() db:close()"
         " return r, m:match('attempt to call aggregate method from scalar function') ~= nil", "1|true"},
        {"local db = mem() local keep db:create_function('k', 0, function(ctx) keep = ctx ctx:result_null() end)"
         " db:exec('select k()') local ok, e = pcall(keep.result, keep, 1) db:close()"
         " return ok, e:match('invalid sqlite context') ~= nil, tostring(keep)", "false|true|sqlite function context (closed)"},
        {"local db = mem() db:create_aggregate('cat', 1, function(ctx, x) local s = ctx:get_aggregate_data() or ''"
         " ctx:set_aggregate_data(s .. x) end, function(ctx) ctx:result((ctx:get_aggregate_data() or '') .. '!'"
         " .. ctx:aggregate_count()) end)"
         " local out = {} for v in db:urows('select cat(name) from t') do out[#out + 1] = v end"
         " for v in db:urows('select cat(name) from t where 0') do out[#out + 1] = v end db:close()"
         " return table.concat(out, ',')", "abc!3,!0"},
        {"local db = mem() db:create_collation('rev', function(a, b) if a > b then return -1 elseif a < b then return 1 end return 0 end)"
         " local s = '' for n in db:urows('select name from t order by name collate rev') do s = s .. n end db:close() return s", "cba"},
        {"local db = mem() return pcall(db.create_collation, db, 'x', 1)", "false|create_collation: function or nil expected"},
        {"local db = mem() return db:prepare('select result_x()')", "nil|1"},
        {"local db = mem() db:create_function('types', 1, function(ctx, v) ctx:result(math.type(v) or type(v)) end)"
         " local s = '' for v in db:urows('select types(1) union all select types(1.5) union all select types(null)"
         " union all select types(x\\'00\\')') do s = s .. v .. ' ' end db:close() return s", "integer float nil string "},
        {"local db = mem() local ok, e = pcall(function() db:create_function('r', 0, function(ctx) ctx:result({}) end)"
         " db:exec('select r()') return db:errmsg() end) db:close() return e:match('invalid result type table') ~= nil", "true"},
    };
    LUA2_CHECK_CASES(cases);
}

// The update hook reports the operation by number (18 insert, 23 update, 9 delete), so 'u18maint4'
// is user data, 18, 'main', 't' and rowid 4. Passing nil removes a hook, and the later delete goes
// unlogged. A true result from the commit hook turns the commit into a rollback with 19. Its
// replacement returns nothing, so the second insert stays: c is 1 + 10 and the table has 3 + 1
// rows.
TEST_F(Sqlcipher, HooksAndHandlers) {
    // The progress handler stops the query on the first true result: n > 3 holds at the fourth
    // call, giving 9 and n = 4. The busy test needs a file, since two in-memory connections would
    // not share a lock. The handler sees 0, 1 and 2, and 2 < 2 ends the retries with 5.
    // busy_timeout then replaces the handler, so no further tries are recorded.
    const lua_case cases[] = {
        {"local db = mem() local log = {} db:update_hook(function(ud, op, dbn, tbl, rowid)"
         " log[#log + 1] = ud .. op .. dbn .. tbl .. rowid end, 'u')"
         " db:exec('insert into t(name) values (1); update t set name = 2 where id = 1; delete from t where id = 2')"
         " db:update_hook(nil) db:exec('delete from t') db:close() return table.concat(log, ',')",
         "u18maint4,u23maint1,u9maint2"},
        {"local db = mem() local c = 0 db:commit_hook(function(ud) c = c + 1 return ud end, true)"
         " local r = db:exec('insert into t(name) values (1)') db:commit_hook(function() c = c + 10 end)"
         " local r2 = db:exec('insert into t(name) values (1)') local n for x in db:urows('select count(*) from t') do n = x end"
         " db:close() return r, r2, c, n", "19|0|11|4"},
        {"local db = mem() local rb = 0 db:rollback_hook(function(ud) rb = rb + ud end, 5)"
         " db:exec('begin; insert into t(name) values (1); rollback') db:close() return rb", "5"},
        {"local db = mem() local sqls = {} db:trace(function(ud, sql) sqls[#sqls + 1] = ud .. sql end, '>')"
         " db:exec('select 1') db:trace(nil) db:exec('select 2') db:close() return table.concat(sqls, ',')", ">select 1"},
        {"local db = mem() local n = 0 db:progress_handler(1, function() n = n + 1 return n > 3 end)"
         " local r = db:exec('with recursive c(x) as (select 1 union all select x + 1 from c where x < 100000)"
         " select count(*) from c') db:close() return r, n", "9|4"},
        {"local a = sq.open(DIR .. '/busy.db') local b = sq.open(DIR .. '/busy.db') a:exec('create table q(x)')"
         " a:exec('begin exclusive') local tries = {} b:busy_handler(function(ud, n) tries[#tries + 1] = ud .. n return n < 2 end, 'b')"
         " local r = b:exec('select * from q') b:busy_timeout(1) local r2 = b:exec('select * from q') a:close() b:close()"
         " return r, table.concat(tries, ','), r2", "5|b0,b1,b2|5"},
    };
    LUA2_CHECK_CASES(cases);
}

// backup_init takes the destination first. step(-1) copies all the pages at once and returns 101
// (DONE); remaining and pagecount are read after it, because step updates them, and before finish,
// which makes the backup unusable. The copy is then reopened with 'bk', the key of the destination
// and not of the source, and has the 3 rows.
TEST_F(Sqlcipher, BackupCloseAndMisuse) {
    // Methods check the kind of object they are given: a nil in place of a database and a database
    // passed to a statement method both raise. close_vm finalizes the two statements that no
    // variable holds, and close then returns 0. The load_extension method returns false and a
    // message for a missing library, while the SQL function of that name fails as an ordinary
    // error 1.
    const lua_case cases[] = {
        // Plain pages into an encrypted database are refused; keyed to keyed copies.
        {"local src = mem() local dst = sq.open(DIR .. '/c0.db') dst:key('bk')"
         " local bu = sq.backup_init(dst, 'main', src, 'main') src:close() dst:close() return bu", "nil"},
        {"local src = sq.open(DIR .. '/src.db') src:key('sk') src:exec('create table t(x); insert into t values (1), (2), (3)')"
         " local dst = sq.open(DIR .. '/copy.db') dst:key('bk')"
         " local bu = sq.backup_init(dst, 'main', src, 'main') local r = bu:step(-1)"
         " local rem, pc = bu:remaining(), bu:pagecount() local f = bu:finish() local ok, e = pcall(bu.step, bu, 1)"
         " src:close() dst:close() dst = sq.open(DIR .. '/copy.db') dst:key('bk') local n"
         " for x in dst:urows('select count(*) from t') do n = x end dst:close()"
         " return r, rem, pc > 0, f, e:match('attempt to use closed sqlite database backup') ~= nil, n",
         "101|0|true|0|true|3"},
        {"local a = mem() return sq.backup_init(a, 'main', a, 'main')", ""},
        {"local db = mem() local s = tostring(db) db:close() local ok, e = pcall(db.exec, db, 'select 1')"
         " return s:match('^sqlite database %(0x%x+%)$') ~= nil, tostring(db), db:isopen(),"
         " e:match('attempt to use closed sqlite database') ~= nil", "true|sqlite database (closed)|false|true"},
        {"local db = mem() local ok, e = pcall(db.exec, nil, 'x') db:close()"
         " return e:match('bad argument 1 %(sqlite database expected, got nil%)') ~= nil", "true"},
        {"local db = mem() local vm = db:prepare('select 1') local ok, e = pcall(vm.step, db) db:close()"
         " return e:match('bad sqlite virtual machine') ~= nil", "true"},
        {"local db = mem() db:prepare('select 1') db:prepare('select 2') db:close_vm() return db:close()", "0"},
        {"local db = mem() local fn = db:db_filename('main') db:close() return fn", ""},
        {"local db = mem() local ok, m = db:load_extension(DIR .. '/none.so') db:close() return ok, m ~= nil", "false|true"},
        {"local db = mem() local r = db:exec('select load_extension(\\'x\\')') db:close() return r", "1"},
    };
    // The script after the table makes two databases, a backup and a statement garbage in the same
    // collection, so their finalizers must cope with whichever runs first. The first
    // collectgarbage runs the finalizers and the second reclaims the objects; reaching the
    // returned 0 means that neither pass raised an error or crashed.
    LUA2_CHECK_CASES(cases);
    // A statement or backup dropped with its database is finalized safely by the collector.
    EXPECT_EQ("0", run("local src, dst = mem(), mem() local bu = sq.backup_init(dst, 'main', src, 'main')"
                       " local vm = src:prepare('select 1') src, dst, bu, vm = nil collectgarbage() collectgarbage()"
                       " return 0"));
}

}  // namespace
