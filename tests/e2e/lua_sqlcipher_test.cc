// lsqlcipher through the built program against Debian's sqlcipher shell: a database
// keyed by a qvsh script opens with that key in the shell and shows the same rows, fails
// without it, and a database the shell made and keyed opens in qvsh.
#include <stdlib.h>

#include "e2e_util.h"

namespace {

qv_opts lua_opts() {
    qv_opts o;
    o.env["LSAN_OPTIONS"] = "suppressions=" QV_E2E_DIR "/lsan_physfs.supp";
    o.unset.push_back("LUA_INIT");
    o.unset.push_back("LUA_INIT_5_4");
    return o;
}

// Runs the sqlcipher shell on db with the SQL text as its input: exit status, and
// its standard output and error together in *out.
int sqlcipher_shell(const std::string &dir, const std::string &db, const std::string &sql, std::string *out) {
    qv_write_file(dir + "/in.sql", sql);
    std::string cmd = "sqlcipher '" + db + "' < '" + dir + "/in.sql' > '" + dir + "/out.txt' 2>&1";
    int st = system(cmd.c_str());
    *out = qv_read_file(dir + "/out.txt");
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

}  // namespace

TEST(LuaSqlcipher, QvshDatabaseOpensInTheShell) {
    std::string d = qv_tmpdir("sqlc_qvsh");
    std::string db = d + "/q.db";
    qv_write_file(d + "/w.lua",
                  "local db = assert(lsqlcipher.open(arg[1]))\n"
                  "assert(db:key('s3cret phrase') == 0)\n"
                  "assert(db:exec([[create table people(id integer primary key, name text, score real);\n"
                  "  insert into people(name, score) values ('ann', 1.5), ('bob', 2), ('cy', -3.25)]]) == 0)\n"
                  "print(db:close())\n");
    auto r = qv_run({"lua", d + "/w.lua", db}, lua_opts());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");

    std::string out;
    EXPECT_EQ(0, sqlcipher_shell(d, db, "PRAGMA key='s3cret phrase';\nSELECT id, name, score FROM people ORDER BY id;\n", &out));
    EXPECT_EQ(out, "1|ann|1.5\n2|bob|2.0\n3|cy|-3.25\n");

    // Without the key, or with another, the shell cannot read it.
    EXPECT_NE(0, sqlcipher_shell(d, db, "SELECT count(*) FROM people;\n", &out));
    EXPECT_NE(out.find("file is encrypted or is not a database"), std::string::npos) << out;
    EXPECT_NE(0, sqlcipher_shell(d, db, "PRAGMA key='other';\nSELECT count(*) FROM people;\n", &out));
    EXPECT_NE(out.find("file is encrypted or is not a database"), std::string::npos) << out;

    // After a rekey in qvsh the shell needs the new key.
    r = qv_run({"lua", "-e",
                "local db = lsqlcipher.open('" + db + "') db:key('s3cret phrase')"
                " print(db:rekey('new key'), db:close())"},
               lua_opts());
    EXPECT_EQ(r.out, "0\t0\n") << r.err;
    EXPECT_EQ(0, sqlcipher_shell(d, db, "PRAGMA key='new key';\nSELECT name FROM people WHERE id = 2;\n", &out));
    EXPECT_EQ(out, "bob\n");
    EXPECT_NE(0, sqlcipher_shell(d, db, "PRAGMA key='s3cret phrase';\nSELECT name FROM people;\n", &out));
}

TEST(LuaSqlcipher, ShellDatabaseOpensInQvsh) {
    std::string d = qv_tmpdir("sqlc_shell");
    std::string db = d + "/s.db";
    std::string out;
    ASSERT_EQ(0, sqlcipher_shell(d, db,
                                 "PRAGMA key='shell key';\n"
                                 "CREATE TABLE kv(k TEXT PRIMARY KEY, v INTEGER);\n"
                                 "INSERT INTO kv VALUES('alpha', 1), ('beta', 22), ('gamma', 333);\n",
                                 &out))
        << out;
    qv_write_file(d + "/r.lua",
                  "local db = assert(lsqlcipher.open(arg[1]))\n"
                  "db:key(arg[2])\n"
                  "local vm = db:prepare('select k, v from kv order by v')\n"
                  "if not vm then print('fail', db:errcode(), db:errmsg()) return end\n"
                  "for k, v in vm:urows() do print(k, v) end\n"
                  "vm:finalize() db:close()\n");
    auto r = qv_run({"lua", d + "/r.lua", db, "shell key"}, lua_opts());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "alpha\t1\nbeta\t22\ngamma\t333\n");

    r = qv_run({"lua", d + "/r.lua", db, "wrong key"}, lua_opts());
    EXPECT_EQ(r.out, "fail\t26\tfile is encrypted or is not a database\n") << r.err;
}
