// Virtual-file streams: modes, buffering in both directions, text mode, line input,
// positioning, the built-in drivers, the crypt hook, names with volumes and archives,
// the standard streams and failures (missing files, a full device, bad streams).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/log_hook_capture.h"
#include "libpal/libpal.h"
#include "libpal/os/os_file.h"
#include "libpal/string/str_url.h"
#include "libpal/vfile/qvfile.h"
#include "common/file_io.h"
#include "common/tmp_dir.h"

namespace {

class QvFile : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        qvfile_init();
        dir = qv_test_mkdtemp("qvfile");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        qv_test_rmtree(dir);
    }
    std::string path(const char *name) const { return dir + "/" + name; }
};

}  // namespace

TEST_F(QvFile, ModeTexts) {
    struct Case {
        const char *mode;
        int share;
        int ok;
        uint32_t oflags;
        uint32_t sflags;
    } cases[] = {
        {"r", 16, 1, OS_PF_READ, QVF_NOWR},
        {"rw", 16, 1, OS_PF_READ, QVF_NOWR},  // "w" after "r" ends the parse
        {"r+", 16, 1, OS_PF_RDWR, 0},
        {"rb+", 16, 1, OS_PF_RDWR, QVF_BIN},
        {"w+b", 16, 1, OS_PF_RDWR | OS_PF_CREATE | OS_PF_TRUNC, QVF_BIN},
        {"wb", 16, 1, OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC, QVF_NORD | QVF_BIN},
        {"a", 16, 1, OS_PF_WRITE | OS_PF_CREATE | OS_PF_APPEND, QVF_NORD | QVF_APP},
        {"r", 48, 1, OS_PF_READ | 0x600, QVF_NOWR},
        {"r", 128, 1, OS_PF_READ | 0x100, QVF_NOWR},
        {"w", 128, 1, OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC, QVF_NORD},
        {"x", 16, 0, 0, 0},
        {"", 16, 0, 0, 0},
        {"r", 17, 0, 0, 0},
    };
    for (const Case &c : cases) {
        uint32_t of = 0, sf = 0;
        int r = qvfmodeflags(c.mode, c.share, &of, &sf);
        EXPECT_EQ(r == 0, c.ok == 1) << c.mode;
        if (c.ok) {
            EXPECT_EQ(of, c.oflags) << c.mode << " share " << c.share;
            EXPECT_EQ(sf, c.sflags) << c.mode;
        }
    }
}

TEST_F(QvFile, TextModeDropsCrBinaryKeepsIt) {
    std::string p = path("crlf");
    ASSERT_TRUE(qv_test_write_file(p, std::string("a\r\nb", 4)));
    for (int bin = 0; bin < 2; bin++) {
        const char *mode = bin ? "rb" : "r";
        std::string want = bin ? std::string("a\r\nb") : std::string("a\nb");
        qvfile_stream *f = qvfopen(p.c_str(), mode);
        ASSERT_NE(f, nullptr);
        std::string got;
        for (int c; (c = qvfgetc(f)) != -1;) got += (char)c;
        EXPECT_EQ(got, want) << mode;
        EXPECT_EQ(qvfeof(f), 1);
        qvrewind(f);
        char buf[16] = {0};
        EXPECT_EQ(qvfread(buf, 1, sizeof buf, f), (int64_t)want.size());
        EXPECT_EQ(std::string(buf, want.size()), want);
        qvrewind(f);
        EXPECT_STREQ(qvfgets(buf, sizeof buf, f), bin ? "a\r\n" : "a\n");
        EXPECT_STREQ(qvfgets(buf, sizeof buf, f), "b");
        EXPECT_EQ(qvfgets(buf, sizeof buf, f), nullptr);
        // size 0: 0 in binary mode, -1 in text mode
        EXPECT_EQ(qvfread(buf, 0, 1, f), bin ? 0 : -1);
        EXPECT_EQ(qvfclose(f), 0);
    }
}

TEST_F(QvFile, ReadWriteStreamSeeksAcrossDirections) {
    std::string p = path("rw");
    ASSERT_TRUE(qv_test_write_file(p, ""));
    qvfile_stream *f = qvfopen(p.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(qvfwrite("abc", 1, 3, f), 3u);
    EXPECT_EQ(qvftell(f), 3);
    EXPECT_EQ(qvfseek(f, 0, SEEK_SET), 0);
    char buf[8] = {0};
    EXPECT_EQ(qvfread(buf, 1, 3, f), 3);
    EXPECT_STREQ(buf, "abc");
    // Reading then writing continues at the logical position, not the driver's.
    EXPECT_EQ(qvfseek(f, 1, SEEK_SET), 0);
    EXPECT_EQ(qvfgetc(f), 'b');
    EXPECT_EQ(qvfputc('X', f), 'X');
    EXPECT_EQ(qvftell(f), 3);
    EXPECT_EQ(qvfclose(f), 0);
    EXPECT_EQ(qv_test_read_file(p), "abX");

    // A read-only stream refuses writes, a write-only one reads.
    f = qvfopen(p.c_str(), "r");
    EXPECT_EQ(qvfwrite("z", 1, 1, f), 0u);
    EXPECT_EQ(qvferror(f), 1);
    qvclearerr(f);
    EXPECT_EQ(qvferror(f), 0);
    qvfclose(f);
    f = qvfopen(p.c_str(), "a");
    EXPECT_EQ(qvfgetc(f), -1);
    EXPECT_EQ(qvferror(f), 1);
    EXPECT_EQ(qvfputline("tail", f), 10);
    EXPECT_EQ(qvfclose(f), 0);
    EXPECT_EQ(qv_test_read_file(p), "abXtail\n");
}

// A caller's driver that records every write.
namespace {
struct rec_drv {
    std::vector<std::string> writes;
    std::string opened;
    uint32_t oflags = 0;
};
rec_drv *g_rec;
void *rec_open(void *ctx, const char *name, uint32_t of) {
    g_rec = (rec_drv *)ctx;
    g_rec->opened = name;
    g_rec->oflags = of;
    return ctx;
}
int rec_close(void *) { return 0; }
int64_t rec_write(void *h, const void *b, uint64_t n) {
    ((rec_drv *)h)->writes.emplace_back((const char *)b, n);
    return (int64_t)n;
}
}  // namespace

TEST_F(QvFile, LineBufferingAndCallerDriver) {
    rec_drv rd;
    qvfile_drv drv = {nullptr, nullptr, rec_open, rec_close, nullptr, nullptr, rec_write,
                      nullptr, &rd};
    qvfile_stream *f = qvfopen_drv("/x/y?type=zz&a=1", "w", &drv);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(rd.opened, "/x/y?type=zz");
    EXPECT_TRUE(rd.oflags & QVO_TYPE_QUERY);
    EXPECT_EQ(qvsetlinebuf(f), 0);
    EXPECT_EQ(qvfwrite("x\ny", 1, 3, f), 3u);
    ASSERT_EQ(rd.writes.size(), 1u);
    EXPECT_EQ(rd.writes[0], "x\n");
    EXPECT_EQ(qvfputc('\n', f), '\n');
    auto joined = [&] {
        std::string all;
        for (const auto &w : rd.writes) all += w;
        return all;
    };
    EXPECT_EQ(joined(), "x\ny\n");
    EXPECT_EQ(qvfprintf(f, "%s-%d", "n", 5), 3);
    EXPECT_EQ(joined(), "x\ny\n");
    EXPECT_EQ(qvfclose(f), 0);
    EXPECT_EQ(joined(), "x\ny\nn-5");

    // Unbuffered: every write goes out at once; a long printf goes out whole.
    rd.writes.clear();
    f = qvfopen_drv("/x", "w", &drv);
    EXPECT_EQ(rd.opened, "/x");
    EXPECT_FALSE(rd.oflags & QVO_TYPE_QUERY);
    qvsetvbuf(f, nullptr, QV_IONBF, 0);
    qvfputc('a', f);
    std::string big(5000, 'q');
    EXPECT_EQ(qvfprintf(f, "%s", big.c_str()), 5000);
    ASSERT_EQ(rd.writes.size(), 2u);
    EXPECT_EQ(rd.writes[1], big);
    EXPECT_EQ(qvsetvbuf(f, nullptr, 3, 0), -1);
    qvfclose(f);
}

TEST_F(QvFile, MkstempTemplates) {
    std::string bad = path("t-XXXX");
    EXPECT_EQ(qvmkstemp(bad.data()), nullptr);
    std::string good = path("t-XXXXXX");
    qvfile_stream *f = qvmkstemp(good.data());
    ASSERT_NE(f, nullptr);
    std::string tail = good.substr(good.size() - 6);
    EXPECT_NE(tail, "XXXXXX");
    for (char c : tail) EXPECT_TRUE(isalnum((unsigned char)c)) << tail;
    struct stat st;
    ASSERT_EQ(stat(good.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(qvfputline("tmp", f), 10);
    EXPECT_GE(qvfileno(f), 0);
    EXPECT_EQ(qvfclose(f), 0);
    EXPECT_EQ(qv_test_read_file(good), "tmp\n");
}

TEST_F(QvFile, UngetcUpToEightBytes) {
    qvfile_stream *f = qvfopen_str("hello");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(qvfgetc(f), 'h');  // refill: the read position is at the buffer start + 1
    EXPECT_EQ(qvungetc('h', f), 'h');
    for (int i = 0; i < 8; i++) EXPECT_EQ(qvungetc('0' + i, f), '0' + i) << i;
    EXPECT_EQ(qvungetc('z', f), -1);
    EXPECT_EQ(qvungetc(-1, f), -1);
    char buf[32];
    EXPECT_STREQ(qvfgets(buf, sizeof buf, f), "76543210hello");
    EXPECT_EQ(qvfclose(f), 0);
}

TEST_F(QvFile, BufferSizeSetting) {
    LogCapture cap;
    int64_t old = qvfile_get_rw_bsize();
    EXPECT_EQ(qvfile_set_rw_bsize(4096), 0);
    EXPECT_TRUE(cap.has("bs=4096 error: may too small"));
    qvfile_stream *f = qvfopen_str("x");
    EXPECT_EQ(f->buf_size, 4096u);
    qvfclose(f);
    qvfile_set_rw_bsize(old);
}

TEST_F(QvFile, TextAndTempfileDrivers) {
    qvfile_stream *f = qvfopen_str("abc");
    char buf[8] = {0};
    ASSERT_EQ(qvfseek(f, 1, SEEK_SET), 0);
    EXPECT_EQ(qvfread(buf, 1, 5, f), 2);
    EXPECT_STREQ(buf, "bc");
    ASSERT_EQ(qvfseek(f, 10, SEEK_SET), 0);
    EXPECT_EQ(qvfread(buf, 1, 5, f), 0);
    EXPECT_EQ(qvfwrite("z", 1, 1, f), 0u);  // no write entry
    EXPECT_EQ(qvfclose(f), 0);

    f = qvtmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(qvfwrite("0123456789", 1, 10, f), 10u);
    EXPECT_EQ(qvftell(f), 10);
    qvrewind(f);
    EXPECT_EQ(qvfgetc(f), '0');
    EXPECT_EQ(qvftell(f), 1);
    EXPECT_EQ(qvfclose(f), 0);
}

TEST_F(QvFile, CommandStreams) {
    char buf[256];
    qvfile_stream *f = qvpopen("echo hi", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(qvfgets(buf, sizeof buf, f), "hi\n");
    EXPECT_EQ(qvpclose(f), 0);

    // Only standard error: its text is read.
    f = qvpopen("echo oops >&2", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(qvfgets(buf, sizeof buf, f), "oops\n");
    EXPECT_EQ(qvpclose(f), 0);

    // The status comes back from the close; a large standard error does not block.
    f = qvpopen("head -c 300000 /dev/zero >&2; echo done; exit 3", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(qvfgets(buf, sizeof buf, f), "done\n");
    EXPECT_EQ(qvpclose(f), 3 << 8);  // the wait status of "exit 3"

    // Output that cannot get its memory makes the open fail, not a cut text.
    {
        static pl_malloc_hooks saved;
        saved = g_pl_malloc_hooks;
        pl_malloc_init(saved.malloc_fn,
                       [](void *p, uint64_t n) { return n > 100000 ? nullptr : saved.realloc_fn(p, n); },
                       saved.free_fn);
        errno = 0;
        f = qvpopen("head -c 300000 /dev/zero", "r");
        g_pl_malloc_hooks = saved;
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(errno, ENOMEM);
    }
    // A command killed by a signal is told apart from one that exited with its number.
    f = qvpopen("kill -9 $$", "r");
    ASSERT_NE(f, nullptr);
    int st = qvpclose(f);
    EXPECT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), 9);

    // "w": the writes feed the command's standard input.
    std::string out = path("cmd_out");
    std::string cmd = "cat > '" + out + "'";
    f = qvpopen(cmd.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::string big(200000, 'k');
    EXPECT_EQ(qvfwrite(big.data(), 1, big.size(), f), big.size());
    EXPECT_EQ(qvfputline("end", f), 10);
    EXPECT_EQ(qvpclose(f), 0);
    EXPECT_EQ(qv_test_read_file(out), big + "end\n");

    EXPECT_EQ(qvpopen("true", "r+"), nullptr);
}

namespace {
int g_crypt_opens, g_crypt_closes;
std::string g_last_key;
void *xor_open(const char *, const char *key) {
    g_crypt_opens++;
    g_last_key = key;
    return (void *)1;
}
void xor_close(void *) { g_crypt_closes++; }
// Byte i of the file is XORed with (offset + i) & 0xff: offsets must be right.
void xor_process(void *, int, void *buf, uint64_t len, int64_t off) {
    uint8_t *b = (uint8_t *)buf;
    for (uint64_t i = 0; i < len; i++) b[i] ^= (uint8_t)((off + (int64_t)i) * 7 + 1);
}
}  // namespace

TEST_F(QvFile, CryptHookAttachesByQueryKey) {
    std::string p = path("ciph");
    qvfile_stream *f = qvfopen((p + "?key=secret&alg=x").c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->crypt, nullptr);  // no hooks set: nothing attached
    qvfclose(f);

    qvfile_set_crypt_func(xor_open, xor_close, xor_process);
    g_crypt_opens = g_crypt_closes = 0;
    f = qvfopen((p + "?alg=x").c_str(), "w");
    EXPECT_EQ(f->crypt, nullptr);
    qvfclose(f);
    EXPECT_EQ(g_crypt_opens, 0);

    std::string plain;
    for (int i = 0; i < 700000; i++) plain += (char)('a' + i % 26);
    std::string copy = plain;
    f = qvfopen((p + "?alg=x&key=s%41").c_str(), "wb");
    ASSERT_NE(f->crypt, nullptr);
    EXPECT_EQ(g_last_key, "sA");
    EXPECT_EQ(qvfwrite("head", 1, 4, f), 4u);
    EXPECT_EQ(qvfwrite(plain.data(), 1, plain.size(), f), plain.size());  // direct write
    EXPECT_EQ(plain, copy);  // the caller's memory is not transformed
    EXPECT_EQ(qvfclose(f), 0);
    EXPECT_EQ(g_crypt_closes, 1);
    std::string raw = qv_test_read_file(p);
    ASSERT_EQ(raw.size(), plain.size() + 4);
    EXPECT_NE(raw.substr(4, 100), plain.substr(0, 100));

    f = qvfopen((p + "?key=s").c_str(), "rb");
    std::string back(raw.size(), 0);
    EXPECT_EQ(qvfread(back.data(), 1, 10, f), 10);
    EXPECT_EQ(qvfread(back.data() + 10, 1, back.size() - 10, f), (int64_t)back.size() - 10);
    EXPECT_EQ(back, "head" + plain);
    qvfclose(f);
    qvfile_crypt_clear_func();
}

namespace {
int64_t alt_read(void *, void *buf, uint64_t n) {
    memset(buf, 'Z', n);
    return (int64_t)n;
}
}  // namespace

TEST_F(QvFile, HostDriverReplacementAndRestore) {
    std::string p = path("host");
    ASSERT_TRUE(qv_test_write_file(p, "real"));
    qvfile_drv alt = *drv_file_get_ops();
    alt.read = alt_read;
    drv_file_set_ops(&alt);
    qvfile_stream *f = qvfopen(p.c_str(), "rb");
    EXPECT_EQ(qvfgetc(f), 'Z');
    qvfclose(f);
    drv_file_set_ops(nullptr);
    f = qvfopen(p.c_str(), "rb");
    EXPECT_EQ(qvfgetc(f), 'r');
    qvfclose(f);
}

TEST_F(QvFile, FailuresAreReportedAndKeepWrittenData) {
    EXPECT_EQ(qvfopen(path("missing/none").c_str(), "r"), nullptr);
    EXPECT_EQ(qvfopen(path("nope").c_str(), "r"), nullptr);
    EXPECT_EQ(qvfopen(path("x").c_str(), "q"), nullptr);
    EXPECT_EQ(qvfdopen(-1, "r"), nullptr);

    if (access("/dev/full", W_OK) == 0) {
        qvfile_stream *f = qvfopen("/dev/full", "w");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(qvfwrite("abc", 1, 3, f), 3u);  // buffered
        EXPECT_EQ(qvfflush(f), -1);
        EXPECT_EQ(qvferror(f), 1);
        std::string big(1 << 20, 'x');
        EXPECT_LT(qvfwrite(big.data(), 1, big.size(), f), big.size());
        EXPECT_EQ(qvfputc('x', f), 'x');
        EXPECT_NE(qvfclose(f), 0);
    }

    // A write error met by the flush of every stream is still reported, once, by the
    // stream's own flush or close.
    if (access("/dev/full", W_OK) == 0) {
        for (int by_close = 0; by_close < 2; by_close++) {
            qvfile_stream *g = qvfopen("/dev/full", "w");
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(qvfputs("lost", g), 0);
            qvfflush(nullptr);
            errno = 0;
            if (by_close) {
                EXPECT_NE(qvfclose(g), 0);
                EXPECT_EQ(errno, ENOSPC);
                continue;
            }
            EXPECT_EQ(qvfflush(g), -1);
            EXPECT_EQ(errno, ENOSPC);
            EXPECT_EQ(qvfflush(g), 0);
            EXPECT_EQ(qvfclose(g), 0);
        }
    }

    // A write error after good data leaves the good data in the file.
    std::string p = path("keep");
    qvfile_stream *f = qvfopen(p.c_str(), "w");
    EXPECT_EQ(qvfputline("kept", f), 10);
    EXPECT_EQ(qvfflush(f), 0);
    EXPECT_EQ(qvfgetc(f), -1);
    EXPECT_EQ(qvfclose(f), 0);
    EXPECT_EQ(qv_test_read_file(p), "kept\n");
}

TEST_F(QvFile, FlushOfAPipeKeepsItsUnreadInput) {
    for (int use_setvbuf = 0; use_setvbuf < 2; use_setvbuf++) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const char text[] = "one\ntwo\nthree\n";
        ASSERT_EQ(write(fds[1], text, sizeof text - 1), (ssize_t)(sizeof text - 1));
        close(fds[1]);
        qvfile_stream *f = qvfdopen(fds[0], "r");
        ASSERT_NE(f, nullptr);
        char line[32];
        ASSERT_NE(qvfgets(line, sizeof line, f), nullptr);
        EXPECT_STREQ(line, "one\n");
        // The rest is in the stream's buffer; the pipe cannot take it back.
        if (use_setvbuf)
            EXPECT_EQ(qvsetvbuf(f, nullptr, QV_IOLBF, 0), 0);
        else
            EXPECT_EQ(qvfflush(f), 0);
        ASSERT_NE(qvfgets(line, sizeof line, f), nullptr);
        EXPECT_STREQ(line, "two\n");
        ASSERT_NE(qvfgets(line, sizeof line, f), nullptr);
        EXPECT_STREQ(line, "three\n");
        EXPECT_EQ(qvfgets(line, sizeof line, f), nullptr);
        qvfclose(f);
    }
}

TEST_F(QvFile, BadStreamIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(qvfgetc(nullptr), "");
    EXPECT_DEATH(
        {
            qvfile_stream fake;
            memset(&fake, 0, sizeof fake);
            qvfputc('a', &fake);
        },
        "");
}

TEST_F(QvFile, LinesRoundTripThroughSmallAndLargeBuffers) {
    std::string p = path("lines");
    std::string data;
    for (int i = 0; i < 20000; i++) data += std::string((size_t)(i * 37 % 300), (char)('a' + i % 26)) + "\n";
    data += "last-no-newline";
    int64_t old = qvfile_get_rw_bsize();
    for (int64_t bs : {(int64_t)64, (int64_t)0, (int64_t)4096, old}) {
        qvfile_set_rw_bsize(bs);
        qvfile_stream *w = qvfopen(p.c_str(), "wb");
        ASSERT_NE(w, nullptr);
        // Mixed write sizes: single bytes, small pieces, and pieces above the buffer.
        size_t pos = 0, step = 1;
        while (pos < data.size()) {
            size_t n = std::min(step, data.size() - pos);
            if (n == 1) qvfputc(data[pos], w);
            else ASSERT_EQ(qvfwrite(data.data() + pos, 1, n, w), n);
            pos += n;
            step = step * 3 % 9001 + 1;
        }
        ASSERT_EQ(qvfclose(w), 0);
        ASSERT_EQ(qv_test_read_file(p), data) << bs;

        qvfile_stream *r = qvfopen(p.c_str(), "rb");
        std::string got;
        char *line = nullptr;
        uint64_t cap = 0;
        int64_t n;
        while ((n = qvgetline(&line, &cap, r)) > 0) got.append(line, (size_t)n);
        EXPECT_EQ(got, data) << bs;
        qvrewind(r);
        got.clear();
        char small[50];
        while (qvfgets(small, sizeof small, r)) got += small;
        EXPECT_EQ(got, data) << bs;
        qvrewind(r);
        std::string big(data.size() + 10, 0);
        EXPECT_EQ(qvfread(big.data(), 1, 7, r), 7);
        EXPECT_EQ(qvfread(big.data() + 7, 1, big.size() - 7, r), (int64_t)data.size() - 7);
        EXPECT_EQ(big.substr(0, data.size()), data);
        pl_free(line);
        qvfclose(r);
    }
    qvfile_set_rw_bsize(old);

    qvfile_stream *r = qvfopen_str("ab");
    char b[4] = "zz";
    EXPECT_STREQ(qvfgets(b, 1, r), "");
    EXPECT_EQ(qvfgets(b, 0, r), nullptr);
    qvfclose(r);
}

TEST_F(QvFile, ReopenAndBom) {
    std::string a = path("a"), b = path("b");
    qvfile_stream *f = qvfopen(a.c_str(), "w");
    qvfputline("one", f);
    f = qvfreopen(b.c_str(), "w", f);
    ASSERT_NE(f, nullptr);
    qvfputline("two", f);
    EXPECT_EQ(qvfclose(f), 0);
    EXPECT_EQ(qv_test_read_file(a), "one\n");
    EXPECT_EQ(qv_test_read_file(b), "two\n");
    f = qvfopen(a.c_str(), "r");
    EXPECT_EQ(qvfreopen(path("none/x").c_str(), "r", f), nullptr);

    ASSERT_TRUE(qv_test_write_file(a, "\xEF\xBB\xBFhi"));
    ASSERT_TRUE(qv_test_write_file(b, "hi"));
    for (const std::string &p : {a, b}) {
        f = qvfopen(p.c_str(), "r");
        EXPECT_EQ(qvfskip_bom(f), p == a ? 1 : 0);
        char buf[8];
        EXPECT_STREQ(qvfgets(buf, sizeof buf, f), "hi");
        qvfclose(f);
    }
    // A name with a query opens the path alone.
    f = qvfopen((b + "?x=1").c_str(), "r");
    ASSERT_NE(f, nullptr);
    qvfclose(f);
}

TEST_F(QvFile, StandardStreamsAreFullyBuffered) {
    ASSERT_NE(qv_stdout, nullptr);
    ASSERT_NE(qv_stdin, nullptr);
    EXPECT_EQ(qvfileno(qv_stdout), 1);
    std::string p = path("std");
    os_file *file = os_file_open(p.c_str(), OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC);
    ASSERT_NE(file, nullptr);
    void *old = qv_stdout->handle;
    qvfflush(qv_stdout);
    ASSERT_EQ(qvfile_set_std_handle(1, file), 0);
    EXPECT_EQ(qvprintf("%s\n", "line"), 5);
    qvputs("more");
    EXPECT_EQ(qv_test_read_file(p), "");
    qvfflush(nullptr);
    EXPECT_EQ(qv_test_read_file(p), "line\nmore\n");
    qvputchar('!');
    qvfile_set_std_handle(1, (os_file *)old);  // the pending byte goes to the old target
    EXPECT_EQ(qv_test_read_file(p), "line\nmore\n!");
    os_file_close(file);
    EXPECT_EQ(qvfile_set_std_handle(3, nullptr), -1);
}

TEST_F(QvFile, OverlongNamesAreRefusedNotCut) {
    for (size_t reps : {2048u, 2100u, 5000u}) {
        std::string name = dir + "/";
        for (size_t i = 0; i < reps; i++) name += "a/";
        name += "b";
        errno = 0;
        EXPECT_EQ(qvfopen(name.c_str(), "w"), nullptr) << name.size();
        EXPECT_EQ(errno, ENAMETOOLONG) << name.size();
        EXPECT_NE(access((dir + "/a").c_str(), F_OK), 0);  // nothing made on the way
    }
}

TEST_F(QvFile, StandardInputSeeksOnlyWhenItIsAFile) {
    std::string p = path("in");
    ASSERT_TRUE(qv_test_write_file(p, "abc\ndef\n"));
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    auto use_stdin = [&](int fd) {
        dup2(fd, 0);
        close(fd);
        qvfile_init_std_env();  // nothing buffered from the previous input
    };
    use_stdin(open(p.c_str(), O_RDONLY));
    char line[16];
    ASSERT_NE(qvfgets(line, sizeof line, qv_stdin), nullptr);
    EXPECT_EQ(qvftell(qv_stdin), 4);
    EXPECT_EQ(qvfseek(qv_stdin, 1, SEEK_SET), 0);
    ASSERT_NE(qvfgets(line, sizeof line, qv_stdin), nullptr);
    EXPECT_STREQ(line, "bc\n");

    // A pipe has no position: the seek fails and the buffered input stays.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "one\ntwo\n", 8), 8);
    close(fds[1]);
    use_stdin(fds[0]);
    ASSERT_NE(qvfgets(line, sizeof line, qv_stdin), nullptr);
    errno = 0;
    EXPECT_EQ(qvfseek(qv_stdin, 0, SEEK_CUR), -1);
    EXPECT_EQ(errno, ESPIPE);
    ASSERT_NE(qvfgets(line, sizeof line, qv_stdin), nullptr);
    EXPECT_STREQ(line, "two\n");
    use_stdin(saved);
}

// A fake VFS: volumes are their mount URL; opens succeed for names starting with "ok".
namespace {
struct fake_vol {
    std::string url;
};
std::vector<std::string> g_mounts, g_umounts, g_vopens;
void *fv_mount(const char *url, verr_info *err) {
    g_mounts.push_back(url);
    if (strstr(url, "bad")) {
        VERR_SET(err, VERR_GENERAL_FAILURE, "no such archive");
        return nullptr;
    }
    return new fake_vol{url};
}
int fv_umount(void *v) {
    g_umounts.push_back(((fake_vol *)v)->url);
    delete (fake_vol *)v;
    return 0;
}
void *fv_open(void *v, const char *name, uint32_t) {
    g_vopens.push_back(((fake_vol *)v)->url + "|" + name);
    return strncmp(name, "ok", 2) == 0 || strncmp(name, "base/", 5) == 0 ? (void *)strdup(name) : nullptr;
}
int fv_close(void *h) {
    free(h);
    return 0;
}
int64_t fv_read(void *, void *buf, uint64_t n) {
    if (n) ((char *)buf)[0] = 'V';
    return n ? 1 : 0;
}
}  // namespace

TEST_F(QvFile, VolumesAndArchivePaths) {
    LogCapture cap;
    // Before a VFS table is set: volume paths fail with the count message.
    EXPECT_EQ(qvfopen("0:base/log.lua", "r"), nullptr);
    EXPECT_TRUE(cap.has("vol_idx=0 > max_vol_count=0"));
    char idx[4096];
    EXPECT_EQ(qvfile_vfs_mount("x.zip", idx), -1);

    static qvfile_drv vfs = {fv_mount, fv_umount, fv_open, fv_close, nullptr,
                             fv_read,  nullptr,   nullptr, nullptr};
    qvfile_vfs_set_drv(&vfs);
    g_mounts.clear();
    g_umounts.clear();
    ASSERT_EQ(qvfile_vfs_mount("mem://0x1_5?mount_fs=physfs&ftype=zip", idx), 0);
    EXPECT_STREQ(idx, "0");
    ASSERT_EQ(qvfile_vfs_mount("second.zip?key=hidden", idx), 0);
    EXPECT_STREQ(idx, "1");
    EXPECT_EQ(qvfile_vfs_mount("bad.zip?key=topsecret", idx), -1);
    EXPECT_TRUE(cap.has("mount [bad.zip?key=_] error: no such archive"));
    for (const auto &l : cap.lines()) EXPECT_EQ(l.find("topsecret"), std::string::npos) << l;

    EXPECT_EQ(qvfopen("3:a.txt", "r"), nullptr);
    EXPECT_TRUE(cap.has("vol_idx=3 > max_vol_count=2"));
    qvfile_stream *f = qvfopen("0:base/log.lua", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->flags & QVF_VOL);
    EXPECT_EQ(qvfgetc(f), 'V');
    EXPECT_EQ(qvfclose(f), 0);
    EXPECT_TRUE(g_umounts.empty());  // the volume stays mounted

    g_mounts.clear();
    f = qvfopen("dir/pack.ZIP/ok.txt", "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(g_mounts.size(), 1u);
    EXPECT_EQ(g_mounts[0], "dir/pack.ZIP");
    EXPECT_EQ(g_vopens.back(), "dir/pack.ZIP|ok.txt");
    EXPECT_EQ(qvfclose(f), 0);
    ASSERT_EQ(g_umounts.size(), 1u);
    EXPECT_EQ(g_umounts[0], "dir/pack.ZIP");
    // A failed open inside the archive unmounts it again.
    EXPECT_EQ(qvfopen("dir/p.7z\\missing", "r"), nullptr);
    EXPECT_EQ(g_umounts.size(), 2u);
    // Not an archive: a host path (missing here), no mount.
    g_mounts.clear();
    EXPECT_EQ(qvfopen(path("a.zipper/x").c_str(), "r"), nullptr);
    EXPECT_TRUE(g_mounts.empty());
    // A real directory whose name ends in ".zip" is a directory.
    ASSERT_EQ(mkdir(path("real.zip").c_str(), 0755), 0);
    ASSERT_TRUE(qv_test_write_file(path("real.zip/ok.txt"), "host"));
    f = qvfopen(path("real.zip/ok.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(qvfgetc(f), 'h');
    EXPECT_EQ(qvfclose(f), 0);
    EXPECT_TRUE(g_mounts.empty());
    // Memory blocks cannot be named.
    EXPECT_EQ(qvfopen("mem://0x1000_4096/a.zip/ok", "r"), nullptr);
    EXPECT_TRUE(g_mounts.empty());

    EXPECT_EQ(qvfile_vfs_umount("5"), -1);
    EXPECT_EQ(qvfile_vfs_umount("0"), 0);
    EXPECT_EQ(qvfile_vfs_count(), 1);
    qvfile_vfs_umount_all();
    EXPECT_EQ(qvfile_vfs_count(), 0);
    ASSERT_EQ(qvfile_vfs_mount("again.zip", idx), 0);
    EXPECT_STREQ(idx, "0");
    qvfile_vfs_umount_all();
}

TEST(QvFileInit, FirstUseBeforeStartWarnsOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            LogCapture cap;
            qvfile_stream *f = qvfopen_str("x");
            qvfile_stream *g = qvfopen_str("y");
            int warned = 0;
            for (const auto &l : cap.lines()) warned += l.find("pl_init must call..") != std::string::npos;
            exit(f && g && qvfile_is_init() && warned == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(QvFileNames, UrlPartsOfStreamNames) {
    char buf[URL_BUF_SIZE];
    str_url u;
    ASSERT_EQ(url_parser(&u, buf, "tcp://u:p@h:8080/a/b?x=1&y=2#f"), 0);
    EXPECT_STREQ(u.protocol, "tcp");
    EXPECT_STREQ(u.user, "u");
    EXPECT_STREQ(u.passwd, "p");
    EXPECT_STREQ(u.host, "h");
    EXPECT_EQ(u.port, 8080);
    EXPECT_STREQ(u.path, "/a/b");
    EXPECT_STREQ(u.query, "x=1&y=2");
    EXPECT_STREQ(u.hash, "f");
    ASSERT_EQ(url_parser(&u, buf, "tcp://[::1]:99"), 0);
    EXPECT_STREQ(u.host, "::1");
    EXPECT_EQ(u.port, 99);
    EXPECT_STREQ(u.path, "/");
    ASSERT_EQ(url_parser(&u, buf, "/tmp/x?mode=1"), 0);
    EXPECT_STREQ(u.protocol, "file");
    EXPECT_STREQ(u.path, "/tmp/x");
    EXPECT_STREQ(u.query, "mode=1");
    ASSERT_EQ(url_parser(&u, buf, "http://h/p#frag"), 0);
    EXPECT_STREQ(u.path, "/p");
    EXPECT_STREQ(u.hash, "frag");
    EXPECT_STREQ(u.query, "");
    // The at sign of a query is not a credential separator.
    ASSERT_EQ(url_parser(&u, buf, "http://good.example/p?mail=a@evil.example"), 0);
    EXPECT_STREQ(u.host, "good.example");
    EXPECT_STREQ(u.user, "");
    EXPECT_EQ(url_parser(&u, buf, "tcp://h:70000/"), -1);

    char out[URL_BUF_SIZE];
    EXPECT_EQ(url_get_query("/f?alg=a&key=k%20x", "key", "", out, sizeof out), 0);
    EXPECT_STREQ(out, "k x");
    url_get_query("/f?alg=a", "key", "dflt", out, sizeof out);
    EXPECT_STREQ(out, "dflt");
    EXPECT_STREQ(url_safe_hide_fmt("ftp://u:p@h:21/dir?x=1&key=abc", out),
                 "ftp://user:pwd@host:port/dir?x=1&key=_");
}
