// lcurl and lcurl.safe in process without a network: constants, option setters and
// their errors, error objects, escapes, forms, and transfers of local files
// (file://) through write, read and progress callbacks.
#include <string>

#include "common/tmp_dir.h"
#include "lib/liblue2/lua2_fixture.h"

namespace {

// Gives the scripts a private directory with one small input file, plus short global names for
// both module flavours: c raises libcurl failures, cs returns nil and the error object. The Lua
// state lasts for a whole test, so what one case assigns is visible to the cases after it.
class Lcurl : public Lua2Test {
protected:
    std::string dir;

    void SetUp() override {
        // The base goes first because L is used below.
        Lua2Test::SetUp();
        dir = qv_test_mkdtemp("lcurl");
        // A fatal assertion in SetUp also skips the test body, so no script runs with an empty DIR
        // and writes to '/in.txt'.
        ASSERT_FALSE(dir.empty());
        lua_pushstring(L, dir.c_str());
        lua_setglobal(L, "DIR");
        // The input is two lines of 9 bytes, 18 in all, the size the transfer cases expect.
        // Closing f flushes it before libcurl opens the same path. DIR must already be set, since
        // both the file name and URL are built from it.
        run("c = lcurl cs = require('lcurl.safe')"
            " local f = io.open(DIR .. '/in.txt', 'w') f:write('line one\\nline two\\n') f:close()"
            " URL = 'file://' .. DIR .. '/in.txt'");
    }

    void TearDown() override {
        // Reverse order of SetUp: the directory still exists while the base tears down.
        Lua2Test::TearDown();
        qv_test_rmtree(dir);
    }
};

// libcurl numbers carry the kind of argument in their base: OPT_URL is 10000 + 2, a pointer
// option, and OPT_WRITEFUNCTION is 20000 + 11, a callback. The last case shows that constants are
// filled in on demand. Walking cs with pairs stores OPT_TCP_NODELAY in cs itself, c still lacks
// the raw field, and a normal lookup on c finds 121. The value assigned to OPT_PORT beforehand
// must survive that fill.
TEST_F(Lcurl, ModulesAndConstants) {
    const lua_case cases[] = {
        {"return package.loaded.lcurl == lcurl, _G['lcurl.safe'] == cs, cs ~= c", "true|true|true"},
        {"return c.OPT_URL, c.OPT_WRITEFUNCTION, c.OPT_POSTFIELDS, c.OPT_HTTPHEADER, c.OPT_VERBOSE",
         "10002|20011|10015|10023|41"},
        {"return c.INFO_RESPONSE_CODE, c.INFO_EFFECTIVE_URL, c.INFO_TOTAL_TIME, c.INFO_SIZE_DOWNLOAD_T",
         "2097154|1048577|3145731|6291464"},
        {"return c.E_OK, c.E_COULDNT_CONNECT, c.E_OPERATION_TIMEDOUT, c.ERROR_EASY, c.READFUNC_PAUSE",
         "0|7|28|CURL-EASY|268435457"},
        {"return c.AUTH_BASIC, c.HTTP_VERSION_1_1, c.SSLVERSION_TLSv1_2, c.PROTO_HTTPS, c.LOCK_DATA_COOKIE",
         "1|2|6|2|2"},
        {"return c.version():match('^libcurl/7') ~= nil, c.version_info().protocols.http,"
         " c.version_info('version') == c.version_info().version", "true|true|true"},
        {"return c.escape('a b&c/'), c.unescape('a%20b%00c') == 'a b\\0c'", "a%20b%26c%2F|true"},
        // Constants are found by exact name only; iteration sees every one of them.
        {"return c.OPT_url, c.OPT_NO_SUCH, c.E_NOPE, c[1], cs.GLOBAL_ALL, cs.INFO_TEXT", "nil|nil|nil|nil|3|0"},
        {"cs.OPT_PORT = 'mine' local n, opts = 0, 0 for k, v in pairs(cs) do n = n + 1"
         " if type(k) == 'string' and k:match('^OPT_') then opts = opts + 1 end end"
         " return n > 500, opts > 200, rawget(cs, 'OPT_TCP_NODELAY'), rawget(c, 'OPT_TCP_NODELAY'), c.OPT_TCP_NODELAY,"
         " cs.OPT_PORT", "true|true|121|nil|121|mine"},
    };
    LUA2_CHECK_CASES(cases);
}

TEST_F(Lcurl, SettersAndErrors) {
    // Error objects are equal when category and number both match, and the category may be given
    // as the constant or as its text. The number alone is ambiguous: 1 is UNSUPPORTED_PROTOCOL for
    // easy, BAD_HANDLE for multi and MEMORY for form.
    const lua_case cases[] = {
        // Setters return the handle, so calls chain.
        {"local e = c.easy() return e:setopt_url(URL) == e, e:setopt(c.OPT_VERBOSE, false) == e,"
         " e:setopt{url = URL, [c.OPT_NOPROGRESS] = true} == e, e:unsetopt_url() == e", "true|true|true|true"},
        {"local e = c.easy() return pcall(e.setopt, e, 'no_such_option', 1)",
         "false|bad argument #2 to '?' (unknown option no_such_option)"},
        {"local e = c.easy() return pcall(e.setopt_url, e, {})",
         "false|bad argument #2 to '?' (string expected, got table)"},
        {"local e = c.easy() return pcall(e.setopt_httpheader, e, {'A: 1', {}})",
         "false|bad argument #2 to '?' (array of strings expected)"},
        {"local e = c.easy() return pcall(e.setopt_writedata, e, 1)", "false|option WRITEDATA is not supported"},
        {"local e = c.easy() local ok, err = pcall(e.setopt_writefunction, e, {})"
         " return ok, err:match(\"method 'write' expected\") ~= nil", "false|true"},
        // A libcurl refusal: raised by lcurl, returned by lcurl.safe.
        {"local ok, err = pcall(c.easy().setopt_proxytype, c.easy(), 12345) return ok, tostring(err)",
         "false|[CURL-EASY][BAD_FUNCTION_ARGUMENT] A libcurl function was given a bad argument (43)"},
        {"local r, err = cs.easy():setopt_proxytype(12345) return r, err:no(), err:name(), err:category()",
         "nil|43|BAD_FUNCTION_ARGUMENT|CURL-EASY"},
        {"local r, err = cs.easy{url = 'foo://x'}:perform() return r, err:no(), err:msg()",
         "nil|1|Unsupported protocol"},
        {"local ok, err = pcall(function() c.easy{url = 'foo://x'}:perform() end) return ok, err:name()",
         "false|UNSUPPORTED_PROTOCOL"},
        {"return c.error(c.ERROR_EASY, 7) == c.error('CURL-EASY', 7), c.error(c.ERROR_EASY, 7) == c.error(c.ERROR_EASY, 6),"
         " tostring(c.error(c.ERROR_MULTI, 1)), c.error(c.ERROR_FORM, 1):name()",
         "true|false|[CURL-MULTI][BAD_HANDLE] Invalid multi handle (1)|MEMORY"},
        {"local e = c.easy() e:close() return pcall(e.perform, e)",
         "false|bad argument #1 to '?' (easy handle is closed)"},
    };
    LUA2_CHECK_CASES(cases);
}

// A write callback that returns nothing accepts the data, false gives WRITE_ERROR, and nil plus a
// reason makes that reason the error. An error thrown in a callback has to cross libcurl and come
// out of perform unchanged, so the table with code 5 arrives as a table and cs returns the string.
// A progress callback returning false ends the transfer with 42. The xferinfofunction case leaves
// noprogress unset and still expects calls.
TEST_F(Lcurl, LocalTransfers) {
    // The upload adds up to 5 + 100000 + 5 = 100010 bytes. The count of 4 reads is three parts
    // plus the final nil that ends the upload; leftovers of the long part are served without
    // calling the function again, otherwise i would be higher.
    const lua_case cases[] = {
        {"local t = {} local e = c.easy{url = URL, writefunction = function(s) t[#t + 1] = s end}"
         " e:perform() return table.concat(t), e:getinfo_effective_url() == URL, e:getinfo(c.INFO_SIZE_DOWNLOAD_T)",
         "line one\nline two\n|true|18"},
        // A function with a context, and an object with a write method.
        {"local t = {} local e = c.easy() e:setopt_url(URL) e:setopt_writefunction(function(ctx, s) ctx[#ctx + 1] = s end, t)"
         " e:perform() local obj = {n = 0, write = function(self, s) self.n = self.n + #s end}"
         " e:setopt_writefunction(obj) e:perform() return t[1], obj.n", "line one\nline two\n|18"},
        {"local e = c.easy{url = URL, writefunction = function() return false end}"
         " local ok, err = pcall(e.perform, e) return ok, err:name()", "false|WRITE_ERROR"},
        {"local e = cs.easy{url = URL, writefunction = function() error('stop here', 0) end}"
         " return e:perform()", "nil|stop here"},
        {"local e = c.easy{url = URL, writefunction = function() error({code = 5}) end}"
         " local ok, err = pcall(e.perform, e) return ok, err.code", "false|5"},
        {"local e = c.easy{url = URL, writefunction = function(s) return nil, 'my reason' end}"
         " return pcall(e.perform, e)", "false|my reason"},
        {"local e = c.easy{url = URL, writefunction = function(s) end, noprogress = false,"
         " progressfunction = function() return false end} local ok, err = pcall(e.perform, e) return ok, err:no()",
         "false|42"},
        {"local calls = 0 local e = c.easy{url = URL, writefunction = function() end,"
         " xferinfofunction = function(a, b, c2, d) calls = calls + 1 assert(math.type(b) == 'integer') end}"
         " e:perform() return calls > 0", "true"},
        // Upload through a read callback, with a chunk longer than libcurl asked for kept for later.
        {"local big = string.rep('0123456789', 10000) local parts = {'head-', big, '-tail'} local i = 0"
         " local e = c.easy{url = 'file://' .. DIR .. '/up.txt', upload = true,"
         " readfunction = function(n) i = i + 1 return parts[i] end} e:perform() e:close()"
         " local f = io.open(DIR .. '/up.txt') local s = f:read('a') f:close()"
         " return #s, s == 'head-' .. big .. '-tail', i", "100010|true|4"},
        {"local e = c.easy{url = URL} e:reset() return pcall(e.perform, e)", "false|[CURL-EASY][URL_MALFORMAT] URL using bad/illegal format or missing URL (3)"},
    };
    LUA2_CHECK_CASES(cases);
}

// Ownership and order matter here. A form attached to an easy handle cannot be freed until that
// handle is closed, so the second free succeeds where the first raised. Likewise the easy handle
// closes before the share it uses. The multi loop runs until perform reports no active transfers,
// then drains info_read until it returns 0, counting 3 successes.
TEST_F(Lcurl, FormsAndMulti) {
    const lua_case cases[] = {
        {"local f = c.form() f:add_content('name', 'value') f:add_buffer('file', 'a.txt', 'BUF\\0DATA', 'text/plain')"
         " f:add_content('h', 'x', {'X-Part: 1'}) local s = f:get()"
         " return s:match('name=\"name\"') ~= nil, s:find('BUF\\0DATA', 1, true) ~= nil,"
         " s:match('filename=\"a.txt\"') ~= nil, s:match('Content%-Type: text/plain') ~= nil, s:match('X%-Part: 1') ~= nil",
         "true|true|true|true|true"},
        {"local f = c.form() f:add_file('up', DIR .. '/in.txt', 'text/plain', 'x.txt') local s = f:get()"
         " return s:match('filename=\"x.txt\"') ~= nil, s:find('line two', 1, true) ~= nil", "true|true"},
        {"local f = c.form() f:add_content('a', 'b') local e = c.easy() e:setopt_httppost(f)"
         " local ok, err = pcall(f.free, f) e:close() f:free() return ok, err:match('form is in use') ~= nil", "false|true"},
        {"local m = c.multi() local out = {} local es = {} for i = 1, 3 do"
         " es[i] = c.easy{url = URL, writefunction = function(s) out[i] = (out[i] or '') .. s end} m:add_handle(es[i]) end"
         " while m:perform() > 0 do m:wait(100) end local done = 0"
         " while true do local e, ok = m:info_read(true) if e == 0 then break end if ok then done = done + 1 end end"
         " m:close() return done, out[1] == out[3], #out[2]", "3|true|18"},
        {"local s = c.share() s:setopt(c.SHOPT_SHARE, c.LOCK_DATA_DNS) local e = c.easy{url = URL, share = s,"
         " writefunction = function() end} e:perform() e:close() s:close() return 1", "1"},
    };
    LUA2_CHECK_CASES(cases);
}

}  // namespace
