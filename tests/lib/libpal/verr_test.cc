// Status codes, errno maps, error records, errno texts and code-to-name tables.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "libpal/comm/verr.h"

// Walks the table to its null message and sorts each code into a number range, so a row that is
// added, lost or misplaced changes a tally. The expected tallies add up to 259, and a new row
// needs both its group count and the total updated.
TEST(VerrTable, RowsGroupsAndLookups) {
    // 259 rows, a null end row, every code once, and verr2str finds each row.
    std::set<int> codes;
    int groups[8] = {};
    int n = 0;
    for (; verr_msg_table[n].msg; n++) {
        int c = verr_msg_table[n].code;
        // insert reports false in second when the code was already present.
        EXPECT_TRUE(codes.insert(c).second) << "duplicate code " << c;
        EXPECT_STREQ(verr2str(c), verr_msg_table[n].msg);
        if (c <= 0 && c >= -99) groups[0]++;
        else if (c <= -100 && c >= -159) groups[1]++;
        else if ((c <= -200 && c >= -258) || c == 203) groups[2]++;
        else if (c <= -300 && c >= -308) groups[3]++;
        else if (c <= -350 && c >= -377) groups[4]++;
        else if (c <= -400 && c >= -467) groups[5]++;
        else if (c <= -600 && c >= -619) groups[6]++;
        else if (c == -901 || c == -902) groups[7]++;
        else ADD_FAILURE() << "code outside every group: " << c;
    }
    EXPECT_EQ(n, VERR_MSG_COUNT);
    EXPECT_EQ(n, 259);
    const int expect[8] = {95, 60, 23, 9, 28, 37, 5, 2};
    for (int i = 0; i < 8; i++) EXPECT_EQ(groups[i], expect[i]) << "group " << i;

    struct {
        int code;
        const char *msg;
    } cases[] = {
        {0, "Success."},
        {-1, "General failure - DON'T USE THIS!!!."},
        {-57, "Encountered a '-' during conversion to an unsigned value."},
        {-102, "File not found."},
        {-122, "The type of media was not recognized. Not formatted?."},
        {203, "RTDirReadEx() failed to retrieve the extra data which was requested."},
        {-233, "Internal error: Uninitialized status code. @remarks This is used by value elsewhere."},
        {-304, "No data in pipe."},
        {-365, "Deadlock detected."},
        {-460, "Too many references: can't splice."},
        {-619, "Code signing error."},
        {-902, "An account is restricted in a certain way."},
        // Unused numbers, inside and outside the groups.
        {-15, "Invalid error code"},
        {-94, "Invalid error code"},
        {-203, "Invalid error code"},
        {1, "Invalid error code"},
        {-1000, "Invalid error code"},
    };
    for (const auto &c : cases) EXPECT_STREQ(verr2str(c.code), c.msg) << c.code;
}

// Several errno values share one status: EPERM and EACCES both give -38, ENOENT and ENODEV both
// give -102. Mapping there and back therefore need not return the original errno.
TEST(VerrErrno, ErrnoToStatus) {
    struct {
        int eno;
        int code;
    } cases[] = {
        {0, 0},           {EPERM, -38},        {ENOENT, -102},    {EACCES, -38},
        {ENODEV, -102},   {EAGAIN, -52},       {EDEADLK, -365},   {ERANGE, -2},
        {EOVERFLOW, -42}, {ENOTSUP, -37},      {EOPNOTSUPP, -37}, {ETIMEDOUT, -40},
        {EINPROGRESS, -436}, {EDQUOT, -152},   {ENOMEDIUM, -121}, {ECANCELED, -14},
    };
    for (const auto &c : cases) EXPECT_EQ(os_verr_get(c.eno), c.code) << c.eno;

    // Unknown numbers, including a negative errno, fall back to -1 and are logged on stderr. The
    // capture has to be closed with GetCapturedStderr before another one can start.
    testing::internal::CaptureStderr();
    EXPECT_EQ(os_verr_get(ENOKEY), -1);
    EXPECT_EQ(os_verr_get(-5), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("unkown eno="), std::string::npos) << log;
}

// The reverse map also merges codes, such as -252 and -258 into ENXIO. ERANGE does not survive a
// round trip: it becomes -2, and -2 becomes EINVAL.
TEST(VerrErrno, StatusToErrno) {
    struct {
        int code;
        int eno;
    } cases[] = {
        {0, 0},           {-1, EPERM},         {-2, EINVAL},        {-12, ENOSYS},
        {-37, ENOTSUP},   {-445, ENOTSUP},     {-252, ENXIO},       {-258, ENXIO},
        {-365, EDEADLK},  {-466, EPROTO},      {-608, ENOEXEC},     {-122, EMEDIUMTYPE},
    };
    for (const auto &c : cases) EXPECT_EQ(verr_2_posix(c.code), c.eno) << c.code;

    testing::internal::CaptureStderr();
    // An unmapped status yields EPERM, the same errno that -1 maps to, so the log line is what
    // tells them apart.
    EXPECT_EQ(verr_2_posix(VERR_INVALID_MAGIC), EPERM);
    EXPECT_EQ(verr_2_posix(203), EPERM);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("unkown verrno = -3"), std::string::npos) << log;

    // Cleared first so that the value checked afterwards must come from the call, which both
    // returns the errno and stores it.
    errno = 0;
    EXPECT_EQ(verr_set_errno(VERR_FILE_NOT_FOUND), ENOENT);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(os_set_verr(VERR_TIMEOUT), ETIMEDOUT);
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(VerrRecord, SetGetCopy) {
    verr_set(nullptr, "f.cc", 1, "fn", VERR_INVALID_PARAMETER, "ignored %d", 1);  // null record: nothing
    verr_set_ext(nullptr, "f.cc", 1, "fn", -2, "x", "y");
    verr_copy(nullptr, nullptr);

    verr_info e;
    // Filling the record with junk makes any field that verr_set leaves untouched show up,
    // including a missing terminator in msg.
    memset(&e, 0x55, sizeof e);
    verr_set(&e, "f.cc", 42, "fn", VERR_FILE_NOT_FOUND, nullptr);
    EXPECT_STREQ(e.file, "f.cc");
    EXPECT_STREQ(e.func, "fn");
    EXPECT_EQ(e.line, 42u);
    EXPECT_EQ(e.code, -102);
    EXPECT_STREQ(e.msg, "");
    // With a null format the message is empty and the text falls back to the table entry for the
    // code. A message that is present takes precedence, as the next case shows.
    EXPECT_STREQ(verr_get_str(&e), "File not found.");

    VERR_SET(&e, VERR_NO_MEMORY, "open [%s] failed", "a.txt");
    EXPECT_STREQ(verr_get_str(&e), "open [a.txt] failed");
    EXPECT_EQ(e.code, -8);

    // A long message is cut at 4095 characters.
    std::string big(5000, 'm');
    verr_set(&e, "f.cc", 1, "fn", VERR_GENERAL_FAILURE, "%s", big.c_str());
    // The last byte of the buffer is kept for the terminator.
    EXPECT_EQ(strlen(e.msg), (size_t)VERR_MSG_SIZE - 1);

    // The extra text follows the formatted message with one blank between them. If the message
    // already ends in a blank, as in the second call, no further one is added.
    verr_set_ext(&e, "f.cc", 2, "fn", -4, "extra", "bad %s", "handle");
    EXPECT_STREQ(e.msg, "bad handle extra");
    verr_set_ext(&e, "f.cc", 2, "fn", -4, "extra", "ends with blank ");
    EXPECT_STREQ(e.msg, "ends with blank extra");

    verr_info d;
    memset(&d, 0, sizeof d);
    verr_copy(&d, &e);
    EXPECT_EQ(d.code, -4);
    EXPECT_EQ(d.line, 2u);
    // The file and function names are shared as pointers, so those strings must outlive both
    // records. The message is compared by content.
    EXPECT_EQ(d.file, e.file);
    EXPECT_EQ(d.func, e.func);
    EXPECT_STREQ(d.msg, "ends with blank extra");
    // Copying a record onto itself must leave its message intact.
    verr_copy(&d, &d);
    EXPECT_STREQ(d.msg, "ends with blank extra");
}

TEST(VerrErrnoText, TextsAreTrimmedBoundedAndKeepErrno) {
    char buf[64];
    // Zero gives "ok" and not the system's own text for errno 0.
    EXPECT_STREQ(os_errno_str_buf(0, buf, sizeof buf), "ok");
    EXPECT_STREQ(os_errno_str_buf(ENOENT, buf, sizeof buf), strerror(ENOENT));

    char small[5];
    os_errno_str_buf(ENOENT, small, sizeof small);
    // Five bytes leave room for four characters and the terminator.
    EXPECT_EQ(strlen(small), 4u);
    EXPECT_EQ(strncmp(small, strerror(ENOENT), 4), 0);

    errno = EBADF;
    EXPECT_STREQ(os_last_errno_str(), strerror(EBADF));
    // Asking for the text must not disturb errno, because callers may still need to test it
    // afterwards.
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_STREQ(os_last_errno_str(), "ok");
    EXPECT_STREQ(os_errno_str(EINVAL), strerror(EINVAL));
}

TEST(CodeName, LookupsAndMisses) {
    // Row 2 holds code 2 and is taken directly, although row 0 also has code 2.
    const code_name t[] = {{2, "early"}, {7, "seven"}, {2, "direct"}, {-5, "neg"}, {7, "dup"}};
    const int n = sizeof t / sizeof t[0];
    EXPECT_STREQ(code_name_get(2, t, n), "direct");
    // Code 7 is no valid row number in a table of five, so the rows are scanned from the start and
    // the first match wins over "dup".
    EXPECT_STREQ(code_name_get(7, t, n), "seven");
    EXPECT_STREQ(code_name_get(-5, t, n), "neg");

    const char *m1 = code_name_get(9, t, n);
    EXPECT_STREQ(m1, "unkown(9)");
    // The table is not in code order, which does not matter here because zero rows are searched.
    const char *m2 = code_name_bsearch(-12345, t, 0);
    EXPECT_EQ(m1, m2);  // one shared buffer, overwritten by the next miss
    EXPECT_STREQ(m1, "unkown(-12345)");
    EXPECT_STREQ(code_name_get(1, nullptr, 0), "unkown(1)");

    // Rows are in ascending code order, as a binary search requires.
    code_name s[] = {{0, "zero"}, {3, "three"}, {10, "ten"}, {11, "eleven"}, {40, "forty"}};
    for (const auto &r : s) EXPECT_STREQ(code_name_bsearch(r.code, s, 5), r.name);
    EXPECT_STREQ(code_name_bsearch(12, s, 5), "unkown(12)");

    EXPECT_EQ(code_name_find("seven", t, n), 7);
    EXPECT_EQ(code_name_find("nope", t, n), -1);
    EXPECT_EQ(code_name_find(nullptr, t, n), -1);
    // A row with a null name must be passed over without being compared, and the first of two
    // equal names wins, giving 5.
    const code_name twice[] = {{4, nullptr}, {5, "x"}, {6, "x"}};
    EXPECT_EQ(code_name_find("x", twice, 3), 5);

    // The name is replaced in the table itself, which is why s is not const.
    EXPECT_EQ(code_name_set(11, s, 5, "ELEVEN"), 0);
    EXPECT_STREQ(code_name_get(11, s, 5), "ELEVEN");
    EXPECT_EQ(code_name_set(99, s, 5, "x"), -1);
}

TEST(CodeName, SortThenBinarySearch) {
    std::vector<code_name> t;
    std::vector<std::string> names;
    // Since 7919 shares no factor with 1000, the 300 codes are distinct, in scrambled order
    // between -500 and 499. The names are finished before the next loop takes their c_str
    // pointers, because growing the vector would invalidate them.
    for (int i = 0; i < 300; i++) names.push_back("n" + std::to_string((i * 7919) % 1000 - 500));
    for (int i = 0; i < 300; i++) t.push_back({(i * 7919) % 1000 - 500, names[i].c_str()});
    // Repeats the code of i = 0, which is (0 % 1000) - 500 = -500.
    t.push_back({-500, "dup"});
    code_name_sort(t.data(), (int)t.size());
    for (size_t i = 1; i < t.size(); i++) ASSERT_LE(t[i - 1].code, t[i].code);
    for (int i = 0; i < 300; i += 17) {
        int code = (i * 7919) % 1000 - 500;
        const char *name = code_name_bsearch(code, t.data(), (int)t.size());
        // Two rows carry -500, and the search may land on either one, so its name is not checked.
        if (code != -500) {
            EXPECT_EQ(std::string(name), "n" + std::to_string(code));
        }
    }
    // A null table is accepted even with a nonzero count, and one row is the smallest real input.
    code_name_sort(nullptr, 5);
    code_name_sort(t.data(), 1);
}
