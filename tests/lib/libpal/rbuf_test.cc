// Block ring buffer: geometry, dropping, the read modes and concurrent writers/readers.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/log_hook_capture.h"
#include "libpal/memory/rbuf.h"

namespace {

// The monotonic clock is not moved by changes to the time of day, so differences are real waits.
// Nanoseconds are cut to whole milliseconds: 2 s and 5999999 ns give 2005.
int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int write_str(rbuf *h, const std::string &s) { return rbuf_write(h, s.data(), s.size()); }

// A timeout and an error both come back as an empty string. That is unambiguous for data, because
// the ring refuses blocks of size 0.
std::string read_one(rbuf *h, int ms = 0) {
    char buf[4096];
    int64_t n = rbuf_read_timeout(h, buf, sizeof buf, ms);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

}  // namespace

TEST(Rbuf, Geometry) {
    // A slot is the length header plus the largest payload, and the slot count is rounded down:
    // 1000 / 102 gives 9. Payloads over 65535 bytes need a 4-byte header, so 70000 makes slots of
    // 70004 and 14 of them fit in 1 MiB.
    struct Case {
        uint64_t all, block;
        uint32_t bs_byte;
        uint64_t slot, slots;
    } cases[] = {
        {1000, 100, 2, 102, 9},
        {1 << 20, 70000, 4, 70004, (1 << 20) / 70004},
        {1000, 65535, 2, 0, 0},  // not one whole slot: refused
        {300, 3, 2, 5, 60},
    };
    for (const Case &c : cases) {
        rbuf *h = rbuf_init(c.all, c.block);
        // A slot count of 0 in the table marks a size that rbuf_init must refuse, so there is no
        // ring to inspect or free.
        if (c.slots == 0) {
            EXPECT_EQ(h, nullptr);
            continue;
        }
        ASSERT_NE(h, nullptr) << c.all << "/" << c.block;
        EXPECT_EQ(h->bs_byte, c.bs_byte);
        EXPECT_EQ(h->BlockSize, c.slot);
        EXPECT_EQ(h->MaxQueueSize, c.slots);
        EXPECT_EQ(rbuf_exit(h), 0);
    }
}

TEST(Rbuf, RefusedSizes) {
    LogCapture cap;
    // 200 bytes hold only one slot of 102, and the ring needs at least two.
    EXPECT_EQ(rbuf_init(200, 100), nullptr);
    EXPECT_TRUE(cap.has("MaxQueueSize=1 <2 error\n"));
    EXPECT_EQ(rbuf_init(2, 100), nullptr);
    EXPECT_TRUE(cap.has("expr[all_size>2]: assert failed\n"));
    EXPECT_EQ(rbuf_init(1000, 2), nullptr);
    EXPECT_TRUE(cap.has("expr[block_size>2 && block_size<=UINT16_MAX]: assert failed\n"));
    EXPECT_EQ(rbuf_exit(nullptr), -1);
    EXPECT_TRUE(cap.has("expr[h!=NULL]: assert failed\n"));

    rbuf *h = rbuf_init(1000, 100);
    char buf[200] = {};
    EXPECT_EQ(rbuf_write(h, buf, 0), -1);
    // The limit is the slot without its header, 102 - 2 = 100 bytes, so 101 is the first size
    // refused.
    EXPECT_EQ(rbuf_write(h, buf, 101), -1);
    EXPECT_TRUE(cap.has("expr[size>0 && size<=ctx->BlockSize-ctx->bs_byte]: assert failed\n"));
    EXPECT_EQ(rbuf_write(h, nullptr, 5), -1);
    EXPECT_TRUE(cap.has("expr[block!=NULL]: assert failed\n"));
    EXPECT_EQ(rbuf_write(h, buf, 100), 0);  // the largest payload fits
    // A raw read copies the header too and therefore wants a whole slot of 102 bytes.
    EXPECT_EQ(rbuf_read_raw(h, buf, 101), -1);
    EXPECT_TRUE(cap.has("expr[len>=ctx->BlockSize]: assert failed\n"));
    // A plain read needs room for the largest payload: 99 + 2 is below the slot size of 102. The
    // limit comes from the geometry, not from the length of the block that is waiting.
    EXPECT_EQ(rbuf_read(h, buf, 99), -1);
    EXPECT_TRUE(cap.has("expr[len+ctx->bs_byte>=ctx->BlockSize]: assert failed\n"));
    EXPECT_EQ(rbuf_read(h, nullptr, 100), -1);
    EXPECT_TRUE(cap.has("expr[buf!=NULL]: assert failed\n"));
    EXPECT_EQ(rbuf_read(h, buf, 100), 100);  // the ring was left unchanged
    rbuf_exit(h);
}

TEST(Rbuf, FullRingDropsOldest) {
    rbuf *h = rbuf_init(1000, 100);
    int64_t sum = 0;
    // Block i is 6 + i bytes long, so the lengths tell the blocks apart. Nine slots take ten
    // writes, and the last one pushes out block 0, which is why the sum leaves it out.
    for (int i = 0; i < 10; i++) {
        std::string s = "block" + std::to_string(i) + std::string((size_t)i, '.');
        ASSERT_EQ(write_str(h, s), 0);
        if (i > 0) sum += (int64_t)s.size();
    }
    EXPECT_EQ(rbuf_get_drop_count(h), 1u);
    rbuf_stat st;
    ASSERT_EQ(rbuf_get_stat(h, &st), 0);
    EXPECT_EQ(st.drop_byte, 6u);  // "block0"
    EXPECT_EQ(st.write_count, 10u);
    EXPECT_EQ(h->queued, 9u);
    // Pending bytes count payload only, without headers: blocks 1 to 9 add up to 99, and reading
    // "block1." takes off 7.
    EXPECT_EQ(rbuf_get_pending(h), sum);
    EXPECT_EQ(rbuf_is_full(h), 1);
    EXPECT_EQ(read_one(h), "block1.");
    EXPECT_EQ(rbuf_get_pending(h), sum - 7);
    rbuf_exit(h);
}

TEST(Rbuf, ReadModes) {
    rbuf *h = rbuf_init(1000, 100);
    const char *words[] = {"alpha", "be", "gamma!"};
    for (const char *w : words) rbuf_write(h, w, strlen(w));

    // Raw read with room for exactly one slot: one block with its 2-byte header.
    uint8_t raw[102];
    // The return value includes the header: 2 + 5 bytes.
    ASSERT_EQ(rbuf_read_raw(h, raw, sizeof raw), 7);
    uint16_t len;
    // The length is stored in the machine's byte order, so copying the two bytes into an integer
    // is enough.
    memcpy(&len, raw, 2);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(memcmp(raw + 2, "alpha", 5), 0);

    // Read-all packs the payloads without headers while a maximal one still fits.
    char buf[300];
    EXPECT_EQ(rbuf_read_all(h, buf, sizeof buf), 8);
    EXPECT_EQ(std::string(buf, 8), "begamma!");
    EXPECT_EQ(rbuf_is_empty(h), 1);

    // The callback is a lambda without captures, so it can reach only a static variable. That one
    // outlives the test body, hence the clear before use.
    static std::vector<std::string> got;
    got.clear();
    for (const char *w : words) rbuf_write(h, w, strlen(w));
    EXPECT_EQ(rbuf_read_proc(h, [](const void *p, uint32_t n) { got.emplace_back((const char *)p, n); }), 0);
    EXPECT_EQ(got, (std::vector<std::string>{"alpha", "be", "gamma!"}));

    rbuf_stat st;
    rbuf_get_stat(h, &st);
    // The raw read, the read-all and the callback read count once each, although the callback was
    // handed three blocks.
    EXPECT_EQ(st.read_count, 3u);  // once per call
    // Headers are left out here as well: 5 from the raw read, 8 from read-all and 13 from the
    // callback.
    EXPECT_EQ(st.read_byte, 26u);
    EXPECT_EQ(rbuf_get_pending(h), 0);
    rbuf_exit(h);
}

TEST(Rbuf, FourByteHeaders) {
    rbuf *h = rbuf_init(1 << 20, 70000);
    // A length of 69999 does not fit in 16 bits, so a header cut to two bytes would show up in the
    // value read back.
    std::string big(69999, 'z');
    ASSERT_EQ(write_str(h, big), 0);
    std::vector<uint8_t> raw(h->BlockSize);
    ASSERT_EQ(rbuf_read_raw(h, raw.data(), raw.size()), 70003);
    uint32_t len;
    memcpy(&len, raw.data(), 4);
    EXPECT_EQ(len, 69999u);
    rbuf_exit(h);
}

TEST(Rbuf, WaitsAndClear) {
    rbuf *h = rbuf_init(1000, 100);
    char buf[100];
    int64_t t0 = now_ms();
    EXPECT_EQ(rbuf_read(h, buf, sizeof buf), 0);  // empty, no wait
    // The bound is generous so that a loaded machine does not fail the test; it only has to rule
    // out a long or endless wait.
    EXPECT_LT(now_ms() - t0, 2000);

    // A cleared ring has nothing pending, so a timed read waits again.
    write_str(h, "x");
    write_str(h, "yy");
    EXPECT_EQ(rbuf_clear(h), 0);
    EXPECT_EQ(rbuf_get_pending(h), 0);
    EXPECT_EQ(rbuf_is_empty(h), 1);
    t0 = now_ms();
    EXPECT_EQ(rbuf_read_timeout(h, buf, sizeof buf, 40), 0);
    // The limit sits 5 ms below the requested 40 because both readings are cut to whole
    // milliseconds.
    EXPECT_GE(now_ms() - t0, 35);

    // A waiting reader gets a block written meanwhile.
    std::thread w([h] {
        usleep(30000);
        rbuf_write(h, "late", 4);
    });
    EXPECT_EQ(read_one(h, 30000), "late");
    w.join();

    // A writer that waits on a full ring times out; room made by a reader lets it in.
    for (int i = 0; i < 8; i++) write_str(h, "f");
    // Eight of the nine slots already count as full, and the waiting writer stops at that point. A
    // plain write goes on to use the ninth, as the drop test shows with nine queued.
    ASSERT_EQ(rbuf_is_full(h), 1);
    // A timeout gives -2, distinct from the -1 of a refused argument.
    EXPECT_EQ(rbuf_write_wait(h, "w", 1, 20), -2);
    std::thread r([h] {
        usleep(30000);
        char b[100];
        rbuf_read(h, b, sizeof b);
    });
    EXPECT_EQ(rbuf_write_wait(h, "w", 1, 30000), 0);
    r.join();
    // Neither the cleared blocks nor the waiting writes may show up as drops.
    EXPECT_EQ(rbuf_get_drop_count(h), 0u);
    rbuf_exit(h);
}

TEST(Rbuf, AllocLockBlockIsFilledBeforeReaders) {
    rbuf *h = rbuf_init(1000, 100);
    char *p = (char *)rbuf_alloc_lock(h, 3);
    ASSERT_NE(p, nullptr);
    // The payload has to be complete before rbuf_unlock, since a reader may take the block from
    // then on.
    memcpy(p, "abc", 3);
    rbuf_unlock(h);
    EXPECT_EQ(rbuf_get_pending(h), 3);
    EXPECT_EQ(read_one(h, 20000), "abc");
    EXPECT_EQ(rbuf_get_pending(h), 0);
    rbuf_exit(h);
}

// Producers write numbered blocks, consumers read them; every block is whole, each
// producer's blocks come in order, and received + dropped = written.
TEST(Rbuf, ProducersAndConsumers) {
    // Slots of 258 bytes give 254 places for 20000 blocks, so drops can happen whenever the
    // consumers fall behind.
    rbuf *h = rbuf_init(64 * 1024, 256);
    const int kProducers = 4, kConsumers = 2, kPerProducer = 5000;
    std::atomic<int> producers_left{kProducers};
    std::atomic<uint64_t> received{0};
    std::atomic<bool> bad{false};
    // Each consumer writes only its own row, so no lock is needed. Starting at -1 lets block 0
    // pass the order check.
    std::vector<std::vector<int>> last(kConsumers, std::vector<int>(kProducers, -1));

    std::vector<std::thread> th;
    for (int p = 0; p < kProducers; p++) {
        // The producer number is captured by value because the loop changes it while threads
        // start. The rest is shared by reference and stays alive until the joins.
        th.emplace_back([&, p] {
            uint8_t blk[256];
            for (int i = 0; i < kPerProducer; i++) {
                // Sizes run from 8 to 247: two 4-byte numbers, then a filling that depends on
                // both, so mixed or torn blocks are noticed.
                size_t n = 8 + (size_t)(i % 240);
                memcpy(blk, &p, 4);
                memcpy(blk + 4, &i, 4);
                memset(blk + 8, (uint8_t)(p * 31 + i), n - 8);
                if (rbuf_write(h, blk, n) != 0) bad = true;
                if (i % 64 == 0) std::this_thread::yield();
            }
            // The count drops after the producer's last write, so zero means that no more blocks
            // will come.
            producers_left--;
        });
    }
    for (int c = 0; c < kConsumers; c++) {
        th.emplace_back([&, c] {
            uint8_t buf[256];
            for (;;) {
                int64_t n = rbuf_read_timeout(h, buf, sizeof buf, 20);
                if (n <= 0) {
                    // The order matters. Once no producer is left, an empty ring stays empty;
                    // testing for empty first could miss a block written between the two checks.
                    if (producers_left == 0 && rbuf_is_empty(h)) break;
                    continue;
                }
                int p, i;
                memcpy(&p, buf, 4);
                memcpy(&i, buf + 4, 4);
                // The producer number is checked before it is used as an index below, and the
                // length must fit the block number: block 250 is 8 + 10 = 18 bytes long.
                if (p < 0 || p >= kProducers || n != 8 + i % 240) {
                    bad = true;
                    continue;
                }
                for (int64_t k = 8; k < n; k++)
                    if (buf[k] != (uint8_t)(p * 31 + i)) bad = true;
                // Numbers must rise but may skip, because blocks can be dropped or go to the other
                // consumer.
                if (i <= last[c][p]) bad = true;  // one reader sees a producer's blocks in order
                last[c][p] = i;
                received++;
            }
        });
    }
    for (auto &t : th) t.join();
    EXPECT_FALSE(bad);
    rbuf_stat st;
    rbuf_get_stat(h, &st);
    EXPECT_EQ(st.write_count, (uint64_t)kProducers * kPerProducer);
    EXPECT_EQ(received.load() + st.drop_count, (uint64_t)kProducers * kPerProducer);
    EXPECT_EQ(rbuf_get_pending(h), 0);
    rbuf_exit(h);
}
