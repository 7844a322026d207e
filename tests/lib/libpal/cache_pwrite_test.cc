// Write-behind and read-ahead block caches.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "libpal/tframe/cache_pwrite.h"

namespace {

// A file in memory that records every call made to it.
struct FakeFile {
    std::string data;
    std::vector<std::pair<uint64_t, int64_t>> calls;  // length, offset
    int64_t limit = -1;                                // most bytes per write, -1 unlimited
    int fail = 0;

    static int64_t write(void *h, const void *buf, uint64_t n, int64_t off) {
        FakeFile *f = (FakeFile *)h;
        f->calls.push_back({n, off});
        if (f->fail) return -1;
        if (f->limit >= 0 && n > (uint64_t)f->limit) n = (uint64_t)f->limit;
        if (f->data.size() < (uint64_t)off + n) f->data.resize((size_t)off + n, '.');
        memcpy(&f->data[(size_t)off], buf, n);
        return (int64_t)n;
    }
    static int64_t read(void *h, void *buf, uint64_t n, int64_t off) {
        FakeFile *f = (FakeFile *)h;
        f->calls.push_back({n, off});
        if (f->fail) return -1;
        if ((uint64_t)off >= f->data.size()) return 0;
        uint64_t m = std::min<uint64_t>(n, f->data.size() - (uint64_t)off);
        memcpy(buf, f->data.data() + off, m);
        return (int64_t)m;
    }
};

using Calls = std::vector<std::pair<uint64_t, int64_t>>;

}  // namespace

TEST(CachePwrite, GathersConsecutiveWritesIntoOneBlock) {
    FakeFile f;
    cache_pwrite_arg a = {16, &f, FakeFile::write};
    cache_pwrite_ctx *c = cache_pwrite_new(&a);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(cache_pwrite(c, "aaaa", 4, 0), 4);
    EXPECT_EQ(cache_pwrite(c, "bbbb", 4, 4), 4);
    EXPECT_EQ(cache_pwrite(c, "cccc", 4, 8), 4);
    EXPECT_TRUE(f.calls.empty());
    // A write elsewhere first writes the 12 pending bytes.
    EXPECT_EQ(cache_pwrite(c, "dd", 2, 100), 2);
    EXPECT_EQ(f.calls, (Calls{{12, 0}}));
    EXPECT_EQ(f.data, "aaaabbbbcccc");
    // A write as large as the block writes the pending bytes, then itself directly.
    EXPECT_EQ(cache_pwrite(c, "0123456789abcdef", 16, 102), 16);
    EXPECT_EQ(f.calls, (Calls{{12, 0}, {2, 100}, {16, 102}}));
    EXPECT_EQ(cache_pwrite_fflush(c), 0);  // nothing pending
    // Data that does not fit behind the pending bytes starts a new block.
    EXPECT_EQ(cache_pwrite(c, "0123456789", 10, 200), 10);
    EXPECT_EQ(cache_pwrite(c, "ABCDEFGH", 8, 210), 8);
    EXPECT_EQ(f.calls.back(), (std::pair<uint64_t, int64_t>{10, 200}));
    EXPECT_EQ(cache_pwrite_close(c), 0);
    EXPECT_EQ(f.calls.back(), (std::pair<uint64_t, int64_t>{8, 210}));
    EXPECT_EQ(f.data.substr(200, 18), "0123456789ABCDEFGH");
}

TEST(CachePwrite, ShortAndFailedWritesKeepTheRestPending) {
    FakeFile f;
    f.limit = 3;
    cache_pwrite_arg a = {16, &f, FakeFile::write};
    cache_pwrite_ctx *c = cache_pwrite_new(&a);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(cache_pwrite(c, "abcdefgh", 8, 0), 8);
    EXPECT_EQ(cache_pwrite_fflush(c), 8);  // three short writes complete the block
    EXPECT_EQ(f.data, "abcdefgh");
    EXPECT_EQ(f.calls, (Calls{{8, 0}, {5, 3}, {2, 6}}));

    f.limit = -1;
    f.fail = 1;
    EXPECT_EQ(cache_pwrite(c, "xyz", 3, 20), 3);
    EXPECT_EQ(cache_pwrite_fflush(c), -1);
    EXPECT_EQ(c->pending_len, 3u);
    EXPECT_EQ(cache_pwrite(c, "q", 1, 50), -1);  // the needed flush fails
    f.fail = 0;
    EXPECT_EQ(cache_pwrite_fflush(c), 3);
    EXPECT_EQ(f.data.substr(20, 3), "xyz");
    EXPECT_EQ(cache_pwrite_close(c), 0);
    EXPECT_EQ(cache_pwrite(nullptr, "x", 1, 0), -1);
    EXPECT_EQ(cache_pwrite_fflush(nullptr), -1);
}

TEST(CachePread, ServesSequentialReadsFromOneBlock) {
    FakeFile f;
    f.data = "0123456789abcdefghij";  // 20 bytes
    cache_pread_arg a = {16, 20, &f, FakeFile::read};
    cache_pread_ctx *c = cache_pread_new(&a);
    ASSERT_NE(c, nullptr);
    char buf[32];
    std::string got;
    for (int64_t off = 0; off < 20; off += 4) {
        ASSERT_EQ(cache_pread(c, buf, 4, off), 4);
        got.append(buf, 4);
    }
    EXPECT_EQ(got, f.data);
    EXPECT_EQ(f.calls, (Calls{{16, 0}, {4, 16}}));
    // Beyond the known size: nothing, without a call.
    EXPECT_EQ(cache_pread(c, buf, 4, 50), 0);
    EXPECT_EQ(f.calls.size(), 2u);
    // A read elsewhere forgets the block; a read spanning the block end refills.
    f.calls.clear();
    ASSERT_EQ(cache_pread(c, buf, 2, 1), 2);
    ASSERT_EQ(cache_pread(c, buf, 10, 3), 10);
    EXPECT_EQ(std::string(buf, 10), "3456789abc");
    ASSERT_EQ(cache_pread(c, buf, 8, 13), 7);
    EXPECT_EQ(std::string(buf, 7), "defghij");
    EXPECT_EQ(f.calls, (Calls{{16, 1}, {3, 17}}));
    // A request as large as the block bypasses it.
    f.calls.clear();
    ASSERT_EQ(cache_pread(c, buf, 16, 2), 16);
    EXPECT_EQ(f.calls, (Calls{{16, 2}}));
    f.fail = 1;
    EXPECT_EQ(cache_pread(c, buf, 4, 0), -1);
    EXPECT_EQ(cache_pread_close(c), 0);

    cache_pread_arg d = {0, 0, &f, FakeFile::read};
    c = cache_pread_new(&d);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->size, 2097152u);
    cache_pread_close(c);
}
