// Speed meter: rate texts, the drawn lines (captured from standard error), the counter
// mode, and the integer range check.
#include "libpal/utils/speed.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "common/log_hook_capture.h"
#include "libpal/comm/os_clock.h"
#include "common/stderr_capture.h"

namespace {

TEST(Speed, RateTexts) {
    // A value moves to the next unit only above the limit, so exactly 1024 is still shown in
    // bytes. The decimals grow with the unit: one for KB, two for MB, three for GB.
    struct {
        double v;
        const char *want;
    } speeds[] = {{1536, "1.5KB/S"}, {1024, "1024B/S"}, {0, "0B/S"}, {3 * 1048576.0, "3.00MB/S"},
                  {1.5 * 1073741824.0, "1.500GB/S"}};
    char buf[16];
    for (const auto &c : speeds) EXPECT_STREQ(speed_fmt(c.v, buf, sizeof buf), c.want) << c.v;
    // The steps are 1000, 10000 and 100000000. The unit is picked before rounding, so 9999 is
    // 9.999 and prints as "10.00 Q" rather than as "1.00 W".
    struct {
        uint64_t n;
        const char *want;
    } counts[] = {{999, "999 B"}, {1500, "1.50 Q"}, {9999, "10.00 Q"}, {25000, "2.50 W"},
                  {300000000, "3.00 Y"}, {0, "0 B"}};
    for (const auto &c : counts) EXPECT_STREQ(count_fmt(c.n, buf, sizeof buf), c.want) << c.n;
}

TEST(Speed, IntCheckClampsWithWarning) {
    // The result of a failed check is fix, not the limit that was crossed: 101 against a maximum
    // of 100 gives 50.
    struct {
        int value, min, max, fix, want;
        const char *log;
    } cases[] = {
        {5, 10, 100, 10, 10, "[t]=5 < min=10 fix=10"},
        {500, 10, 0, 10, 500, nullptr},  // max 0: no upper bound
        {101, 10, 100, 50, 50, "[t]=101 > max=100 fix=50"},
        {100, 10, 100, 50, 100, nullptr},
        {-3, -5, 0, 0, -3, nullptr},     // signed comparison
    };
    for (const auto &c : cases) {
        // The capture is renewed per case because the quiet rows expect no line at all, even right
        // after a row that logged one.
        LogCapture cap;
        EXPECT_EQ(var_int_check(c.value, "t", c.min, c.max, c.fix), c.want) << c.value;
        if (c.log) {
            EXPECT_TRUE(cap.has(c.log)) << c.log;
        } else {
            EXPECT_TRUE(LogCapture::lines().empty()) << c.value;
        }
    }
    LogCapture cap;
    // Without a name the value is still replaced, but nothing is logged.
    EXPECT_EQ(var_int_check(1, nullptr, 10, 0, 7), 7);
    EXPECT_TRUE(LogCapture::lines().empty());
}

// Calls below are far less than a second apart: only the first and the forced ones draw.
TEST(Speed, DrawsOncePerSecondAndOnForce) {
    speed_opt opt = {SPEED_MODE_BYTES, 1000, nullptr};
    speed_meter *m = speed_open(&opt);
    ASSERT_NE(m, nullptr);
    qv_stderr_capture cap;
    speed_show(m, 100);
    // This report comes too soon to draw, yet its bytes are counted: the forced line shows 200 of
    // 1000, which is 20 %.
    speed_show(m, 100);
    speed_show_final(m);
    std::string out = cap.text();
    EXPECT_EQ(out,
              "\r10.00% all=100bytes (100) avg=100B/S now=100B/S"
              "\r20.00% all=200bytes (200) avg=200B/S now=100B/S");
    speed_close(m);
}

TEST(Speed, ProgressBarAndFullCount) {
    speed_opt opt = {SPEED_MODE_BAR, 100, nullptr};
    speed_meter *m = speed_open(&opt);
    ASSERT_NE(m, nullptr);
    qv_stderr_capture cap;
    speed_show(m, 37);
    // 37 + 70 is 107 of 100, and the percentage stops at 100.
    speed_show_imp2(m, 70, 1, 1);  // past the total: 100 %
    std::string out = cap.text();
    // The bar is 50 characters wide and rounds down: 37 % is 18.5, so 18 signs are set.
    std::string bar37 = std::string(18, '=') + std::string(32, ' ');
    std::string first = "\r100 37B/S [" + bar37 + "] 37.00% ";
    ASSERT_GE(out.size(), first.size());
    EXPECT_EQ(out.substr(0, first.size()), first);
    EXPECT_EQ(out.substr(first.size()), "\r100 70B/S [" + std::string(50, '=') + "] 100% " + "  ");  // padded over "37.00% "
    speed_close(m);
}

TEST(Speed, ShorterLineIsPaddedAndOverlongLineEmpty) {
    speed_opt opt = {SPEED_MODE_COUNT, 0, " [copying]"};
    speed_meter *m = speed_open(&opt);
    ASSERT_NE(m, nullptr);
    qv_stderr_capture cap;
    speed_show(m, 5);
    std::string first = "\rall=5 (5 B) speed=5 B/S (5 B) [copying]";
    m->suffix = nullptr;
    speed_show_final(m);
    // The stored length counts the carriage return but not the padding; otherwise each later line
    // would be padded to the longest one so far.
    EXPECT_EQ(m->line_len, (int)first.size() - 10);  // the unpadded length
    std::string out = cap.text();
    std::string second = "\rall=5 (5 B) speed=0 B/S (0 B)" + std::string(10, ' ');
    EXPECT_EQ(out, first + second);

    std::string huge(200, 'x');
    m->suffix = huge.c_str();
    // Clearing the length leaves no old line to pad over, and the check below shows that a line
    // which was not drawn does not change it.
    m->line_len = 0;
    LogCapture logs;
    qv_stderr_capture cap2;
    speed_show_final(m);
    EXPECT_EQ(cap2.text(), "");
    EXPECT_EQ(m->line_len, 0);
    EXPECT_TRUE(logs.has("need_size="));
    speed_close(m);
}

TEST(Speed, CounterModeIgnoresLowerReports) {
    // In this mode the caller reports running totals, not amounts, so the meter works with the
    // difference from the last total.
    speed_opt opt = {SPEED_MODE_WATCH, 0, nullptr};
    speed_meter *m = speed_open(&opt);
    ASSERT_NE(m, nullptr);
    speed_update(m, 50);  // the first report computes at once
    EXPECT_EQ(m->all, 50u);
    // The first report is computed straight away, which empties the window again.
    EXPECT_EQ(m->window, 0u);
    speed_update(m, 80);
    EXPECT_EQ(m->all, 80u);
    EXPECT_EQ(m->window, 30u);
    speed_update(m, 20);  // stale: nothing changes
    EXPECT_EQ(m->all, 80u);
    EXPECT_EQ(m->window, 30u);
    speed_update(m, 100);  // increments add up inside the window
    EXPECT_EQ(m->all, 100u);
    // 80 to 100 adds 20 to the 30 already in the window; the stale report of 20 in between added
    // nothing.
    EXPECT_EQ(m->window, 50u);
    qv_stderr_capture cap;
    speed_show_final(m);  // draws in this mode too
    EXPECT_EQ(cap.text(), "\rall=100 (100 B) speed=50 B/S (50 B)");
    speed_close(m);
}

TEST(Speed, RateStringsAndClose) {
    speed_opt opt = {SPEED_MODE_COUNT, 0, nullptr};
    speed_meter *m = speed_open(&opt);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(speed_now_str(m), "0");  // nothing computed yet
    speed_update(m, 1500);
    EXPECT_STREQ(speed_now_str(m), "1.50 Q");
    EXPECT_STREQ(speed_max_str(m), "1.50 Q");
    EXPECT_STREQ(speed_avg_str(m), "1.50 Q");
    // Moving the timestamp back stands in for three seconds of silence, so the test does not have
    // to sleep.
    m->last_ms = os_get_mono_ms() - 3000;  // an old computation reads as no speed
    EXPECT_STREQ(speed_now_str(m), "0");
    speed_reset(m);
    EXPECT_EQ(m->all, 0u);
    EXPECT_EQ(m->max_speed, 0.0);
    {
        qv_stderr_capture cap;
        speed_close(m);  // nothing was drawn: nothing written
        EXPECT_EQ(cap.text(), "");
    }
    // Null options select byte mode. There is no total either, so the lines carry no percentage.
    speed_meter *d = speed_open(nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->mode, SPEED_MODE_BYTES);
    qv_stderr_capture cap;
    speed_show(d, 2048);
    speed_close(d);  // a final line and a line feed
    // All 2048 bytes went into the first line, so the closing one shows 0B/S. That is three
    // characters shorter than 2.0KB/S, hence the three blanks before the line feed.
    EXPECT_EQ(cap.text(), "\rall=2048bytes (2.0K) avg=2.0KB/S now=2.0KB/S"
                          "\rall=2048bytes (2.0K) avg=2.0KB/S now=0B/S   \n");
}

}  // namespace
