// The mbedtls module against OpenSSL on 127.0.0.1: a qvsh TLS client (LuaSocket
// transport) talks to "openssl s_server", a DTLS client to its DTLS mode, a qvsh TLS
// server answers "openssl s_client", and a client given another CA's file (or a wrong
// server name) refuses the server. Certificates are made for the run with the openssl
// command.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

// Puts qvsh and the openssl tools at the two ends of loopback connections, as separate processes,
// and judges them by output and exit status. The certificates are made once for the suite. A test
// spawns the listening side, waits for the line that tells its port, starts the other side on that
// port, then collects the results. The helpers share one child record, whose buffer keeps all the
// output read so far, so a failed check can print it.
const char *k_script = QV_E2E_DIR "/tls_peer.lua";
#define VERIFY_FAILED "mbedtls error -9984 (X509 - Certificate verification failed"

// A child process with its standard input and its joined standard output and error
// on pipes.
struct child {
    pid_t pid = -1;
    // -1 means not open; finish skips such a descriptor instead of closing it.
    int in = -1;
    int out = -1;
    // Never trimmed: read_line_with searches it from the start, so a line found once is found
    // again by a later call.
    std::string buf;
};

// The program is looked up on PATH. env is added to the inherited environment after four variables
// are taken out, so a caller can still set one of those.
child spawn(const std::vector<std::string> &args, const std::map<std::string, std::string> &env) {
    int in[2], out[2];
    if (pipe(in) || pipe(out)) abort();
    child c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        // The dup2 copies stay open. If the child kept in[1], it would hold the write end of its
        // own standard input and never see it end.
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        for (const char *k : {"QV_SH_DBG", "QV_LOG_LEVEL", "LUA_INIT", "LUA_INIT_5_4"}) unsetenv(k);
        for (auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // _exit, not exit: the forked copy must not run the test program's exit handlers or flush
        // its copied stdio buffers. 127 is the status shells use for a command that can't be
        // started.
        _exit(127);
    }
    // The parent drops the child's ends. With out[1] still open here, a read of c.out would not
    // report the end after the child is gone.
    close(in[0]);
    close(out[1]);
    c.in = in[1];
    c.out = out[0];
    // A write to a child that has already ended then fails with EPIPE instead of killing the test
    // program.
    signal(SIGPIPE, SIG_IGN);
    return c;
}

// Reads until the output holds a line that starts with prefix (returned) or ends;
// gives up after timeout_s seconds.
std::string read_line_with(child &c, const std::string &prefix, int timeout_s = 60) {
    time_t deadline = time(nullptr) + timeout_s;
    for (;;) {
        size_t at = 0;
        // Only whole lines count. If "ACCE" arrives first, nothing matches until the rest and its
        // newline have been appended.
        for (size_t nl; (nl = c.buf.find('\n', at)) != std::string::npos; at = nl + 1)
            if (c.buf.compare(at, prefix.size(), prefix) == 0) return c.buf.substr(at, nl - at);
        if (time(nullptr) > deadline) return "";
        struct pollfd p = {c.out, POLLIN, 0};
        // Waits at most a second at a time, so the deadline is checked even when the child stays
        // silent.
        if (poll(&p, 1, 1000) <= 0) continue;
        char b[4096];
        ssize_t n = read(c.out, b, sizeof b);
        // At the end of output, a last line without its newline is not returned, but it stays in
        // buf for the failure message.
        if (n <= 0) return "";
        c.buf.append(b, (size_t)n);
    }
}

// Reads the rest of the output until the child closes it.
std::string read_rest(child &c, int timeout_s = 60) {
    time_t deadline = time(nullptr) + timeout_s;
    while (time(nullptr) <= deadline) {
        struct pollfd p = {c.out, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        char b[4096];
        ssize_t n = read(c.out, b, sizeof b);
        if (n <= 0) break;
        c.buf.append(b, (size_t)n);
    }
    // Holds the whole output, with the lines read_line_with went past. After a timeout it is just
    // what came so far.
    return c.buf;
}

// Closing the input first lets a child that reads it to the end finish by itself. Without kill_it
// the output should be drained before the call, as its pipe is closed before the wait. A child
// ended by a signal gives 128 plus its number: SIGTERM, 15, gives 143.
int finish(child &c, bool kill_it) {
    if (c.in >= 0) close(c.in);
    if (kill_it) kill(c.pid, SIGTERM);
    if (c.out >= 0) close(c.out);
    int st = 0;
    waitpid(c.pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::map<std::string, std::string> qvsh_env() {
    return {{"LSAN_OPTIONS", "suppressions=" QV_E2E_DIR "/lsan_physfs.supp"}};
}

class Mbedtls : public ::testing::Test {
protected:
    // Static because SetUpTestSuite runs once, before the first test, and has no fixture object;
    // the tests then share the files.
    static std::string dir;

    // A CA, a second CA, and a server certificate for "localhost" signed by the first.
    static void SetUpTestSuite() {
        dir = qv_tmpdir("mbedtls");
        // Joined with && so that the first failing command stops the rest. -nodes leaves the keys
        // without a passphrase, so nothing prompts. The subject alternative name is what lets
        // "localhost" match the server certificate.
        std::string cmd =
            "cd '" + dir + "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2"
            " -subj /CN=TestCA && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca2.key -out ca2.crt -days 2"
            " -subj /CN=OtherCA && "
            "openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=localhost && "
            "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext && "
            "openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
            " -out srv.crt -days 2 -extfile san.ext";
        std::string log = dir + "/setup.log";
        // The parentheses send the output of the whole chain to the log, which is printed if the
        // set-up fails.
        ASSERT_EQ(0, system(("(" + cmd + ") >'" + log + "' 2>&1").c_str())) << qv_read_file(log);
    }

    static std::string f(const std::string &name) { return dir + "/" + name; }
};

std::string Mbedtls::dir;

TEST_F(Mbedtls, ClientTalksToOpensslServer) {
    struct tcase {
        const char *ca, *host;
        const char *want_out;  // in the client's output
        int status;
    } cases[] = {
        {"ca.crt", "localhost", "handshake ok\nreply: olleh\n", 0},
        {"ca2.crt", "localhost", "handshake failed: " VERIFY_FAILED, 1},
        {"ca.crt", "elsewhere", "handshake failed: " VERIFY_FAILED, 1},
    };
    // A new server for each case, because -naccept 1 ends it after one connection. -rev sends
    // lines back reversed, which is why "hello" returns as "olleh".
    for (const auto &t : cases) {
        SCOPED_TRACE(std::string(t.ca) + " " + t.host);
        child srv = spawn({"timeout", "120", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", f("srv.crt"),
                           "-key", f("srv.key"), "-naccept", "1", "-rev"},
                          {});
        std::string accept = read_line_with(srv, "ACCEPT ");
        ASSERT_NE("", accept) << srv.buf;
        std::string port = accept.substr(accept.rfind(':') + 1);
        auto r = qv_run({"lua", k_script, "client", port, f(t.ca), t.host, "hello"},
                        {.env = qvsh_env(), .unset = {"LUA_INIT", "LUA_INIT_5_4"}});
        finish(srv, true);
        // Joined because want_out may be on either stream.
        std::string all = r.out + r.err;
        EXPECT_NE(std::string::npos, all.find(t.want_out)) << all;
        EXPECT_EQ(t.status, r.status) << all;
    }
}

TEST_F(Mbedtls, DtlsClientTalksToOpensslServer) {
    // s_server ends at the end of its standard input: the pipe stays open until finish.
    child srv = spawn({"timeout", "120", "openssl", "s_server", "-dtls1_2", "-accept",
                       "127.0.0.1:0", "-cert", f("srv.crt"), "-key", f("srv.key"), "-naccept", "1"},
                      {});
    std::string accept = read_line_with(srv, "ACCEPT ");
    ASSERT_NE("", accept) << srv.buf;
    std::string port = accept.substr(accept.rfind(':') + 1);
    auto r = qv_run({"lua", k_script, "dtls-client", port, f("ca.crt"), "localhost", "over udp"},
                    {.env = qvsh_env(), .unset = {"LUA_INIT", "LUA_INIT_5_4"}});
    // The client has ended by now, but the server may print the data a little later, hence the
    // wait. There is no -rev here, so the text is looked for in the server's own output.
    std::string got = read_line_with(srv, "over udp", 30);
    finish(srv, true);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    // Nine bytes: the eight of "over udp" and one more. read_line_with matches the text only once
    // a newline follows it.
    EXPECT_NE(std::string::npos, r.out.find("handshake ok\nsent 9\n")) << r.out << r.err;
    EXPECT_EQ("over udp", got) << srv.buf;
}

TEST_F(Mbedtls, ServerAnswersOpensslClient) {
    // Credentials given to newconfig, then the installation's default credentials.
    struct tcase {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
    } cases[] = {
        {{f("srv.crt"), f("srv.key")}, {}},
        {{}, {{"QV_TLS_SERVER_CERT", f("srv.crt")}, {"QV_TLS_SERVER_KEY", f("srv.key")}}},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.args.empty() ? "default credentials" : "certificate files");
        std::vector<std::string> args = {QVSH_BIN, "lua", k_script, "server"};
        args.insert(args.end(), t.args.begin(), t.args.end());
        auto env = qvsh_env();
        // insert keeps an entry that is already there, so a case can add variables but not replace
        // those of qvsh_env.
        env.insert(t.env.begin(), t.env.end());
        child srv = spawn(args, env);
        std::string line = read_line_with(srv, "port ");
        ASSERT_NE("", line) << srv.buf;
        // substr(5) drops "port ": "port 40123" becomes "40123".
        child cli = spawn({"timeout", "120", "openssl", "s_client", "-connect", "127.0.0.1:" + line.substr(5),
                           "-quiet", "-CAfile", f("ca.crt"), "-verify_return_error",
                           "-verify_hostname", "localhost"},
                          {});
        // The line waits in the pipe until s_client reads it. The input stays open until finish,
        // so the client doesn't see its end before the reply has come.
        ASSERT_EQ(6, write(cli.in, "hello\n", 6));
        // The client is drained and reaped first, then the server. Neither is killed, so both exit
        // statuses are their own.
        std::string cli_out = read_rest(cli);
        int cli_status = finish(cli, false);
        std::string srv_out = read_rest(srv);
        int srv_status = finish(srv, false);
        EXPECT_EQ(0, cli_status) << cli_out;
        EXPECT_NE(std::string::npos, cli_out.find("echo: hello\n")) << cli_out;
        EXPECT_NE(std::string::npos, srv_out.find("handshake ok\ngot: hello\n")) << srv_out;
        EXPECT_EQ(0, srv_status) << srv_out;
    }
}

TEST_F(Mbedtls, ServerWithoutCredentialsIsRefused) {
    // No connection is needed: newconfig itself fails on the certificate named by the variable,
    // and the uncaught Lua error gives status 1.
    auto r = qv_run({"lua", "-e", "mbedtls.ssl.newconfig('tls-server')"},
                    {.env = {{"QV_TLS_SERVER_CERT", f("missing.crt")},
                             {"LSAN_OPTIONS", qvsh_env()["LSAN_OPTIONS"]}}});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find(f("missing.crt") + ": can't parse certificate")) << r.err;
}

}  // namespace
