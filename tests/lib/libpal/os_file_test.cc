// File objects: driver choice by name, flag conversions, host-file I/O, pseudo-devices,
// standard streams, attributes opened as files, control requests and time-outs.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libpal/libpal.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_fs.h"
#include "common/tmp_dir.h"
#include "common/wait_until.h"

namespace {

// The directory is made before each test body and removed after it, so tests can use fixed names
// such as "a.bin" and need not clean up after a failed check.
class OsFileTmp : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = qv_test_mkdtemp("os_file");
        // A fatal failure in SetUp makes gtest skip the test body. With an empty dir, p("a.bin")
        // would become "/a.bin" and the tests would write in the root directory.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Returns a temporary string. A pointer from p(...).c_str() lives only to the end of the full
    // expression, so tests that need the path longer keep the string in a variable first.
    std::string p(const char *name) const { return dir + "/" + name; }
    std::string dir;
};

}  // namespace

TEST(OsFileDrv, ChosenByResolvedName) {
    struct {
        const char *name;
        const char *drv;
    } cases[] = {
        {"/dev/null", "null"},         {"\\dev\\null", "null"},
        {"/dev/zero", "zero"},         {"/dev/random", "random"},
        {"/dev/stdin", "stdin"},       {"/dev/stdout", "stdout"},
        {"/dev/stderr", "stderr"},     {"/dev/NULL", "file"},
        {"/dev/sda1", "file"},         {"/dev/file", "file"},
        {"/tmp/x", "file"},            {"file:///dev/null", "null"},
        {"//dev//zero", "zero"},       {"dev/null", "file"},
        {"/dev/nullx", "file"},
    };
    char buf[PL_MAX_PATH];
    for (auto &c : cases) {
        // The result is taken from buf here and from the return value in the checks after the
        // loop, so both must carry the resolved name.
        os_file_resolve_name(c.name, buf);
        EXPECT_STREQ(os_file_find_drv(buf)->name, c.drv) << c.name;
    }
    EXPECT_STREQ(os_file_resolve_name("\\\\.\\PhysicalMemory", buf), "/dev/pmem");
    EXPECT_STREQ(os_file_resolve_name("file:///?/a/b", buf), "/?/a/b");
}

// The expected side uses the fcntl.h macros because their values differ between architectures. The
// low two bits are the access mode, and the unassigned value 3 falls back to O_RDONLY. O_LARGEFILE
// may be 0 on a 64-bit host, so that row compares with the macro and does not ask for a set bit.
TEST(OsFileFlags, PortableToHostUsesFcntlMacros) {
    struct {
        int portable;
        int host;
    } cases[] = {
        {OS_O_RDONLY, O_RDONLY},
        {OS_O_WRONLY, O_WRONLY},
        {OS_O_RDWR, O_RDWR},
        {3, O_RDONLY},
        {OS_O_CREAT, O_CREAT},
        {OS_O_TRUNC, O_TRUNC},
        {OS_O_APPEND, O_APPEND},
        {OS_O_EXCL, O_EXCL},
        {OS_O_DIRECTORY, O_DIRECTORY},
        {OS_O_SYNC, O_SYNC},
        {OS_O_NOFOLLOW, O_NOFOLLOW},
        {OS_O_CLOEXEC, O_CLOEXEC},
        {OS_O_NONBLOCK, O_NONBLOCK},
        {OS_O_DIRECT, O_DIRECT},
        {OS_O_LARGEFILE, O_LARGEFILE},
        {OS_O_RDWR | OS_O_CREAT | OS_O_TRUNC | OS_O_LARGEFILE, O_RDWR | O_CREAT | O_TRUNC | O_LARGEFILE},
    };
    for (auto &c : cases) EXPECT_EQ(os_oflag2sys(c.portable), c.host) << std::hex << c.portable;
    // "Large file" must never turn into "must be a directory".
    EXPECT_EQ(os_oflag2sys(OS_O_LARGEFILE) & O_DIRECTORY, 0);
}

TEST(OsFileFlags, PalConversions) {
    // The result has 0x80 as its base, plus one access bit: 1, 2 or 4 for the modes 0, 1 and 2.
    // Mode 3 gets no access bit, unlike the host conversion, which treats it as read-only.
    EXPECT_EQ(os_oflag2pf(0), 0x81u);
    EXPECT_EQ(os_oflag2pf(1), 0x82u);
    EXPECT_EQ(os_oflag2pf(2), 0x84u);
    EXPECT_EQ(os_oflag2pf(3), 0x80u);
    EXPECT_EQ(os_oflag2pf(OS_O_WRONLY | OS_O_CREAT | OS_O_APPEND | OS_O_TRUNC | OS_O_DIRECT |
                          OS_O_SYNC),
              0x82u | 0x8 | 0x10 | 0x20 | 0x40 | 0x800);

    // The first argument gives the access and the second the disposition. 0x20000000 counts as
    // reading: alone it gives 1, and together with 0x40000000 it gives 4. Dispositions 1 and 4 add
    // 8, 5 adds 0x20, and 2 adds both, so 0xC0000000 with 2 is 4 | 8 | 0x20 = 0x2C. Dispositions 0
    // and 3 add nothing.
    EXPECT_EQ(os_wflag2pf(0xC0000000u, 2), 0x2Cu);
    EXPECT_EQ(os_wflag2pf(0x40000000u, 0), 2u);
    EXPECT_EQ(os_wflag2pf(0x80000000u, 1), 9u);
    EXPECT_EQ(os_wflag2pf(0x20000000u, 4), 9u);
    EXPECT_EQ(os_wflag2pf(0x60000000u, 5), 0x24u);
    EXPECT_EQ(os_wflag2pf(0, 3), 0u);

    // Words are separated by commas or dots; empty and unknown words are skipped. "rw" gives 4 and
    // "direct-sync" gives 0x40 | 0x800, together 0x844. A later access word replaces the earlier
    // one, so "rw,readonly" is 1 and not 4 | 1.
    EXPECT_EQ(os_sflag2pf("rw,direct-sync"), 0x844u);
    EXPECT_EQ(os_sflag2pf("readonly.vss"), 0x10001u);
    EXPECT_EQ(os_sflag2pf("rw,readonly"), 1u);  // the last access word wins
    EXPECT_EQ(os_sflag2pf(",,bogus..sync"), 0x800u);
    EXPECT_EQ(os_sflag2pf(""), 0u);
}

TEST_F(OsFileTmp, HostFileReadWriteSeek) {
    std::string f = p("a.bin");
    // Write-only: the data is checked later through a second object, so what is read back has
    // really gone through the file.
    os_file *w = os_file_open(f.c_str(), OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(os_file_drv_name(w), "file");
    EXPECT_STREQ(os_file_get_path(w), f.c_str());
    EXPECT_GE(os_file_fileno(w), 0);
    EXPECT_EQ(os_file_write(w, "hello world", 11), 11);
    EXPECT_EQ(os_file_pwrit(w, "W", 1, 6), 1);
    EXPECT_EQ(os_file_offset(w), 11);  // positioned writes leave the position alone
    // The position is still 11, so the gathered write lands right behind the text. The file is
    // then "hello Worldabcd", 11 + 4 = 15 bytes, and the offsets and sizes below are derived from
    // that.
    struct iovec iov[2] = {{(void *)"ab", 2}, {(void *)"cd", 2}};
    EXPECT_EQ(os_file_writv(w, iov, 2), 4);
    EXPECT_EQ(os_file_fsync(w), 1);
    EXPECT_EQ(os_file_size(w), 15);
    EXPECT_EQ(os_file_close(w), 1);

    os_file *r = os_file_open(f.c_str(), OS_PF_READ | OS_PF_WRITE);  // read wins
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(os_file_write(r, "x", 1), -1);  // opened read-only
    char buf[32] = {0};
    EXPECT_EQ(os_file_read(r, buf, 5), 5);
    EXPECT_STREQ(buf, "hello");
    // The return value is the new absolute offset: 15 - 4 = 11, where "abcd" starts.
    EXPECT_EQ(os_file_seek(r, -4, SEEK_END), 11);
    // Cleared so that the shorter text read next is terminated; read adds no NUL of its own.
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(os_file_read(r, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "abcd");
    // End of file is reported as 0, which keeps it apart from the -1 of a failed read.
    EXPECT_EQ(os_file_read(r, buf, sizeof buf), 0);
    // Three bytes for two characters: the untouched third byte ends the string for the
    // comparisons.
    char a[3] = {0}, b[3] = {0};
    struct iovec riov[2] = {{a, 2}, {b, 2}};
    // Fills the pieces in order from offset 6 of "hello Worldabcd": "Wo" goes to the first and
    // "rl" to the second. The position stays at 15, where the last plain read left it.
    EXPECT_EQ(os_file_preadv(r, riov, 2, 6), 4);
    EXPECT_STREQ(a, "Wo");
    EXPECT_STREQ(b, "rl");
    EXPECT_EQ(os_file_offset(r), 15);
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(os_file_pread(r, buf, 5, 6), 5);
    EXPECT_STREQ(buf, "World");
    EXPECT_EQ(os_file_close(r), 1);

    // Truncation needs a writable descriptor, which the read-only object above could not offer.
    os_file *t = os_file_open(f.c_str(), OS_PF_RDWR);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(os_file_ftruncate(t, 5), 1);
    EXPECT_EQ(os_file_size(t), 5);
    os_file_close(t);
}

TEST_F(OsFileTmp, PosixAndWinOpens) {
    std::string f = p("posix.txt");
    // Exclusive creation works once. The second identical call finds the file this one made and
    // has to fail.
    os_file *a = os_file_open_posix(f.c_str(), OS_O_WRONLY | OS_O_CREAT | OS_O_EXCL, 0600);
    ASSERT_NE(a, nullptr);
    os_file_close(a);
    // Successful calls do not reset errno, so it is cleared first; otherwise a value left by an
    // earlier call could satisfy the check.
    errno = 0;
    EXPECT_EQ(os_file_open_posix(f.c_str(), OS_O_WRONLY | OS_O_CREAT | OS_O_EXCL, 0600), nullptr);
    EXPECT_EQ(errno, EEXIST);
    // "Create new" refuses an existing file; "open always" opens it.
    EXPECT_EQ(os_file_open_win(f.c_str(), OS_W_GENERIC_WRITE, 0, nullptr, OS_W_CREATE_NEW, 0,
                               nullptr),
              nullptr);
    EXPECT_EQ(errno, EEXIST);
    os_file *w = os_file_open_win(f.c_str(), OS_W_GENERIC_WRITE, 0, nullptr, OS_W_OPEN_ALWAYS, 0,
                                  nullptr);
    ASSERT_NE(w, nullptr);
    os_file_close(w);
    // A pseudo-device without a POSIX entry is opened through its plain one.
    os_file *n = os_file_open_posix("/dev/null", OS_O_WRONLY, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(os_file_drv_name(n), "null");
    os_file_close(n);
}

TEST_F(OsFileTmp, MissingFilesAndBadHandles) {
    errno = 0;
    EXPECT_EQ(os_file_open(p("nope/none.txt").c_str(), OS_PF_READ), nullptr);
    EXPECT_EQ(errno, ENOENT);
    verr_info err;
    memset(&err, 0, sizeof err);
    // The error record is built from the errno current at the time of the call, so it is set by
    // hand here. ENOENT becomes code -102 with the strerror text, and no file object is needed for
    // that.
    errno = ENOENT;
    EXPECT_EQ(os_file_last_vperror(nullptr, &err), 0);
    EXPECT_EQ(err.code, -102);
    EXPECT_STREQ(err.file, "src/lib/libpal/os/os_file2");
    EXPECT_STREQ(err.func, "os_file_last_vperror");
    EXPECT_STREQ(err.msg, strerror(ENOENT));
    EXPECT_EQ(os_file_get_info(p("none").c_str(), nullptr), 0);

    // Null files and missing entries: logged assertions, -1 or 0.
    EXPECT_EQ(os_file_read(nullptr, nullptr, 1), -1);
    // Failure has two forms. Calls returning a count or a descriptor give -1, while those
    // returning success as 1, such as ioctl and fsync, give 0. Callers must not test both kinds
    // alike.
    EXPECT_EQ(os_file_ioctl(nullptr, OS_FILE_GET_INFO, nullptr, 0), 0);
    EXPECT_EQ(os_file_fileno(nullptr), -1);
    EXPECT_EQ(os_file_get_handle(nullptr), 0);
    os_file *out = os_file_open("/dev/stdout", OS_PF_WRITE);
    ASSERT_NE(out, nullptr);
    char c;
    EXPECT_EQ(os_file_read(out, &c, 1), -1);
    os_file_close(out);
    // Opening for reading and writing succeeds even though this driver cannot write; the refusal
    // comes with the write itself.
    os_file *z = os_file_open("/dev/zero", OS_PF_RDWR);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(os_file_write(z, "x", 1), -1);
    EXPECT_EQ(os_file_fsync(z), 0);
    os_file_close(z);
}

TEST(OsFileVdev, NullZeroRandom) {
    os_file *n = os_file_open("/dev/null", OS_PF_RDWR);
    ASSERT_NE(n, nullptr);
    // The null device takes everything: the full count is returned, and neither the data nor the
    // offset of a positioned write changes its size of 0.
    EXPECT_EQ(os_file_write(n, "abc", 3), 3);
    EXPECT_EQ(os_file_pwrit(n, "abc", 3, 100), 3);
    char buf[64];
    EXPECT_EQ(os_file_read(n, buf, sizeof buf), 0);  // at its end at once
    EXPECT_EQ(os_file_fileno(n), -1);                // no host descriptor behind it
    EXPECT_EQ(os_file_seek(n, 10, SEEK_SET), 0);
    EXPECT_EQ(os_file_size(n), 0);
    os_file_info info;
    // Filled with a non-zero pattern, so a field the driver forgets to set shows up. Size 0 and
    // the empty model can only pass if they were really written.
    memset(&info, 0x55, sizeof info);
    EXPECT_EQ(os_file_ioctl(n, OS_FILE_GET_INFO, &info, sizeof info), 1);
    // Kind 3 marks a device; the host-file tests below expect 1 for a directory and 2 for a
    // regular file.
    EXPECT_EQ(info.kind, 3u);
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.block_size, 512u);
    EXPECT_STREQ(info.model, "");
    // Starts at 7 so that the 0 expected below must come from the request.
    int64_t cls = 7;
    EXPECT_EQ(os_file_ioctl(n, OS_FILE_GET_ERROR, &cls, sizeof cls), 1);
    EXPECT_EQ(cls, 0);
    // A request this driver does not carry out returns 0, the failure value of ioctl.
    EXPECT_EQ(os_file_ioctl(n, OS_FILE_CHMOD, nullptr, 0), 0);
    os_file_close(n);

    os_file *z = os_file_open("\\dev\\zero", OS_PF_READ);
    ASSERT_NE(z, nullptr);
    // Preset to 0xff so that each zero found afterwards must have been stored by the read.
    memset(buf, 0xff, sizeof buf);
    EXPECT_EQ(os_file_read(z, buf, sizeof buf), (int64_t)sizeof buf);
    for (char b : buf) EXPECT_EQ(b, 0);
    EXPECT_EQ(os_file_read(z, buf, 0), 0);
    os_file_close(z);

    os_file *r = os_file_open("/dev/random", OS_PF_READ);
    ASSERT_NE(r, nullptr);
    char a[32], b[32];
    EXPECT_EQ(os_file_read(r, a, sizeof a), 32);
    EXPECT_EQ(os_file_pread(r, b, sizeof b, 0), 32);
    // Two separate reads of 32 bytes have to differ. Truly random data would collide by chance
    // with a probability of 1 in 2^256, so a failure means repeated output.
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    os_file_close(r);
}

// Shared by capture_write and the test that installs it. The test clears it before the first
// write, since the function only appends.
static std::string g_captured;
// Stands in for the write entry of a standard stream. It uses the byte count because the data need
// not end in NUL, and it ignores the handle, so the test can install a number that is no open
// descriptor.
static int64_t capture_write(os_fh, const void *buf, uint64_t n) {
    g_captured.append((const char *)buf, n);
    return (int64_t)n;
}

TEST(OsFileStd, HandlesAndReplaceableEntries) {
    os_file *in = os_file_open("/dev/stdin", OS_PF_READ);
    os_file *out = os_file_open("/dev/stdout", OS_PF_WRITE);
    os_file *err = os_file_open("/dev/stderr", OS_PF_WRITE);
    ASSERT_TRUE(in && out && err);
    EXPECT_EQ(os_file_fileno(in), 0);
    EXPECT_EQ(os_file_fileno(out), 1);
    EXPECT_EQ(os_file_fileno(err), 2);

    os_file *other = os_file_open("/dev/null", OS_PF_WRITE);
    // Only the standard objects accept a replacement; for the null device the call returns 0 and
    // changes nothing the test relies on.
    EXPECT_EQ(os_file_set_std_fd_proc(other, 5, nullptr, capture_write), 0);
    os_file_close(other);

    g_captured.clear();
    // Replaces handle and write function together. From here on, output written through this
    // object goes to g_captured and not to descriptor 1.
    EXPECT_EQ(os_file_set_std_fd_proc(out, 9, nullptr, capture_write), 1);
    EXPECT_EQ(os_file_get_handle(out), 9);
    EXPECT_EQ(os_file_write(out, "to capture", 10), 10);
    EXPECT_EQ(os_file_pwrit(out, "!", 1, 99), 1);  // positioned form follows the entry
    EXPECT_EQ(g_captured, "to capture!");
    EXPECT_EQ(os_file_set_std_fd_proc(out, 2, nullptr, os_file_std_write), 1);
    EXPECT_EQ(os_file_close(in), 1);
    EXPECT_EQ(os_file_close(out), 1);
    EXPECT_EQ(os_file_close(err), 1);
    EXPECT_NE(fcntl(1, F_GETFD), -1);  // closing a standard object leaves the descriptor open
}

TEST_F(OsFileTmp, InfoStatTimesAndDeleteOnClose) {
    std::string f = p("info.txt");
    // The whole-file helpers return 0 on success, while the calls on an os_file return 1; both
    // conventions meet in this test.
    ASSERT_EQ(os_file_save_str(f.c_str(), "0123456789"), 0);
    os_file_info info;
    memset(&info, 0, sizeof info);
    EXPECT_EQ(os_file_get_info(f.c_str(), &info), 1);
    EXPECT_EQ(info.kind, 2u);
    EXPECT_EQ(info.size, 10u);
    EXPECT_EQ(info.block_size, 512u);
    // Cleared again so that values left from the file cannot pass for the directory's.
    memset(&info, 0, sizeof info);
    EXPECT_EQ(os_file_get_info(dir.c_str(), &info), 1);
    EXPECT_EQ(info.kind, 1u);
    EXPECT_EQ(info.block_size, 512u);

    os_file *h = os_file_open(f.c_str(), OS_PF_RDWR);
    ASSERT_NE(h, nullptr);
    os_stat_info st;
    EXPECT_EQ(os_file_stat(h, &st), 1);
    EXPECT_EQ(st.kind, 2u);
    EXPECT_EQ(st.size, 10u);
    // Only the access time is set; the modification time stays.
    int64_t mtime = st.mtime_sec;
    // The fields are access time, modification time and a third time. Zero seconds mean "leave
    // this one alone", so a real time of 0 cannot be set this way.
    os_file_times t = {{1000000, 0}, {0, 0}, {0, 0}};
    EXPECT_EQ(os_file_set_times(h, &t), 1);
    EXPECT_EQ(os_file_stat(h, &st), 1);
    EXPECT_EQ(st.atime_sec, 1000000);
    EXPECT_EQ(st.mtime_sec, mtime);
    EXPECT_EQ(os_file_chmod(h, 0600), 1);
    EXPECT_EQ(os_file_stat(h, &st), 1);
    // The mask removes the file type bits, which st.mode carries along with the permissions.
    EXPECT_EQ(st.mode & 0777, 0600u);
    EXPECT_EQ(os_file_lock(h, OS_LOCK_WRITE | OS_LOCK_NOWAIT, 0, 0), 1);
    EXPECT_EQ(os_file_lock(h, OS_LOCK_UNLOCK, 0, 0), 1);
    EXPECT_EQ(os_file_ioctl(h, 14, nullptr, 0), 0);
    EXPECT_EQ(errno, EPERM);
    // Only marks the object; the name is removed when it is closed, so the existence check has to
    // come after the close.
    EXPECT_EQ(os_file_set_delete_on_close(h, 1), 1);
    EXPECT_EQ(os_file_close(h), 1);
    EXPECT_EQ(access(f.c_str(), F_OK), -1);

    EXPECT_EQ(os_file_touch(p("absent").c_str()), -1);
}

TEST_F(OsFileTmp, AttributeListOpensExtendedAttribute) {
    std::string f = p("xa.txt");
    ASSERT_EQ(os_file_save_str(f.c_str(), "data"), 0);
    // Set directly through the host call, for two purposes: it finds out whether the file system
    // supports user attributes, and it gives the listing below a second entry.
    if (lsetxattr(f.c_str(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here";

    // The list is path, NUL, kind, NUL, attribute name, NUL. The length must be given, because a
    // string built from the bare literal would stop at its first NUL. Here 11 is the 10 written
    // characters plus the literal's own terminator.
    std::string list = f + std::string("\0X\0user.k\0", 11);
    // Each list opened in this test carries 0x80000 in its flags, with 2 added for writing or 1
    // for reading.
    os_file *w = os_file_open(list.c_str(), 0x80002);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(os_file_drv_name(w), "xattr");
    // The stored path is the whole list: path, kind and attribute name.
    const char *stored = os_file_get_path(w);
    EXPECT_EQ(std::string(stored), f);
    stored += strlen(stored) + 1;
    EXPECT_STREQ(stored, "X");
    stored += strlen(stored) + 1;
    EXPECT_STREQ(stored, "user.k");
    // Writing an attribute reports 0 and not the byte count. That the value was stored shows in
    // the size 3 below, which also shows that the empty write after this one does not clear it.
    EXPECT_EQ(os_file_write(w, "abc", 3), 0);
    EXPECT_EQ(os_file_write(w, "", 0), 0);
    EXPECT_EQ(os_file_fileno(w), -1);
    os_file_close(w);

    os_file *r = os_file_open(list.c_str(), 0x80001);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(os_file_size(r), 3);
    char buf[8] = {0};
    // The object keeps a read position although it cannot seek: 2 bytes, then the last 1 of the 5
    // asked for, then 0. The positioned read further down ignores it and takes "bc" from offset 1.
    EXPECT_EQ(os_file_read(r, buf, 2), 2);
    EXPECT_EQ(os_file_read(r, buf + 2, 5), 1);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(os_file_read(r, buf, 5), 0);
    EXPECT_EQ(os_file_seek(r, 0, SEEK_SET), -1);
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(os_file_pread(r, buf, 8, 1), 2);
    EXPECT_STREQ(buf, "bc");
    os_file_close(r);

    // The text belongs to the caller and is released with pl_free. Each line holds name, kind and
    // size separated by tabs. The checks search for whole lines, because the order of attributes
    // is not fixed.
    char *text = os_get_file_xattr_info(f.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_NE(strstr(text, "user.k\tX\t3\n"), nullptr);
    EXPECT_NE(strstr(text, "user.probe\tX\t1\n"), nullptr);
    pl_free(text);

    // A missing attribute cannot be opened for reading.
    std::string miss = f + std::string("\0X\0user.none\0", 14);
    EXPECT_EQ(os_file_open(miss.c_str(), 0x80001), nullptr);

    // Kind "S" is refused with "Not supported."; an empty list with "Invalid parameter.".
    std::string s = f + std::string("\0S\0\0", 4);
    errno = 0;
    EXPECT_EQ(os_file_open(s.c_str(), 0x80001), nullptr);
    EXPECT_EQ(errno, ENOTSUP);
    errno = 0;
    EXPECT_EQ(os_file_open(std::string("\0\0", 2).c_str(), 0x80001), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // One item opens the path itself.
    std::string one = f + std::string("\0", 1);
    os_file *plain = os_file_open(one.c_str(), 0x80001);
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(os_file_drv_name(plain), "file");
    os_file_close(plain);

    EXPECT_EQ(pl_setxattr_flag_2_os(1), XATTR_CREATE);
    EXPECT_EQ(pl_setxattr_flag_2_os(2), XATTR_REPLACE);
    // 7 contains both low bits and still gives 0, so the flag is compared as a whole value and not
    // bit by bit.
    EXPECT_EQ(pl_setxattr_flag_2_os(7), 0);
}

// A registered driver that records the control requests it gets.
static int g_last_code = -1;
static int32_t g_last_value = -1;
static os_fh probe_init(const char *, uint32_t) { return 1; }
static int probe_exit(os_fh) { return 1; }
// Copies the value out during the call, since arg points to memory of the caller. The length is
// checked before the pointer is read as a 32-bit number.
static int probe_ioctl(os_fh, int code, void *arg, int len) {
    g_last_code = code;
    if (arg && len == 4) g_last_value = *(int32_t *)arg;
    return 1;
}
// Filled by position: the order must match the members of os_file_ops, with the control entry
// last. Adding or moving a member there shifts these functions into the wrong places without
// warning wherever the types agree.
static os_file_ops g_probe_ops = {
    "probe", probe_init, nullptr, nullptr, nullptr, probe_exit, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, probe_ioctl,
};
// Compares the first 7 characters, so any name below "/probe/" matches. Null means "not mine", and
// the lookup then goes on to another driver, as the "/tmp/y" check at the end of the test shows.
static os_file_ops *probe_find(const char *name) {
    return strncmp(name, "/probe/", 7) == 0 ? &g_probe_ops : nullptr;
}

TEST(OsFileTimeout, ClampedAndSentAsControlCodes) {
    // Static because nothing here unregisters the entry, so it must stay valid after the test
    // returns.
    static os_file_drv_entry entry = {"probe", probe_find};
    ASSERT_EQ(os_file_drv_register(&entry), 0);
    os_file *f = os_file_open("/probe/x", OS_PF_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(os_file_drv_name(f), "probe");
    // Times are limited to 1000..600000 ms before they are sent: 500 and -1 become 1000, 700000
    // becomes 600000, and 5000 passes unchanged. Code 8 carries the read limit and 9 the write
    // limit.
    struct {
        int is_read;
        int ms;
        int code;
        int32_t sent;
    } cases[] = {
        {1, 500, 8, 1000}, {1, 700000, 8, 600000}, {0, 5000, 9, 5000}, {0, -1, 9, 1000},
    };
    for (auto &c : cases) {
        EXPECT_EQ(os_file_read_write_timeout(f, c.is_read, c.ms), 1);
        EXPECT_EQ(g_last_code, c.code);
        EXPECT_EQ(g_last_value, c.sent) << c.ms;
    }
    EXPECT_EQ(os_file_set_write_timeout(f, 2000), 1);
    EXPECT_EQ(g_last_code, 9);
    os_file_close(f);
    // A plain path is still a host file.
    char buf[PL_MAX_PATH];
    EXPECT_STREQ(os_file_find_drv(os_file_resolve_name("/tmp/y", buf))->name, "file");
}

/* ---- host-file driver: creation, sizes, control codes ---- */

TEST_F(OsFileTmp, CreateMakesMissingParents) {
    std::string f = p("a/b/c.txt");
    // Without create nothing is made.
    EXPECT_EQ(os_file_open(f.c_str(), OS_PF_RDWR), nullptr);
    // Even the first missing level must be absent, so the failed open left no half-made path
    // behind.
    EXPECT_EQ(access(p("a").c_str(), F_OK), -1);
    os_file *h = os_file_open(f.c_str(), OS_PF_WRITE | OS_PF_CREATE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(os_file_write(h, "abc", 3), 3);
    os_file_close(h);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
    // "Create new" goes the same way, and still refuses what exists.
    std::string g = p("x/y/new.txt");
    os_file *w = os_file_open_win(g.c_str(), OS_W_GENERIC_WRITE, 0, nullptr, OS_W_CREATE_NEW, 0,
                                  nullptr);
    ASSERT_NE(w, nullptr);
    os_file_close(w);
    EXPECT_EQ(os_file_open_win(g.c_str(), OS_W_GENERIC_WRITE, 0, nullptr, OS_W_CREATE_NEW, 0,
                               nullptr),
              nullptr);
    EXPECT_EQ(errno, EEXIST);

    // Read wins over write: flags 1 | 2 open read-only.
    os_file *r = os_file_open(f.c_str(), OS_PF_READ | OS_PF_WRITE);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(os_file_write(r, "x", 1), -1);
    // EBADF is the host's answer to writing on a descriptor opened read-only, which shows that the
    // write bit was dropped at the open.
    EXPECT_EQ(errno, EBADF);
    os_file_close(r);
}

TEST_F(OsFileTmp, SizeOfEmptyAndEndlessFiles) {
    std::string e = p("empty");
    ASSERT_EQ(os_file_save_str(e.c_str(), ""), 0);
    os_file *h = os_file_open(e.c_str(), OS_PF_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(os_file_size(h), 0);
    os_file_info info;
    memset(&info, 0x55, sizeof info);
    EXPECT_EQ(os_file_ioctl(h, OS_FILE_GET_INFO, &info, sizeof info), 1);
    EXPECT_EQ(info.kind, 2u);
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.block_size, 512u);
    os_file_close(h);

    // A device without end, reached through the host-file driver, gives 0 in bounded time.
    const char *devs[] = {"/dev/zero", "/dev/urandom"};
    for (const char *d : devs) {
        // The link is needed because the name "/dev/zero" itself would select the pseudo-device
        // driver. Both passes use the same link name, so the old link is removed first; on the
        // first pass there is none, and the result of unlink is ignored.
        std::string link = p("dev_link");
        unlink(link.c_str());
        ASSERT_EQ(symlink(d, link.c_str()), 0);
        os_file *z = os_file_open(link.c_str(), OS_PF_READ);
        ASSERT_NE(z, nullptr);
        EXPECT_STREQ(os_file_drv_name(z), "file");
        EXPECT_EQ(os_file_size(z), 0) << d;
        EXPECT_EQ(os_file_offset(z), 0);
        os_file_close(z);
    }
}

// A file that reports size 0 while holding data (/proc/PID/cmdline of a child whose
// argument has a chosen length) is sized by reading.
TEST(OsFileLocal, SizeProbedByReading) {
    // With the fixed 19 bytes of the other arguments, these lengths give totals such as 4098,
    // 8194, 8191 and 12287, just above or below a multiple of 4096, along with small and large
    // sizes. Errors at the edge of a read block would show there.
    const size_t lens[] = {100, 4096 - 17, 8192 - 17, 8192 - 20, 12288 - 20, 20000, 70000};
    for (size_t len : lens) {
        std::string arg(len, 'q');
        // The shell waits in its own read on a pipe this test holds open: no child
        // of its own outlives it (an orphan would keep the test's output open).
        const char *sh_argv[] = {"sh", "-c", "read x; :", "x", arg.c_str(), nullptr};
        // Each argument counts with its NUL: "sh" 3, "-c" 3, the script 9 + 1, "x" 2 and the long
        // one len + 1. For len 100 that makes 119.
        size_t want = 3 + 3 + strlen(sh_argv[2]) + 1 + 2 + len + 1;
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The pipe becomes the shell's standard input. The child also closes its copy of the
            // write end; if it kept one, its own read could never see the end of the pipe.
            dup2(in[0], 0);
            close(in[0]);
            close(in[1]);
            execv("/bin/sh", (char *const *)sh_argv);
            // Reached only if execv fails. _exit leaves at once, without running the exit handlers
            // and buffered output copied from the test process.
            _exit(127);
        }
        close(in[0]);
        std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
        // Wait until the child runs the new image.
        bool ready = qv_wait_until([&] {
            // Between fork and exec the file still shows the test's own command line. The first 5
            // bytes tell the two apart, and memcmp is needed because a NUL lies among them.
            char head[8] = {};
            int fd = open(path.c_str(), O_RDONLY);
            ssize_t n = fd >= 0 ? read(fd, head, sizeof head) : -1;
            if (fd >= 0) close(fd);
            return n >= 5 && memcmp(head, "sh\0-c", 5) == 0;
        });
        // Not an ASSERT: returning here would skip the kill and the waitpid below and leave the
        // child behind.
        EXPECT_TRUE(ready) << len;
        os_file *h = os_file_open(path.c_str(), OS_PF_READ);
        EXPECT_NE(h, nullptr);
        if (h) {
            EXPECT_EQ(os_file_size(h), (int64_t)want) << len;
            EXPECT_EQ(os_file_offset(h), 0);
            os_file_close(h);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(in[1]);
    }
}

TEST_F(OsFileTmp, TimesAndLocksThroughControlCodes) {
    std::string f = p("t.txt");
    ASSERT_EQ(os_file_save_str(f.c_str(), "0123456789"), 0);
    // Two different whole seconds, so a mix-up of access and modification time cannot go
    // unnoticed.
    struct timespec ts[2] = {{1000, 0}, {2000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), ts, 0), 0);
    os_file *h = os_file_open(f.c_str(), OS_PF_RDWR);
    ASSERT_NE(h, nullptr);
    os_stat_info st;
    // All seconds 0: nothing changes, and that succeeds.
    os_file_times none = {{0, 0}, {0, 0}, {0, 0}};
    EXPECT_EQ(os_file_set_times(h, &none), 1);
    ASSERT_EQ(os_file_stat(h, &st), 1);
    EXPECT_EQ(st.atime_sec, 1000);
    EXPECT_EQ(st.mtime_sec, 2000);
    // The third time is set as well and must not show up in either of the two times checked.
    os_file_times mod = {{0, 0}, {3000, 0}, {9999, 0}};
    EXPECT_EQ(os_file_set_times(h, &mod), 1);
    ASSERT_EQ(os_file_stat(h, &st), 1);
    EXPECT_EQ(st.atime_sec, 1000);
    EXPECT_EQ(st.mtime_sec, 3000);

    // Another process holds a write lock on bytes 0..4: a non-waiting read lock (0x11)
    // fails at once there and succeeds beyond it.
    int up[2], down[2];
    // One pipe for each direction: through "up" the child reports that it has the lock, and
    // through "down" it is told to let go.
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    // A second process is needed because record locks belong to a process, and its own locks never
    // conflict with each other.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(f.c_str(), O_RDWR);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 5;
        char c = fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
        if (write(up[1], &c, 1) != 1) _exit(1);
        // Blocks here to keep the lock alive; it disappears when the process exits.
        if (read(down[0], &c, 1) < 0) _exit(1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(up[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    // Start 0 and length 5 fall on the locked bytes. The next call covers bytes 5..9, which nobody
    // has locked.
    EXPECT_EQ(os_file_lock(h, OS_LOCK_READ | OS_LOCK_NOWAIT, 0, 5), 0);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    EXPECT_LT(t1.tv_sec - t0.tv_sec, 10);  // no wait (room for a loaded machine)
    EXPECT_EQ(os_file_lock(h, OS_LOCK_READ | OS_LOCK_NOWAIT, 5, 5), 1);
    EXPECT_EQ(os_file_lock(h, OS_LOCK_UNLOCK, 5, 5), 1);
    EXPECT_EQ(write(down[1], "x", 1), 1);
    int status = -1;
    // Waiting for the child's exit guarantees that its lock is gone before the final attempt.
    // Status 0 also confirms that its pipe calls worked.
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
    for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);
    // Released with the child: now the read lock is granted.
    EXPECT_EQ(os_file_lock(h, OS_LOCK_READ | OS_LOCK_NOWAIT, 0, 5), 1);
    os_file_close(h);
}
