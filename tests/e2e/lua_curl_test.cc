// lcurl through the built program against real peers on 127.0.0.1: a Python HTTP
// server (GET, headers, POST, uploads, forms, redirects, status errors), openssl
// s_server with certificates made at test time (HTTPS with a CA file, a foreign CA
// refused), a refused connection and a time-out, each reported as an error.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

// Settings shared by the Lua runs here. LUA_INIT and its versioned form are removed because the
// interpreter runs their code before the script, which could change the output that the tests
// compare exactly.
qv_opts lua_opts() {
    qv_opts o;
    o.env["LSAN_OPTIONS"] = "suppressions=" QV_E2E_DIR "/lsan_physfs.supp";
    o.unset.push_back("LUA_INIT");
    o.unset.push_back("LUA_INIT_5_4");
    // No proxy from the environment may stand between the client and 127.0.0.1.
    for (const char *v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        o.unset.push_back(v);
    return o;
}

// A peer program started by a test, with its output in a file; stopped at the end.
struct peer {
    // Holds a child still to be reaped, or a value of -1 when there is none. wait_for puts it back
    // to -1 after reaping, so the destructor cannot signal a process that has since been given the
    // same number.
    pid_t pid = -1;
    std::string out;

    // Sends the peer's standard output and error to outfile and returns true as soon as fork
    // succeeds. A program that cannot be executed therefore still counts as started; it shows up
    // later as a child that ended with status 127, which wait_for notices. False means that the
    // file could not be opened or that fork failed.
    bool start(const std::vector<std::string> &argv, const std::string &outfile) {
        out = outfile;
        // Everything the child needs is made before fork: it only calls
        // async-signal-safe functions.
        std::vector<char *> a;
        // The pointers refer to argv's own strings, which live until start returns. The cast is
        // needed because execvp takes pointers to non-const char, and the array must end with a
        // null pointer.
        for (auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        // O_TRUNC drops old output that wait_for could take for the new peer's. O_CLOEXEC closes
        // this descriptor at exec, while the copies made by dup2 do not inherit the flag and stay
        // open as the peer's outputs.
        int fd = open(outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        pid = fork();
        if (pid == 0) {
            // The child leaves through _exit, since exit would run the test program's exit
            // handlers and flush its copied stdio buffers a second time.
            if (dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(127);
            execvp(a[0], a.data());
            _exit(127);
        }
        close(fd);
        return pid > 0;
    }

    // Waits until the output holds `needle` (or the peer ended): the output then.
    std::string wait_for(const std::string &needle, int timeout_s = 30) {
        // The monotonic clock keeps the limit unaffected when the system time is changed during
        // the wait.
        struct timespec t0;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        for (;;) {
            std::string s = qv_read_file(out);
            if (s.find(needle) != std::string::npos) return s;
            int st;
            // WNOHANG makes waitpid return 0 while the peer runs. Once it has ended it is reaped
            // here, and the caller gets the output without waiting for the time limit.
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return s;
            }
            struct timespec t;
            clock_gettime(CLOCK_MONOTONIC, &t);
            // Only whole seconds are compared, so a limit of 30 ends the wait when the difference
            // reaches 31, somewhere between 30 and 31 s. The output is returned in this case too,
            // so callers have to look for their text again.
            if (t.tv_sec - t0.tv_sec > timeout_s) return s;
            usleep(20 * 1000);  // poll the condition
        }
    }

    // Runs also when a failed ASSERT returns early from a test, so a server does not outlive it.
    // The second waitpid blocks until the peer is gone and leaves no zombie.
    ~peer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// A port on 127.0.0.1 where nothing listens (bound, then released).
int closed_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    // The port stays 0 from the initialisation, which asks the kernel to pick a free one;
    // getsockname then reads the choice back in network byte order. If either call fails the
    // result is -1, which the caller's check for a positive port catches.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = -1;
    if (bind(s, (sockaddr *)&a, sizeof a) == 0 && getsockname(s, (sockaddr *)&a, &n) == 0) port = ntohs(a.sin_port);
    close(s);
    return port;
}

// The replies echo what the server received, so a test can check the request through the response
// body. X- headers come back with lower-case names. Each reply carries a Content-Length because
// HTTP/1.1 connections stay open and the client must know where a body ends. The port line is
// flushed at once, as Python would otherwise buffer output going to a file. /hang sleeps 60 s, far
// beyond the client's 300 ms limit.
const char *const k_http_server = R"PY(
import os, sys, time
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler

class H(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a):
        pass
    def reply(self, body, code=200):
        self.send_response(code)
        self.send_header('Content-Type', 'text/plain; charset=utf-8')
        self.send_header('X-Test-Server', 'qv')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        if self.path == '/hang':
            time.sleep(60)
            return
        if self.path == '/redirect':
            self.send_response(302)
            self.send_header('Location', '/hello')
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        if self.path == '/missing':
            self.reply(b'not here', 404)
            return
        xs = ''.join('%s: %s\n' % (k.lower(), v) for k, v in self.headers.items() if k.lower().startswith('x-'))
        self.reply(('GET %s\n%s' % (self.path, xs)).encode())
    def do_POST(self):
        n = int(self.headers.get('Content-Length', 0))
        data = self.rfile.read(n)
        head = '%s %s %s %d\n' % (self.command, self.path, self.headers.get('Content-Type'), n)
        self.reply(head.encode() + data)
    do_PUT = do_POST

srv = ThreadingHTTPServer(('127.0.0.1', 0), H)
srv.daemon_threads = True
print('PORT %d' % srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

// The HTTP server's port, from its "PORT n" line.
int start_http(peer &p, const std::string &dir) {
    qv_write_file(dir + "/srv.py", k_http_server);
    if (!p.start({"python3", dir + "/srv.py"}, dir + "/srv.out")) return -1;
    // Waits for the newline and not for "PORT ", so the number is complete when it is parsed. A
    // Python error text also contains a newline; it has no "PORT " and gives -1.
    std::string s = p.wait_for("\n");
    size_t at = s.find("PORT ");
    return at == std::string::npos ? -1 : atoi(s.c_str() + at + 5);
}

// Writes the code into dir under the given name and runs it with the settings of lua_opts. The
// extra arguments reach the script as arg[1], arg[2] and so on.
qv_result lua_script(const std::string &dir, const std::string &name, const std::string &code,
                     const std::vector<std::string> &args) {
    qv_write_file(dir + "/" + name, code);
    std::vector<std::string> a = {"lua", dir + "/" + name};
    a.insert(a.end(), args.begin(), args.end());
    return qv_run(a, lua_opts());
}

// Gives the command's exit status, or 128 if the shell did not end by exiting, so that a command
// killed by a signal cannot pass for a success.
int sh(const std::string &cmd) {
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

}  // namespace

TEST(LuaCurl, HttpGetHeadersPostAndForms) {
    std::string d = qv_tmpdir("lcurl_http");
    peer srv;
    int port = start_http(srv, d);
    ASSERT_GT(port, 0) << qv_read_file(d + "/srv.out");
    // Handle e serves several requests, and options stay set between them: the empty httpheader
    // table is what removes the X- headers before the POST. Its write function refers to the
    // variable body, so assigning a new table is enough to collect the next response separately.
    // Lcurl's perform returns the handle on success and raises an error object on failure, hence
    // the pcall around the failonerror request.
    auto r = lua_script(d, "get.lua", R"LUA(
local curl = require('lcurl')
local base = 'http://127.0.0.1:' .. arg[1]
local body, heads = {}, {}
local e = curl.easy{
  url = base .. '/hello',
  httpheader = {'X-One: 1', 'X-Two: two words'},
  writefunction = function(s) body[#body + 1] = s end,
  headerfunction = function(h) heads[#heads + 1] = h end,
}
assert(e:perform() == e)
print(table.concat(body))
print(e:getinfo(curl.INFO_RESPONSE_CODE), e:getinfo_response_code(), e:getinfo_content_type())
print(heads[1]:match('^HTTP/1.1 200') ~= nil, table.concat(heads):match('X%-Test%-Server: qv') ~= nil)

-- The request as the debug callback sees it.
local sent = {}
curl.easy{url = base .. '/dbg', verbose = true, writefunction = function() end,
  debugfunction = function(kind, data) if kind == curl.INFO_HEADER_OUT then sent[#sent + 1] = data end end}:perform()
print(table.concat(sent):match('^GET /dbg HTTP/1.1\r\n') ~= nil)

-- POST of a text with a NUL byte, then a redirect followed to a GET.
body = {}
e:setopt{url = base .. '/form', postfields = 'a=1&b=\0z', httpheader = {}}
e:perform()
print((table.concat(body):gsub('%z', '<0>')))
body = {}
e:setopt_httpget(true)
e:setopt_url(base .. '/redirect')
e:setopt_followlocation(true)
e:perform()
print(table.concat(body), e:getinfo_redirect_count(), e:getinfo_effective_url():match('/hello$'))

-- Upload through a read callback (PUT).
local parts, i = {'chunk1-', 'chunk2'}, 0
body = {}
local up = curl.easy{url = base .. '/put', upload = true, infilesize = 13,
  readfunction = function(n) i = i + 1 return parts[i] end,
  writefunction = function(s) body[#body + 1] = s end}
up:perform()
print(table.concat(body))

-- A multipart form.
local form = curl.form()
form:add_content('field', 'value')
form:add_buffer('file', 'notes.txt', 'file body', 'text/plain')
body = {}
local fp = curl.easy{url = base .. '/upload', httppost = form, writefunction = function(s) body[#body + 1] = s end}
fp:perform()
local text = table.concat(body)
print(text:match('^POST /upload multipart/form%-data; boundary=') ~= nil, text:match('name="field"\r\n\r\nvalue\r\n') ~= nil,
      text:match('filename="notes.txt"\r\nContent%-Type: text/plain\r\n\r\nfile body\r\n') ~= nil)

-- A part read through a Lua reader when the form is sent (reused: read twice).
local chunks, k = {'stream-', 'data'}, 0
local sf = curl.form()
sf:add_stream('s', 'st.txt', 'text/plain', 11, function(n) k = k + 1 return chunks[(k - 1) % 2 + 1] end)
for round = 1, 2 do
  body = {}
  curl.easy{url = base .. '/stream', httppost = sf, writefunction = function(s) body[#body + 1] = s end}:perform()
  print(table.concat(body):match('filename="st.txt"\r\nContent%-Type: text/plain\r\n\r\nstream%-data\r\n') ~= nil)
end

-- A status error: a plain result, unless failonerror asks for an error.
local m = curl.easy{url = base .. '/missing', writefunction = function() end}
m:perform()
print(m:getinfo_response_code())
m:setopt_failonerror(true)
local ok, err = pcall(m.perform, m)
print(ok, err:no(), err:name())
e:close() up:close() fp:close() m:close()
-- Without a write function the body goes to standard output.
curl.easy{url = base .. '/plain'}:perform()
print('')
)LUA",
                        {std::to_string(port)});
    EXPECT_EQ(r.status, 0) << r.err;
    // The lengths show that nothing was cut: 'a=1&b=' is 6 bytes, and the NUL and 'z' make 8; the
    // upload is 7 + 6 = 13. The stream form declares 11 bytes, 7 + 4, and its reader's counter
    // runs on, so the second round starts again at chunk (3 - 1) % 2 + 1 = 1. The last reply ends
    // with its own newline and print('') adds the empty line.
    EXPECT_EQ(r.out,
              "GET /hello\nx-one: 1\nx-two: two words\n\n"
              "200\t200\ttext/plain; charset=utf-8\n"
              "true\ttrue\n"
              "true\n"
              "POST /form application/x-www-form-urlencoded 8\na=1&b=<0>z\n"
              "GET /hello\n\t1\t/hello\n"
              "PUT /put None 13\nchunk1-chunk2\n"
              "true\ttrue\ttrue\n"
              "true\ntrue\n"
              "404\n"
              "false\t22\tHTTP_RETURNED_ERROR\n"
              "GET /plain\n\n");
}

TEST(LuaCurl, RefusedAndTimeoutAreErrors) {
    std::string d = qv_tmpdir("lcurl_err");
    peer srv;
    int port = start_http(srv, d);
    ASSERT_GT(port, 0) << qv_read_file(d + "/srv.out");
    // Taken after the server has its port. In the other order the kernel could hand the released
    // port to the server, and the connection would then succeed.
    int closed = closed_port();
    ASSERT_GT(closed, 0);
    // The same failures are seen through both modules: lcurl raises an error object, which pcall
    // catches, while lcurl.safe returns nil and the object. In the last case perform is taken from
    // one handle and called on another, so that pcall can run it as a plain function.
    auto r = lua_script(d, "err.lua", R"LUA(
local curl, safe = require('lcurl'), require('lcurl.safe')
local refused = 'http://127.0.0.1:' .. arg[2] .. '/'
local ok, err = pcall(function() curl.easy{url = refused}:perform() end)
print(ok, err:category(), err:no(), err:name())
local res, e2 = safe.easy{url = refused}:perform()
print(res, tostring(e2))
local h = safe.easy{url = 'http://127.0.0.1:' .. arg[1] .. '/hang', timeout_ms = 300, writefunction = function() end}
local t0 = os.clock()
res, e2 = h:perform()
print(res, e2:no(), e2:name(), os.clock() - t0 < 20)
ok, err = pcall(curl.easy{url = 'http://127.0.0.1:' .. arg[1] .. '/hang', timeout_ms = 300}.perform,
                curl.easy{url = 'http://127.0.0.1:' .. arg[1] .. '/hang', timeout_ms = 300})
print(ok, err:name())
)LUA",
                        {std::to_string(port), std::to_string(closed)});
    EXPECT_EQ(r.status, 0) << r.err;
    // 7 and 28 are libcurl's own codes for a failed connection and a time-out. The second line is
    // the error object turned into text, with category, name, message and number.
    EXPECT_EQ(r.out,
              "false\tCURL-EASY\t7\tCOULDNT_CONNECT\n"
              "nil\t[CURL-EASY][COULDNT_CONNECT] Couldn't connect to server (7)\n"
              "nil\t28\tOPERATION_TIMEDOUT\ttrue\n"
              "false\tOPERATION_TIMEDOUT\n");
}

TEST(LuaCurl, HttpsWithCaFile) {
    std::string d = qv_tmpdir("lcurl_tls");
    // A CA, a server certificate for 127.0.0.1 signed by it, and an unrelated CA.
    std::string ossl = "cd '" + d + "' && ";
    // Without -nodes openssl would ask for a pass phrase when it writes each key, and the test
    // would wait for a terminal.
    const char *ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The certificate has to be marked as a CA that may sign others, or it could not serve as the
    // issuer when the client checks the server. This first command creates gen.log and the later
    // ones append, so a failure further down can print the whole log.
    ASSERT_EQ(0, sh(ossl + "openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=qv-test-ca"
                    " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
                    " > gen.log 2>&1"));
    ASSERT_EQ(0, sh(ossl + "openssl req -x509 " + ec + " -keyout other.key -out other.pem -days 2 -subj /CN=qv-other-ca"
                    " -addext basicConstraints=critical,CA:TRUE >> gen.log 2>&1"));
    // The client connects by address, so the certificate needs an IP entry among its alternative
    // names for the host check to succeed. The extensions are in a file because openssl x509 takes
    // them from there when it signs the request.
    qv_write_file(d + "/ext.cnf",
                  "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
    // The server's key and request come first, then the first CA signs the request. The && keeps
    // the signing from running without a request.
    ASSERT_EQ(0, sh(ossl + "openssl req " + ec + " -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 >> gen.log 2>&1"
                    " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2"
                    " -extfile ext.cnf >> gen.log 2>&1"))
        << qv_read_file(d + "/gen.log");

    peer tls;
    // Port 0 lets the system choose, and s_server prints the chosen port in its ACCEPT line. With
    // -www it answers a request with a status page. It stops after three connections, which
    // matches the three requests of the script below.
    ASSERT_TRUE(tls.start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", d + "/srv.pem", "-key",
                           d + "/srv.key", "-www", "-naccept", "3"},
                          d + "/tls.out"));
    std::string s = tls.wait_for("ACCEPT 127.0.0.1:");
    size_t at = s.find("ACCEPT 127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << s;
    int port = atoi(s.c_str() + at + 17);
    ASSERT_GT(port, 0);
    auto r = lua_script(d, "tls.lua", R"LUA(
local curl = require('lcurl.safe')
local url = 'https://127.0.0.1:' .. arg[1] .. '/'
local body = {}
local e = curl.easy{url = url, cainfo = arg[2] .. '/ca.pem', writefunction = function(s) body[#body + 1] = s end}
local ok, err = e:perform()
local text = table.concat(body)
print(ok == e, err, e:getinfo_response_code(), text:match('s_server') ~= nil, text:match('TLSv1%.[23]') ~= nil)
-- Another CA's file, and no CA file (the system's store), both reject the server.
ok, err = curl.easy{url = url, cainfo = arg[2] .. '/other.pem', writefunction = function() end}:perform()
print(ok, err:no(), err:name())
ok, err = curl.easy{url = url, writefunction = function() end}:perform()
print(ok, err:name())
)LUA",
                        {std::to_string(port), d});
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the first request trusts the CA that signed the server. Its body is the status page,
    // which names s_server and the TLS version. 60 is libcurl's code for a peer that failed
    // verification; the request without cainfo fails in the same way, because the test CA is not
    // in the system's store.
    EXPECT_EQ(r.out,
              "true\tnil\t200\ttrue\ttrue\n"
              "nil\t60\tPEER_FAILED_VERIFICATION\n"
              "nil\tPEER_FAILED_VERIFICATION\n")
        << qv_read_file(d + "/tls.out");
}

// Each Lua run ends with libcurl's and SQLite's teardown; the next run in the same
// process starts them again.
TEST(LuaCurl, TwoRunsInOneProcessReinitialise) {
    std::string d = qv_tmpdir("lcurl_twice");
    qv_write_file(d + "/in.txt", "payload\n");
    // A file URL exercises libcurl without a server. The table outlives the first run and both
    // runs use the same key, so the second must reopen the encrypted database and find the earlier
    // row. sub(1, -2) removes the newline that ends the payload.
    qv_write_file(d + "/run.lua",
                  "local t = {}\n"
                  "lcurl.easy{url = 'file://" + d + "/in.txt', writefunction = function(s) t[#t + 1] = s end}:perform()\n"
                  "local db = lsqlcipher.open('" + d + "/twice.db')\n"
                  "db:key('k')\n"
                  "db:exec('create table if not exists r(x)')\n"
                  "db:exec('insert into r values (1)')\n"
                  "for n in db:urows('select count(*) from r') do print(table.concat(t):sub(1, -2), n) end\n"
                  "db:close()\n");
    // The two commands are given in one -e text so that they share a process; two calls of qv_run
    // would not test starting the libraries again after their teardown.
    auto r = qv_run({"-e", "lua " + d + "/run.lua;lua " + d + "/run.lua"}, lua_opts());
    EXPECT_EQ(r.status, 0) << r.err;
    // The number is the row count: 1 after the first insert, 2 after the second.
    EXPECT_NE(r.out.find("payload\t1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("payload\t2\n"), std::string::npos) << r.out;
}

// Opening the modules gives the option constants and the named setters without loading
// libcurl; the first handle loads it.
TEST(LuaCurl, OpensWithoutLoadingLibcurl) {
    std::string d = qv_tmpdir("lcurl_lazy");
    // loaded() looks for the library's name in the process's memory map, which shows what is
    // really loaded and not what the modules report. It is called after the two requires and again
    // after the first easy handle is made.
    auto r = lua_script(d, "lazy.lua", R"LUA(
local function loaded()
  for l in io.lines('/proc/self/maps') do if l:find('libcurl', 1, true) then return true end end
  return false
end
local curl, safe = require('lcurl'), require('lcurl.safe')
print(loaded(), curl.OPT_URL, safe.OPT_POSTFIELDS, curl.OPT_ENCODING == curl.OPT_ACCEPT_ENCODING)
local e = curl.easy()
print(loaded(), type(e.setopt_url), e.setopt_url == e.setopt_url, type(e.unsetopt_accept_encoding))
print(e.setopt_URL, e.setopt_nosuch, e.unsetopt_, e[1])
print(e:setopt('url', 'http://127.0.0.1:1/') == e, e:setopt_verbose(false) == e, e:unsetopt(curl.OPT_URL) == e)
print(pcall(e.setopt, e, 'nosuch', 1))
print(pcall(e.setopt, e, -1, 1))
print(type(e.getinfo_effective_url), e.getinfo_EFFECTIVE_URL, e:getinfo_response_code(), e:getinfo_http_code())
e:close()
)LUA",
                        {});
    EXPECT_EQ(r.status, 0) << r.err;
    // Field lookup and setopt treat unknown names differently: an unknown or wrongly cased field
    // such as setopt_URL is just nil, while setopt with an unknown name or number raises an
    // argument error. The same setter function comes back on a second lookup. Both response codes
    // are 0 because no transfer has run.
    EXPECT_EQ(r.out,
              "false\t10002\t10015\ttrue\n"
              "true\tfunction\ttrue\tfunction\n"
              "nil\tnil\tnil\tnil\n"
              "true\ttrue\ttrue\n"
              "false\tbad argument #2 to '?' (unknown option nosuch)\n"
              "false\tbad argument #2 to '?' (unknown option -1)\n"
              "function\tnil\t0\t0\n");
}
