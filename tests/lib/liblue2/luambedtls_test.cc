// The Lua module "mbedtls" in a host state: Base64 ranges, digests, configurations and
// their errors, TLS and DTLS connections between two contexts over in-memory queues
// (want-read, transport failures, busy contexts, resets, close-notify), cookies and
// timers. Certificates are made for the run with the openssl command.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "common/tmp_dir.h"
#include "lib/liblue/lua_host_fixture.h"

namespace {

// Lua helpers: in-memory transports (a byte stream or a list of datagrams per
// direction) and drivers that step two contexts until their handshakes are done.
const char *k_prelude = R"LUA(
T = {}
local ssl = mbedtls.ssl

local function rd(b, n)
  local q = b.inq
  if q.dgram then
    local d = table.remove(q, 1) or ""
    assert(#d <= n)
    return d
  end
  local d = q.buf:sub(1, n)
  q.buf = q.buf:sub(n + 1)
  return d
end

local function wr(b, d)
  local q = b.outq
  if q.dgram then q[#q + 1] = d else q.buf = q.buf .. d end
  return #d
end
T.rd, T.wr = rd, wr

-- Two contexts joined by queues; a.q and b.q are the queues each one reads.
function T.pair(ccfg, scfg, dgram)
  local c2s = dgram and {dgram = true} or {buf = ""}
  local s2c = dgram and {dgram = true} or {buf = ""}
  local cb, sb = {inq = s2c, outq = c2s}, {inq = c2s, outq = s2c}
  return ssl.newcontext(ccfg, rd, wr, cb), ssl.newcontext(scfg, rd, wr, sb), cb, sb
end

local function pending(e) return e == "want-read" or e == "want-write" end

-- Steps a TLS client and server until both handshakes succeed; true, or nil and why.
function T.handshake(cli, srv)
  local cdone, sdone
  for _ = 1, 40 do
    if not cdone then
      local r, e = cli:handshake()
      if r then cdone = true elseif not pending(e) then return nil, "client: " .. e end
    end
    if not sdone then
      local r, e = srv:handshake()
      if r then sdone = true elseif not pending(e) then return nil, "server: " .. e end
    end
    if cdone and sdone then return true end
  end
  return nil, "no progress"
end

-- Reads n bytes from ctx, stepping other (the peer) while it waits.
function T.read(ctx, other, n)
  local got = ""
  for _ = 1, 40 do
    local d, e = ctx:read(n - #got)
    if d then got = got .. d elseif not pending(e) then return nil, e end
    if #got >= n then return got end
    other:read(0)
  end
  return nil, "no progress"
end

function T.client() return ssl.newconfig("tls-client", T.dir .. "/ca.crt") end
function T.server() return ssl.newconfig("tls-server", nil, T.dir .. "/srv.crt", T.dir .. "/srv.key") end
)LUA";

class MbedtlsLua : public LuaHostTest {
protected:
    static std::string dir;

    static void SetUpTestSuite() {
        dir = qv_test_mkdtemp("luambedtls");
        ASSERT_NE("", dir);
        std::string cmd =
            "cd '" + dir + "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2"
            " -subj /CN=TestCA && "
            "openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=localhost && "
            "openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
            " -out srv.crt -days 2 && "
            "openssl req -newkey rsa:2048 -nodes -keyout other.key -out other.csr -subj /CN=other && "
            "printf 'not a certificate\\n' > junk.pem";
        std::string log = dir + "/setup.log";
        ASSERT_EQ(0, system(("(" + cmd + ") >'" + log + "' 2>&1").c_str()));
    }

    static void TearDownTestSuite() { qv_test_rmtree(dir); }

    void SetUp() override {
        LuaHostTest::SetUp();
        ASSERT_EQ("", run(k_prelude));
        ASSERT_EQ("", run("T.dir = '" + dir + "'"));
    }

    // Runs chunk and returns its results joined by "|" ("ERR: msg" when it raises).
    std::string run(const std::string &chunk) { return run_chunk(chunk, "=t"); }

    void check(const char *const (*cases)[2], size_t n) {
        for (size_t i = 0; i < n; i++) EXPECT_EQ(cases[i][1], run(cases[i][0])) << cases[i][0];
    }
};

std::string MbedtlsLua::dir;

#define CHECK_CASES(c) check(c, sizeof(c) / sizeof(c[0]))

TEST_F(MbedtlsLua, ModuleTable) {
    const char *const cases[][2] = {
        {"return mbedtls._NAME, mbedtls._VERSION", "lua-mbedtls|0.2.2"},
        {"return package.loaded['mbedtls.base64'] == mbedtls.base64,"
         " package.loaded['mbedtls.md'] == mbedtls.md, package.loaded['mbedtls.ssl'] == mbedtls.ssl",
         "true|true|true"},
        {"return rawget(_G, 'mbedtls.ssl'), require('mbedtls') == mbedtls", "nil|true"},
    };
    CHECK_CASES(cases);
}

TEST_F(MbedtlsLua, Base64Ranges) {
    const char *const cases[][2] = {
        {"return mbedtls.base64.encode('hello', 2, 3)", "ZWxs"},
        {"return mbedtls.base64.encode('hello'), mbedtls.base64.encode('')", "aGVsbG8=|"},
        {"return mbedtls.base64.encode('hello', 6), mbedtls.base64.encode('hello', 3, 0)", "|"},
        {"return mbedtls.base64.decode('aGVsbG8=')", "hello"},
        {"return mbedtls.base64.decode('xxaGVsbG8=', 3)", "hello"},
        {"return mbedtls.base64.decode(mbedtls.base64.encode('\\0\\1\\255')) == '\\0\\1\\255'", "true"},
        {"return mbedtls.base64.encode('hello', 7)",
         "ERR: t:1: bad argument #2 to 'encode' (value out of range)"},
        {"return mbedtls.base64.encode('hello', 0)",
         "ERR: t:1: bad argument #2 to 'encode' (value out of range)"},
        {"return mbedtls.base64.encode('hello', 2, 5)",
         "ERR: t:1: bad argument #3 to 'encode' (value out of range)"},
        {"return mbedtls.base64.encode('hello', 1, -1)",
         "ERR: t:1: bad argument #3 to 'encode' (value out of range)"},
        {"return mbedtls.base64.decode('aGV$bG8=')",
         "ERR: t:1: bad argument #1 to 'decode' (invalid value)"},
    };
    for (const auto &c : cases) {
        std::string got = run(c[0]);
        // Function names in messages depend on how the function was reached.
        size_t p = got.find("'mbedtls.base64.");
        if (p != std::string::npos) got.erase(p + 1, 15);
        EXPECT_EQ(c[1], got) << c[0];
    }
}

TEST_F(MbedtlsLua, Digests) {
    const char *const cases[][2] = {
        {"return mbedtls.md.hash('SHA256', 'abc')",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"return #mbedtls.md.hash('SHA256', 'abc', true), #mbedtls.md.hash('SHA512', '')", "32|128"},
        {"return mbedtls.md.hash('MD5', '')", "d41d8cd98f00b204e9800998ecf8427e"},
        {"return mbedtls.md.hmac('SHA256', 'key', 'The quick brown fox jumps over the lazy dog')",
         "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8"},
        {"return mbedtls.md.hmac('SHA1', 'k', 'd', true) == "
         "mbedtls.md.hmac('SHA1', 'k', 'd'):gsub('..', function(h) return string.char(tonumber(h, 16)) end)",
         "true"},
        {"return select(2, pcall(mbedtls.md.hash, 'SHA257', 'x')):match('%(invalid value%)')",
         "(invalid value)"},
        {"return select(2, pcall(mbedtls.md.hmac, 'nope', 'k', 'x')):match('#1.*invalid value')",
         "#1 to 'mbedtls.md.hmac' (invalid value"},
    };
    CHECK_CASES(cases);
}

TEST_F(MbedtlsLua, ConfigurationErrors) {
    const char *const cases[][2] = {
        {"return select(2, pcall(mbedtls.ssl.newconfig, 'tls'))",
         "bad argument #1 to 'mbedtls.ssl.newconfig' (invalid option 'tls')"},
        {"return select(2, pcall(mbedtls.ssl.newconfig, 'tls-client', T.dir .. '/junk.pem'))"
         " == T.dir .. \"/junk.pem: can't parse CA certificate\"",
         "true"},
        {"return select(2, pcall(mbedtls.ssl.newconfig, 'tls-server', nil, T.dir .. '/junk.pem',"
         " T.dir .. '/srv.key')) == T.dir .. \"/junk.pem: can't parse certificate\"",
         "true"},
        {"return select(2, pcall(mbedtls.ssl.newconfig, 'tls-server', nil, T.dir .. '/srv.crt',"
         " T.dir .. '/junk.pem')) == T.dir .. \"/junk.pem: can't parse private key\"",
         "true"},
        {"return select(2, pcall(mbedtls.ssl.newconfig, 'tls-server', nil, T.dir .. '/srv.crt',"
         " T.dir .. '/other.key')) == T.dir .. '/other.key: certificate/private key mismatch'",
         "true"},
        {"local c = mbedtls.ssl.newconfig('dtls-client'); return type(c), getmetatable(c)",
         "userdata|false"},
        {"return select(2, pcall(mbedtls.ssl.newcontext, T.client(), nil, T.wr))",
         "bad argument #2 to 'mbedtls.ssl.newcontext' (value is nil)"},
        {"return select(2, pcall(mbedtls.ssl.newcontext, T.client(), T.rd))",
         "bad argument #3 to 'mbedtls.ssl.newcontext' (value is nil)"},
        {"return select(2, pcall(mbedtls.ssl.newcontext, {}, T.rd, T.wr)):match('config expected')",
         "config expected"},
    };
    CHECK_CASES(cases);
}

TEST_F(MbedtlsLua, TlsHandshakeAndData) {
    const char *const cases[][2] = {
        // The client's first step has nothing to read yet; the handshake then resumes.
        {"cli, srv = T.pair(T.client(), T.server())\n"
         "local r, e = cli:handshake()\n"
         "return r, e, T.handshake(cli, srv)",
         "nil|want-read|true"},
        {"return cli:handshake(), cli:gettimeout()", "true|nil"},
        {"return cli:write('0123456789', 3, 4), T.read(srv, cli, 4)", "4|2345"},
        // Reads hand out at most one record's payload.
        {"local big = string.rep('x', 20000)\n"
         "local n1 = srv:write(big); local n2 = srv:write(big, n1 + 1)\n"
         "local a = cli:read(20000); local b = cli:read(20000)\n"
         "return n1 + n2, #a, #b",
         "20000|16384|3616"},
        {"return select(2, pcall(cli.read, cli, -1))",
         "bad argument #1 to 'read' (value out of range)"},
        {"return cli:read(10)", "nil|want-read"},
        {"return cli:closenotify(), srv:read(10)", "true|nil|close-notify"},
    };
    for (const auto &c : cases) {
        std::string got = run(c[0]);
        if (std::string(c[1]).find("bad argument") == 0) {
            // The argument number of a method depends on Lua's counting of self.
            EXPECT_NE(std::string::npos, got.find("(value out of range)")) << got;
            continue;
        }
        EXPECT_EQ(c[1], got) << c[0];
    }
}

TEST_F(MbedtlsLua, DefaultServerCredentials) {
    setenv("QV_TLS_SERVER_CERT", (dir + "/srv.crt").c_str(), 1);
    setenv("QV_TLS_SERVER_KEY", (dir + "/srv.key").c_str(), 1);
    std::string got = run("local cli, srv = T.pair(T.client(), mbedtls.ssl.newconfig('tls-server'))\n"
                          "cli:sethostname('localhost')\n"
                          "return T.handshake(cli, srv)");
    unsetenv("QV_TLS_SERVER_CERT");
    unsetenv("QV_TLS_SERVER_KEY");
    EXPECT_EQ("true", got);
    EXPECT_NE(std::string::npos,
              run("return select(2, pcall(mbedtls.ssl.newconfig, 'tls-server'))")
                  .find("lua-mbedtls.crt: can't parse certificate"));
}

TEST_F(MbedtlsLua, TransportFailures) {
    const char *const cases[][2] = {
        // A write function that claims more than it was given.
        {"local c = mbedtls.ssl.newcontext(T.client(), T.rd, function(b, d) return #d + 1 end, {})\n"
         "return c:handshake()",
         "nil|invalid write result"},
        {"local c = mbedtls.ssl.newcontext(T.client(), T.rd, function() return 'x' end, {})\n"
         "return c:handshake()",
         "nil|invalid write result"},
        {"local c = mbedtls.ssl.newcontext(T.client(), function() return 1 end, function(d) return #d end)\n"
         "return c:handshake()",
         "nil|invalid read result"},
        {"local c = mbedtls.ssl.newcontext(T.client(), function(n) return string.rep('x', n + 1) end,"
         " function(d) return #d end)\n"
         "return c:handshake()",
         "nil|invalid read result"},
        // A write function that would block, then an error raised by the transport.
        {"local c = mbedtls.ssl.newcontext(T.client(), T.rd, function() return 0 end, {})\n"
         "return c:handshake()",
         "nil|want-write"},
        {"local c = mbedtls.ssl.newcontext(T.client(), T.rd, function() error('link down', 0) end, {})\n"
         "return c:handshake()",
         "nil|link down"},
        // setbio replaces the transport; the pending flight goes out on the new one.
        {"local c = mbedtls.ssl.newcontext(T.client(), T.rd, function() return 0 end, {})\n"
         "local _, e = c:handshake()\n"
         "local out = {buf = ''}\n"
         "c:setbio(T.rd, T.wr, {inq = {buf = ''}, outq = out})\n"
         "local r2, e2 = c:handshake()\n"
         "return e, r2, e2, #out.buf > 0, select(2, pcall(c.setbio, c, T.rd)):match('value is nil')",
         "want-write|nil|want-read|true|value is nil"},
        // Re-entering the context from its own transport function is refused.
        {"local c, again = nil, true\n"
         "local function w(b, d)\n"
         "  if again then again = false; return c:handshake() end\n"
         "  return T.wr(b, d)\n"
         "end\n"
         "c = mbedtls.ssl.newcontext(T.client(), T.rd, w, {outq = {buf = ''}, inq = {buf = ''}})\n"
         "local r, e = c:handshake()\n"
         "return r, e:match('context is busy'), c:handshake()",
         "nil|context is busy|nil|want-read"},
    };
    CHECK_CASES(cases);
}

TEST_F(MbedtlsLua, FatalErrorResetsTheSession) {
    // Garbage from the "server" fails the handshake; the reset context then completes
    // a handshake with a real server.
    EXPECT_EQ("true|true",
              run("local cli, srv, cb = T.pair(T.client(), T.server())\n"
                  "assert(select(2, cli:handshake()) == 'want-read')\n"
                  "cb.inq.buf = string.rep('\\22', 64); cb.outq.buf = ''\n"
                  "local r, e = cli:handshake()\n"
                  "cb.inq.buf = ''\n"
                  "local fatal = r == nil and e:match('^mbedtls error %-%d+ %(') ~= nil\n"
                  "return fatal, T.handshake(cli, srv)"));
    // An explicit reset starts over as well.
    EXPECT_EQ("true",
              run("local cli, srv, cb, sb = T.pair(T.client(), T.server())\n"
                  "cli:handshake(); cli:reset(); cb.outq.buf = ''\n"
                  "return T.handshake(cli, srv)"));
}

TEST_F(MbedtlsLua, VerificationAndHostnames) {
    const char *const cases[][2] = {
        {"local cli, srv = T.pair(T.client(), T.server()); cli:sethostname('localhost')\n"
         "return T.handshake(cli, srv)",
         "true"},
        {"local cli, srv = T.pair(T.client(), T.server()); cli:sethostname('example.org')\n"
         "local r, e = T.handshake(cli, srv); return r, e:match('client: mbedtls error %-9984') ~= nil",
         "nil|true"},
        // Without a CA file the client does not verify the server.
        {"local cli, srv = T.pair(mbedtls.ssl.newconfig('tls-client'), T.server())\n"
         "return T.handshake(cli, srv)",
         "true"},
        {"local c = mbedtls.ssl.newcontext(T.server(), T.rd, T.wr)\n"
         "return select(2, pcall(c.setpeerid, c, 'peer')), select(2, pcall(c.sethostname, c, 'h'))",
         "operation not supported|operation not supported"},
        {"local c = mbedtls.ssl.newcontext(T.client(), T.rd, T.wr)\n"
         "return select(2, pcall(c.sethostname, c)):match('%(value expected%)'),"
         " pcall(c.sethostname, c, nil)",
         "(value expected)|true"},
    };
    CHECK_CASES(cases);
}

TEST_F(MbedtlsLua, DtlsCookiesAndTimers) {
    const char *const cases[][2] = {
        {"local c = mbedtls.ssl.getcookie('10.0.0.1:5000')\n"
         "return #mbedtls.base64.decode(c) <= 32, mbedtls.ssl.checkcookie('10.0.0.1:5000', c),"
         " mbedtls.ssl.checkcookie('10.0.0.2:5000', c), mbedtls.ssl.checkcookie('10.0.0.1:5000', '%%'),"
         " mbedtls.ssl.checkcookie('x', mbedtls.base64.encode(string.rep('a', 40)))",
         "true|true|false|false|false"},
        // The server answers the first hello with a cookie request (its session is reset and
        // the peer id set again); the handshake then completes and data flows.
        {"local ccfg = mbedtls.ssl.newconfig('dtls-client', T.dir .. '/ca.crt')\n"
         "local scfg = mbedtls.ssl.newconfig('dtls-server', nil, T.dir .. '/srv.crt', T.dir .. '/srv.key')\n"
         "local cli, srv = T.pair(ccfg, scfg, true)\n"
         "local t0 = cli:gettimeout()\n"
         "srv:setpeerid('client-1')\n"
         "assert(select(2, cli:handshake()) == 'want-read')\n"
         "local t1 = cli:gettimeout()\n"
         "local r, e = srv:handshake()\n"
         "local verify = e:match('^mbedtls error') ~= nil\n"
         "srv:setpeerid('client-1')\n"
         "local cdone, sfirst\n"
         "for _ = 1, 40 do\n"
         "  if not cdone then cdone = cli:handshake() end\n"
         "  if not sfirst then sfirst = srv:handshake() else srv:read(100) end\n"
         "  if cdone then break end\n"
         "end\n"
         "assert(cli:write('ping') == 4)\n"
         "local got = T.read(srv, cli, 4)\n"
         "return t0, t1 > 0, verify, cdone, sfirst, got",
         "nil|true|true|true|true|ping"},
    };
    CHECK_CASES(cases);
}

TEST_F(MbedtlsLua, CollectedObjectsRelease) {
    // Contexts dropped mid-handshake, and their configurations, are freed by the
    // collector (the sanitizer checks for leaks and stale uses).
    EXPECT_EQ("true", run("for i = 1, 3 do\n"
                          "  local cli, srv = T.pair(T.client(), T.server())\n"
                          "  cli:handshake(); srv:handshake()\n"
                          "end\n"
                          "collectgarbage(); collectgarbage()\n"
                          "return true"));
}

}  // namespace
