// Descriptor table, file-system calls, whole-file helpers and directory iteration.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "libpal/libpal.h"
#include "common/tmp_dir.h"
#include "libpal/os/os_fs.h"

namespace {

// Besides the directory, each test gets a descriptor table with the standard objects in slots 0 to
// 2. The first file a test opens therefore lands in slot 3, and the fixed numbers in the tests
// depend on that.
class OsFs : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = qv_test_mkdtemp("os_fs");
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(pl_std_file_init(), 0);
    }
    void TearDown() override {
        // EXPECT and not ASSERT, so the directory is removed even if releasing the table fails.
        EXPECT_EQ(pl_std_file_exit(), 0);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string p(const std::string &name) const { return dir + "/" + name; }
    // Returns "<missing>" when loading fails, so a missing file cannot be taken for an empty one.
    // The loaded text is copied into the string before it is freed.
    static std::string slurp(const std::string &path) {
        char *t = os_file_load_str(path.c_str());
        std::string s = t ? t : "<missing>";
        pl_free(t);
        return s;
    }
    std::string dir;
};

}  // namespace

TEST_F(OsFs, StandardObjectsSitInSlotsZeroToTwo) {
    const char *names[3] = {"stdin", "stdout", "stderr"};
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(pl_fd_get_file(i), nullptr);
        EXPECT_EQ(pl_fd_get_file(i), pl_std_file_get(i));
        EXPECT_STREQ(os_file_drv_name(pl_fd_get_file(i)), names[i]);
    }
    EXPECT_EQ(pl_std_file_init(), 0);  // a second call keeps the table
    EXPECT_EQ(pl_fd_get_file(0), pl_std_file_get(0));

    // Closing descriptor 0 keeps the standard object open.
    EXPECT_EQ(pl_close(0), 0);
    EXPECT_EQ(pl_fd_get_file(0), nullptr);
    // The slot and the standard object are separate: closing empties the slot, while
    // pl_std_file_get still returns the object, with host descriptor 0 behind it.
    ASSERT_NE(pl_std_file_get(0), nullptr);
    EXPECT_EQ(os_file_fileno(pl_std_file_get(0)), 0);
}

TEST_F(OsFs, ClosedStdoutSlotIsReusedByNextOpen) {
    EXPECT_EQ(pl_close(1), 0);
    // An open takes the lowest free slot, which is 1 after the close. This is how standard output
    // is redirected: code that writes to descriptor 1 now reaches the file.
    int fd = pl_open(p("out.txt").c_str(), OS_O_WRONLY | OS_O_CREAT | OS_O_TRUNC, 0644);
    EXPECT_EQ(fd, 1);
    EXPECT_EQ(pl_write(1, "redirected", 10), 10);
    EXPECT_EQ(pl_close(1), 0);
    EXPECT_EQ(slurp(p("out.txt")), "redirected");
    EXPECT_NE(pl_std_file_get(1), nullptr);
}

TEST_F(OsFs, DescriptorCallsAndGrowth) {
    std::string f = p("data.bin");
    int fd = pl_open(f.c_str(), OS_O_RDWR | OS_O_CREAT, 0644);
    ASSERT_EQ(fd, 3);
    EXPECT_EQ(pl_write(fd, "abcdef", 6), 6);
    // Overwrites bytes 1 and 2 of "abcdef", giving "aXYdef". The position stays at 6, so the seek
    // that follows is needed before reading from the start.
    EXPECT_EQ(pl_pwrite(fd, "XY", 2, 1), 2);
    EXPECT_EQ(pl_lseek(fd, 0, SEEK_SET), 0);
    char buf[16] = {0};
    EXPECT_EQ(pl_read(fd, buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "aXYdef");
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(pl_pread(fd, buf, 3, 3), 3);
    EXPECT_STREQ(buf, "def");

    // 17 more descriptors: the table doubles and slots stay in order.
    std::vector<int> fds;
    // Slots 0 to 3 are taken, so the new descriptors run from 4 to 20.
    for (int i = 0; i < 17; i++) fds.push_back(pl_open(f.c_str(), OS_O_RDONLY, 0));
    for (int i = 0; i < 17; i++) EXPECT_EQ(fds[i], 4 + i);
    // fds[3] is 7. The next open must return 7 again and not 21, and the loop after it then closes
    // the reused descriptor along with the rest.
    EXPECT_EQ(pl_close(fds[3]), 0);
    EXPECT_EQ(pl_open(f.c_str(), OS_O_RDONLY, 0), fds[3]);  // lowest free slot
    for (int d : fds) EXPECT_EQ(pl_close(d), 0);

    // pl_fd_move: the target gets the source's object, the source slot is freed.
    int a = pl_open(f.c_str(), OS_O_RDONLY, 0);
    int b = pl_open(p("other").c_str(), OS_O_WRONLY | OS_O_CREAT, 0644);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Slot b held a write-only file. After the move it reads "aX" from the start of the data file,
    // so the old object was replaced and the source came with its own position of 0.
    EXPECT_EQ(pl_fd_move(a, b), b);
    EXPECT_EQ(pl_fd_get_file(a), nullptr);
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(pl_read(b, buf, 2), 2);
    EXPECT_STREQ(buf, "aX");
    // Slot a is empty by now, and an empty source is refused.
    EXPECT_EQ(pl_fd_move(a, b), -1);
    EXPECT_EQ(pl_close(b), 0);
    EXPECT_EQ(pl_close(fd), 0);
}

TEST_F(OsFs, BadDescriptorsAndMissingFiles) {
    char c;
    errno = 0;
    // Slot 9 lies inside the table but is empty. Reading from it fails with EBADF, while closing
    // it succeeds; only numbers outside the table make pl_close fail.
    EXPECT_EQ(pl_read(9, &c, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(pl_write(-1, "x", 1), -1);
    EXPECT_EQ(pl_lseek(1000, 0, SEEK_SET), -1);
    EXPECT_EQ(pl_close(9), 0);      // empty slot
    EXPECT_EQ(pl_close(1000), -1);  // beyond the table
    EXPECT_EQ(pl_close(-1), -1);
    EXPECT_EQ(pl_fd_move(1, 9), -1);
    errno = 0;
    EXPECT_EQ(pl_open(p("missing/x").c_str(), OS_O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(pl_read(1, &c, 1), -1);  // standard output has no read entry
    os_stat_info st;
    // Expected to fail even though the directory exists; the tests in this fixture get their
    // records from os_stat and os_lstat.
    EXPECT_EQ(pl_stat(dir.c_str(), &st), -1);
    EXPECT_EQ(os_stat(p("missing").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    // Preset to 7 to show that a failed load resets the length to 0 and does not leave the old
    // value.
    uint64_t len = 7;
    EXPECT_EQ(os_file_load(p("missing").c_str(), &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(os_file_load_str(p("missing").c_str()), nullptr);
    EXPECT_EQ(os_cat(p("missing").c_str()), nullptr);
    // These two queries have three results: 1 for yes, 0 for something of another type and -1 when
    // nothing is there. Using the result directly as a condition would count a missing path as
    // true.
    EXPECT_EQ(os_is_file(p("missing").c_str()), -1);
    EXPECT_EQ(os_is_dir(p("missing").c_str()), -1);
}

TEST_F(OsFs, OpenModeFollowsUmask) {
    // The wanted mode is mode & ~mask: 0644 under 077 leaves 0600, and 0777 under 027 leaves 0750.
    struct {
        uint32_t mask;
        int mode;
        uint32_t want;
    } cases[] = {{022, 0644, 0644}, {077, 0644, 0600}, {027, 0777, 0750}};
    // The mask belongs to the whole process, so the old one is kept and restored at the end;
    // otherwise later tests would create files with other permissions.
    uint32_t saved = os_umask(022);
    int i = 0;
    for (auto &c : cases) {
        os_umask(c.mask);
        // A new name for each case, because the mode only counts when the open creates the file.
        std::string f = p("m" + std::to_string(i++));
        int fd = pl_open(f.c_str(), OS_O_WRONLY | OS_O_CREAT, c.mode);
        ASSERT_GE(fd, 0);
        pl_close(fd);
        struct stat st;
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.want) << std::oct << c.mask;
    }
    // Setting a mask returns the previous one, here the 027 of the last case.
    EXPECT_EQ(os_umask(saved), 027u);
}

TEST_F(OsFs, PathCalls) {
    std::string d = p("d");
    EXPECT_EQ(pl_mkdir(d.c_str(), 0755), 0);
    EXPECT_EQ(pl_mkdir(d.c_str(), 0755), 0);  // existing directory
    EXPECT_EQ(pl_access(d.c_str(), F_OK), 0);
    ASSERT_EQ(os_file_save_str(p("f").c_str(), "x"), 0);
    // Only an existing directory counts as success; a file with that name makes the call fail.
    EXPECT_EQ(pl_mkdir(p("f").c_str(), 0755), -1);
    EXPECT_EQ(pl_link(p("f").c_str(), p("f2").c_str()), 0);
    EXPECT_EQ(pl_symlink("f", p("l").c_str()), 0);
    char out[PL_MAX_PATH];
    // Gives the link text as stored, without resolving it. For a path that is not a link, the next
    // call returns the path itself, so both cases succeed.
    EXPECT_EQ(os_readlink_or_self(p("l").c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, "f");
    EXPECT_EQ(os_readlink_or_self(p("f").c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), p("f"));
    EXPECT_EQ(os_realpath2(p("l").c_str(), out), 0);
    char real_dir[PL_MAX_PATH];
    // The temporary directory may itself lie behind a link, so the expected path is built from its
    // resolved form.
    ASSERT_EQ(os_realpath2(dir.c_str(), real_dir), 0);
    EXPECT_EQ(std::string(out), std::string(real_dir) + "/f");
    EXPECT_EQ(os_realpath(p("none").c_str(), out, sizeof out), -1);
    // After a failure the output is an empty string and not a leftover from the call before.
    EXPECT_STREQ(out, "");
    EXPECT_EQ(os_realpath(p("f").c_str(), out, 4), -1);  // too small
    EXPECT_EQ(pl_rename(p("f2").c_str(), p("f3").c_str()), 0);
    EXPECT_EQ(pl_unlink(p("f3").c_str()), 0);
    // Removes the link and not its target: "f" is still used below.
    EXPECT_EQ(pl_remove(p("l").c_str()), 0);
    EXPECT_EQ(pl_rmdir(d.c_str()), 0);
    EXPECT_EQ(pl_rmdir(d.c_str()), -1);

    os_stat_info st;
    // The file held one byte, so this call also grows files.
    EXPECT_EQ(os_truncate(p("f").c_str(), 100), 0);
    EXPECT_EQ(os_stat(p("f").c_str(), &st), 0);
    EXPECT_EQ(st.size, 100u);
    EXPECT_EQ(st.kind, 2u);
    // The access time comes first, then the modification time.
    os_timespec t[2] = {{12345, 0}, {67890, 0}};
    EXPECT_EQ(os_utimens(p("f").c_str(), t), 0);
    EXPECT_EQ(os_stat(p("f").c_str(), &st), 0);
    EXPECT_EQ(st.atime_sec, 12345);
    EXPECT_EQ(st.mtime_sec, 67890);
    EXPECT_EQ(os_symlink("f", p("l2").c_str()), 0);
    // Without following the link, the kind is that of the target, 2, with 0x100 added to mark the
    // link. os_stat follows it and reports the plain 2.
    EXPECT_EQ(os_lstat(p("l2").c_str(), &st), 0);
    EXPECT_EQ(st.kind, 2u | 0x100u);
    EXPECT_EQ(os_stat(p("l2").c_str(), &st), 0);
    EXPECT_EQ(st.kind, 2u);
    EXPECT_EQ(os_chmod(p("f").c_str(), 0640), 0);
    EXPECT_EQ(os_stat(p("f").c_str(), &st), 0);
    EXPECT_EQ(st.mode & 0777, 0640u);
    EXPECT_EQ(os_mkfifo(p("fifo").c_str(), 0600), 0);
    // os_is_file does not insist on a regular file; a FIFO also gives 1.
    EXPECT_EQ(os_is_file(p("fifo").c_str()), 1);
}

TEST_F(OsFs, RenameWithoutOverwriteRefusesExistingTarget) {
    ASSERT_EQ(os_file_save_str(p("a").c_str(), "A"), 0);
    ASSERT_EQ(os_file_save_str(p("c").c_str(), "C"), 0);
    ASSERT_EQ(os_mkdir(p("b").c_str()), 0);
    errno = 0;
    // With 0 as the last argument, an existing target is refused whether it is a directory, as
    // here, or a file, as in the next call.
    EXPECT_EQ(os_rename_ex(p("a").c_str(), p("b").c_str(), 0), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(os_rename_ex(p("a").c_str(), p("c").c_str(), 0), -1);
    EXPECT_EQ(errno, EEXIST);
    // The refused rename must not have touched the target.
    EXPECT_EQ(slurp(p("c")), "C");
    EXPECT_EQ(os_rename_ex(p("a").c_str(), p("c").c_str(), 1), 0);
    EXPECT_EQ(slurp(p("c")), "A");
    EXPECT_EQ(os_rename_ex(p("c").c_str(), p("new").c_str(), 0), 0);
    EXPECT_EQ(os_is_file(p("new").c_str()), 1);
}

TEST_F(OsFs, MakeDirectories) {
    EXPECT_EQ(os_mkdirs(p("x/y/z").c_str()), 0);
    EXPECT_EQ(os_is_dir(p("x/y/z").c_str()), 1);
    EXPECT_EQ(os_mkdirs(p("x/y/z/").c_str()), 0);  // existing, trailing separator
    EXPECT_EQ(os_mkdirs(p("x\\y\\w").c_str()), 0);  // backslashes are separators
    EXPECT_EQ(os_is_dir(p("x/y/w").c_str()), 1);
    ASSERT_EQ(os_file_save_str(p("file").c_str(), "f"), 0);
    // A regular file in the middle of the path cannot be entered, so the call fails and does not
    // replace it.
    EXPECT_EQ(os_mkdirs(p("file/y/z").c_str()), -1);
    errno = 0;
    EXPECT_EQ(os_mkdir(p("file").c_str()), -1);
    // A name taken by a file gives EACCES here and not the EEXIST of the host's mkdir.
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(os_mkdir_mode(p("x").c_str(), 0700), 0);
    // Makes everything before the last separator; "leaf.txt" itself is not created. A name without
    // a separator has no parent to make and gives -1.
    EXPECT_EQ(os_mkdir_parent(p("q/r/leaf.txt").c_str()), 0);
    EXPECT_EQ(os_is_dir(p("q/r").c_str()), 1);
    EXPECT_EQ(os_is_file(p("q/r/leaf.txt").c_str()), -1);
    EXPECT_EQ(os_mkdir_parent("noslash"), -1);
}

TEST_F(OsFs, WholeFileHelpers) {
    // The NUL in second place separates the two readers: os_file_load returns all 4 bytes with
    // their length, while os_cat yields only "a".
    const char bin[] = {'a', 0, 'b', 'c'};
    ASSERT_EQ(os_file_save(p("sub/bin").c_str(), bin, sizeof bin), 0);  // parents created
    uint64_t len = 0;
    char *data = (char *)os_file_load(p("sub/bin").c_str(), &len);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(len, sizeof bin);
    EXPECT_EQ(memcmp(data, bin, sizeof bin), 0);
    pl_free(data);
    char *cat = os_cat(p("sub/bin").c_str());  // each block up to its first NUL
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(cat, "a");
    pl_free(cat);

    // A file larger than one block comes back whole.
    std::string big(100000, 'q');
    // The odd character in the middle would reveal blocks joined in the wrong order or with bytes
    // lost, which a uniform text might hide.
    big[50000] = 'Z';
    ASSERT_EQ(os_file_save_str(p("big").c_str(), big.c_str()), 0);
    EXPECT_EQ(slurp(p("big")), big);
    cat = os_cat(p("big").c_str());
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(std::string(cat), big);
    pl_free(cat);

    ASSERT_EQ(os_file_save_str(p("empty").c_str(), ""), 0);
    // An empty file gives null here, as a missing one does, so null alone does not prove an error.
    // Loading it as a string gives "" instead, which tells the two apart.
    EXPECT_EQ(os_file_load(p("empty").c_str(), &len), nullptr);
    EXPECT_EQ(slurp(p("empty")), "");
    EXPECT_EQ(os_cat(p("empty").c_str()), nullptr);

    EXPECT_EQ(os_is_file(p("big").c_str()), 1);
    EXPECT_EQ(os_is_file(p("sub").c_str()), 0);
    EXPECT_EQ(os_is_dir(p("sub").c_str()), 1);
    EXPECT_EQ(os_is_dir(p("big").c_str()), 0);

    EXPECT_EQ(os_file_create_empty(p("e1/e2/new").c_str()), 0);
    EXPECT_EQ(os_is_file(p("e1/e2/new").c_str()), 1);
    EXPECT_EQ(os_file_create_empty(p("big").c_str()), 0);  // existing file stays
    EXPECT_EQ(slurp(p("big")), big);
    errno = 0;
    EXPECT_EQ(os_file_create_empty(p("sub").c_str()), -1);
    // The name is taken by a directory, so no file can be made there.
    EXPECT_EQ(errno, EACCES);

    // Asks whether 1 MiB (1 << 20) can be stored. The file is created for this and remains
    // afterwards, with size 0.
    EXPECT_EQ(os_file_save_space_check(p("space").c_str(), 1 << 20), 0);
    struct stat st;
    ASSERT_EQ(stat(p("space").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);  // cut back to its old size
}

TEST_F(OsFs, CopyIntoDirectoryAndOntoItself) {
    ASSERT_EQ(os_file_save_str(p("src.txt").c_str(), "payload"), 0);
    ASSERT_EQ(os_mkdir(p("dst").c_str()), 0);
    // The trailing slash marks the target as a directory, and the source's own file name is
    // appended: "dst/" becomes "dst/src.txt".
    EXPECT_EQ(os_file_copy(p("src.txt").c_str(), (p("dst") + "/").c_str()), 0);
    EXPECT_EQ(slurp(p("dst/src.txt")), "payload");
    EXPECT_EQ(os_file_copy(p("src.txt").c_str(), p("deep/er/copy").c_str()), 0);
    EXPECT_EQ(slurp(p("deep/er/copy")), "payload");
    // Copying onto the same file (by name, through the directory form, or through a
    // hard link) is refused and leaves the data intact.
    EXPECT_EQ(os_file_copy(p("src.txt").c_str(), p("src.txt").c_str()), -1);
    EXPECT_EQ(os_file_copy(p("src.txt").c_str(), (dir + "/").c_str()), -1);
    // A hard link has another name but is the same file, so comparing paths is not enough. Opening
    // the target with truncation would empty the source before it was read.
    ASSERT_EQ(link(p("src.txt").c_str(), p("hard").c_str()), 0);
    EXPECT_EQ(os_file_copy(p("hard").c_str(), p("src.txt").c_str()), -1);
    EXPECT_EQ(slurp(p("src.txt")), "payload");
    EXPECT_EQ(os_file_copy(p("missing").c_str(), p("x").c_str()), -1);
}

TEST_F(OsFs, ByteOrderMark) {
    FILE *fp = fopen(p("bom").c_str(), "wb+");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(os_fwrite_bom(fp), 0);
    fputs("text", fp);
    // Besides going back to the start, the rewind is required by C between writing to and reading
    // from the same update stream.
    rewind(fp);
    os_fskip_bom(fp);
    // The UTF-8 mark is three bytes long, so reading continues at the text. Without a mark, as in
    // the second half, the position has to return to 0 and the text stays complete.
    EXPECT_EQ(ftell(fp), 3);
    fclose(fp);
    fp = fopen(p("nobom").c_str(), "wb+");
    fputs("plain", fp);
    rewind(fp);
    os_fskip_bom(fp);
    EXPECT_EQ(ftell(fp), 0);
    fclose(fp);
}

TEST_F(OsFs, CreateFromAttributeRecords) {
    // Starts zeroed, so the fields not set below have known values.
    os_create_attr da = {};
    da.flags = OS_CREATE_DIR;
    da.mode = 0750;
    da.uid = getuid();
    da.gid = getgid();
    da.mtime = 222222;
    // The parent "n1" does not exist yet and is made on the way; the mode and time checked below
    // are those of the last directory.
    EXPECT_EQ(os_create_file_or_dir(p("n1/n2").c_str(), &da), 0);
    os_stat_info st;
    ASSERT_EQ(os_stat(p("n1/n2").c_str(), &st), 0);
    EXPECT_EQ(st.kind, 1u);
    EXPECT_EQ(st.mode & 0777, 0750u);
    EXPECT_EQ(st.mtime_sec, 222222);

    os_create_attr fa = {};
    fa.flags = OS_CREATE_MODE2;  // mode from mode2, the caller's owner
    // Differs from mode2 on purpose: with OS_CREATE_MODE2 the result must be 0604, and 0777 would
    // show that the wrong field was used.
    fa.mode = 0777;
    fa.mode2 = 0604;
    fa.atime = 111;
    fa.mtime = 333;
    EXPECT_EQ(os_create_file_or_dir(p("n1/file").c_str(), &fa), 0);
    ASSERT_EQ(os_stat(p("n1/file").c_str(), &st), 0);
    EXPECT_EQ(st.mode & 0777, 0604u);
    EXPECT_EQ(st.uid, (uint32_t)getuid());
    EXPECT_EQ(st.mtime_sec, 333);
    EXPECT_EQ(st.atime_sec, 111);

    os_create_attr la = {};
    la.flags = OS_CREATE_SYMLINK;
    // Stored as given, relative to the directory of the link, and read back unchanged.
    la.target = "file";
    la.uid = getuid();
    la.gid = getgid();
    EXPECT_EQ(os_create_file_or_dir(p("n1/link").c_str(), &la), 0);
    char out[64];
    EXPECT_EQ(os_readlink_or_self(p("n1/link").c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, "file");
    // The symlink flag stays set, so the junction flag takes precedence and the whole request is
    // refused.
    la.flags |= OS_CREATE_JUNCTION;
    errno = 0;
    EXPECT_EQ(os_create_file_or_dir(p("n1/junc").c_str(), &la), -1);
    EXPECT_EQ(errno, ENOTSUP);

    // Attribute-list forms.
    std::string one = p("n1/file") + std::string("\0", 1);
    // Kind "S" is known but not supported and gives ENOTSUP. "Q" in the next line is no kind at
    // all and gives EINVAL.
    std::string s_kind = p("n1/file") + std::string("\0S\0\0", 4);
    std::string bad = p("n1/file") + std::string("\0Q\0\0", 4);
    errno = 0;
    EXPECT_EQ(os_create_ex(s_kind.c_str(), &fa), -1);
    EXPECT_EQ(errno, ENOTSUP);
    errno = 0;
    EXPECT_EQ(os_create_ex(bad.c_str(), &fa), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(os_remove_ex(s_kind.c_str()), -1);
    EXPECT_EQ(errno, ENOTSUP);
    errno = 0;
    EXPECT_EQ(os_remove_ex(std::string("\0\0", 2).c_str()), -1);
    EXPECT_EQ(errno, EINVAL);
    // A list with only a path means the file itself and not one of its attributes; the same form
    // creates a file further down.
    EXPECT_EQ(os_remove_ex(one.c_str()), 0);
    EXPECT_EQ(os_is_file(p("n1/file").c_str()), -1);
    std::string again = p("n1/again") + std::string("\0", 1);
    EXPECT_EQ(os_create_ex(again.c_str(), &fa), 0);
    EXPECT_EQ(os_is_file(p("n1/again").c_str()), 1);
}

TEST(OsStat, HostConversions) {
    os_stat_info in = {};
    // With 0x800 set and mode 0, the host mode is built from the kind: 0x41FD is S_IFDIR | 0775,
    // and 0x81FD for kind 2 is S_IFREG | 0775.
    in.kind = 1 | 0x800;
    struct stat st;
    os_stat_to_host(&in, &st);
    EXPECT_EQ(st.st_mode, 0x41FDu);
    in.kind = 2 | 0x800;
    os_stat_to_host(&in, &st);
    EXPECT_EQ(st.st_mode, 0x81FDu);
    // Without 0x800 the mode is taken over as it stands, and the way back returns the same kind,
    // mode, size and time.
    in.kind = 2;
    in.mode = S_IFREG | 0600;
    in.size = 77;
    in.mtime_sec = 5;
    os_stat_to_host(&in, &st);
    os_stat_info back;
    os_stat_from_host(&st, &back);
    EXPECT_EQ(back.kind, 2u);
    EXPECT_EQ(back.mode, (uint32_t)(S_IFREG | 0600));
    EXPECT_EQ(back.size, 77u);
    EXPECT_EQ(back.mtime_sec, 5);
}

TEST_F(OsFs, DirectoryWalk) {
    // Saving also creates the directory "w", so this line must come before the calls that expect
    // it.
    ASSERT_EQ(os_file_save_str(p("w/a.txt").c_str(), "aaaa"), 0);
    ASSERT_EQ(os_file_save_str(p("w/b.log").c_str(), "b"), 0);
    ASSERT_EQ(os_mkdir(p("w/sub").c_str()), 0);
    ASSERT_EQ(symlink("sub", p("w/ln").c_str()), 0);
    ASSERT_EQ(symlink("gone", p("w/dangling").c_str()), 0);
    int fd = open(p("w/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Extends the file to 1 MiB without writing data. Such a file is reported with 0x400 added to
    // its kind.
    ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
    close(fd);

    os_dir *d = os_opendir(p("w").c_str());
    ASSERT_NE(d, nullptr);
    std::set<std::string> names;
    os_dirent *e;
    while ((e = os_readdir(d))) {
        names.insert(e->name);
        std::string n = e->name;
        if (n == "a.txt") {
            EXPECT_EQ(e->st.kind, 2u);
            EXPECT_EQ(e->st.size, 4u);
        } else if (n == "sub") {
            EXPECT_EQ(e->st.kind, 1u);
        } else if (n == "ln") {
            // A link to a directory has the directory's kind 1 plus 0x100. The dangling link has
            // no target to ask and is given kind 2 plus 0x100.
            EXPECT_EQ(e->st.kind, 1u | 0x100u);
            EXPECT_STREQ(e->link, "sub");
        } else if (n == "dangling") {
            EXPECT_EQ(e->st.kind, 2u | 0x100u);
            EXPECT_STREQ(e->link, "gone");
        } else if (n == "sparse") {
            EXPECT_EQ(e->st.kind, 2u | 0x400u);
        }
    }
    std::set<std::string> want = {".", "..", "a.txt", "b.log", "sub", "ln", "dangling", "sparse"};
    EXPECT_EQ(names, want);
    // The position counts entries: the six made above plus "." and "..". The name set would hide a
    // duplicate, but this count would not.
    int64_t end = os_telldir(d);
    EXPECT_EQ(end, 8);
    // Back to the start: the same entries again.
    EXPECT_EQ(os_seekdir(d, 0), 0);
    int again = 0;
    while (os_readdir(d)) again++;
    EXPECT_EQ(again, 8);
    // Skipping 6 of the 8 entries leaves 2 to read.
    EXPECT_EQ(os_seekdir(d, 6), 0);
    EXPECT_EQ(os_telldir(d), 6);
    again = 0;
    while (os_readdir(d)) again++;
    EXPECT_EQ(again, 2);
    os_closedir(d);

    // Glob filter list; flag 2 resolves links to full paths.
    d = os_opendir_imp(p("w").c_str(), "*.log|l?", OS_DIR_FULL_LINK);
    ASSERT_NE(d, nullptr);
    names.clear();
    char real_sub[PL_MAX_PATH];
    ASSERT_EQ(os_realpath2(p("w/sub").c_str(), real_sub), 0);
    while ((e = os_readdir(d))) {
        names.insert(e->name);
        if (!strcmp(e->name, "ln")) {
            EXPECT_STREQ(e->link, real_sub);
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{"b.log", "ln"}));
    EXPECT_EQ(os_telldir(d), 8);  // filtered entries count too
    os_closedir(d);

    // Opening a link to a directory lists the directory.
    d = os_opendir2(p("w/ln").c_str(), nullptr);
    ASSERT_NE(d, nullptr);
    int n = 0;
    while (os_readdir(d)) n++;
    EXPECT_EQ(n, 2);
    os_closedir(d);

    EXPECT_EQ(os_opendir(p("missing").c_str()), nullptr);
    EXPECT_EQ(os_opendir(p("w/a.txt").c_str()), nullptr);

    os_dirent one;
    memset(&one, 0, sizeof one);
    // The trailing slash is ignored when the name is cut out, so the entry is "sub" and not an
    // empty string.
    EXPECT_EQ(os_stat_dirent((p("w/sub") + "/").c_str(), 0, &one), 0);
    EXPECT_STREQ(one.name, "sub");
    EXPECT_EQ(one.st.kind, 1u);
    EXPECT_EQ(os_stat_dirent(p("w/ln").c_str(), OS_DIR_READ_LINK, &one), 0);
    EXPECT_EQ(one.st.kind, 1u | 0x100u);
    EXPECT_STREQ(one.link, "sub");
    EXPECT_EQ(os_stat_dirent(p("w/none").c_str(), 0, &one), -1);
}

TEST_F(OsFs, DeleteOldFilesKeepsNewestNames) {
    for (const char *n : {"a.log", "b.log", "c.log", "keep.txt"})
        ASSERT_EQ(os_file_save_str(p(std::string("r/") + n).c_str(), n), 0);
    // The number is how many matches to keep. Three files match, so 3 deletes nothing, 2 deletes
    // a.log, the first by name, and 0 deletes all matches. keep.txt does not match and is neither
    // counted nor removed.
    EXPECT_EQ(os_dir_glob_del_old_file(p("r").c_str(), "*.log", 3), 0);
    EXPECT_EQ(os_is_file(p("r/a.log").c_str()), 1);
    EXPECT_EQ(os_dir_glob_del_old_file(p("r").c_str(), "*.log", 2), 0);
    EXPECT_EQ(os_is_file(p("r/a.log").c_str()), -1);
    EXPECT_EQ(os_is_file(p("r/b.log").c_str()), 1);
    EXPECT_EQ(os_is_file(p("r/c.log").c_str()), 1);
    EXPECT_EQ(os_is_file(p("r/keep.txt").c_str()), 1);
    EXPECT_EQ(os_dir_glob_del_old_file(p("r").c_str(), "*.log", 0), 0);
    EXPECT_EQ(os_is_file(p("r/c.log").c_str()), -1);
    EXPECT_EQ(os_is_file(p("r/keep.txt").c_str()), 1);
    // A directory that cannot be opened is an error, unlike one in which nothing has to be
    // deleted.
    EXPECT_EQ(os_dir_glob_del_old_file(p("missing").c_str(), "*", 1), -1);
}

TEST(OsEnvExe, PathsAndVariables) {
    char path[PL_MAX_PATH], dir[PL_MAX_PATH];
    ASSERT_EQ(os_exe_get_path(path, sizeof path), 0);
    ASSERT_EQ(os_exe_get_dir(dir, sizeof dir), 0);
    std::string ps = path, ds = dir;
    ASSERT_FALSE(ds.empty());
    // The directory keeps its final slash, so a file name can be appended directly, and it is an
    // exact prefix of the program's path.
    EXPECT_EQ(ds.back(), '/');
    EXPECT_EQ(ps.compare(0, ds.size(), ds), 0);
    // One byte has room for the terminator only; the call fails and does not return a shortened
    // path.
    EXPECT_EQ(os_exe_get_path(path, 1), -1);
    // The same file the kernel names, whichever way it was found.
    char kernel[PL_MAX_PATH];
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t kn = readlink("/proc/self/exe", kernel, sizeof kernel - 1);
    ASSERT_GT(kn, 0);
    EXPECT_EQ(ps, std::string(kernel, (size_t)kn));

    EXPECT_EQ(os_env_set("QV_OS_FS_T", "12", 1), 0);
    EXPECT_STREQ(os_env_get("QV_OS_FS_T"), "12");
    EXPECT_EQ(os_env_set("QV_OS_FS_T", "99", 0), 0);  // kept without overwrite
    EXPECT_EQ(os_env_get_int("QV_OS_FS_T"), 12);
    EXPECT_EQ(os_env_set_fmt("QV_OS_FS_T", "%d-%s", 7, "x"), 0);
    EXPECT_STREQ(os_env_get("QV_OS_FS_T"), "7-x");
    EXPECT_EQ(os_env_unset("QV_OS_FS_T"), 0);
    EXPECT_EQ(os_env_get("QV_OS_FS_T"), nullptr);
    // A variable that is not set reads as 0, the same as one holding "0"; only os_env_get tells
    // them apart.
    EXPECT_EQ(os_env_get_int("QV_OS_FS_T"), 0);
}

#include "libpal/string/str_glob.h"

// Some rows cover special cases. In "*a*b" against "xaxxbyb" the first b is not the last
// character, so the matcher has to go back and try the later one. An unclosed "[ab" stands for
// itself, "]" directly after "[" belongs to the set, and so does a "-" at its end.
TEST(OsDirGlob, FilterPatterns) {
    struct {
        const char *pat;
        const char *text;
        int icase;
        int want;
    } cases[] = {
        {"*.ini", "a.ini", 0, 1},   {"*.ini", "a.ini.bak", 0, 0}, {"a?c", "abc", 0, 1},
        {"a?c", "ac", 0, 0},        {"[!0-9]x", "ax", 0, 1},      {"[!0-9]x", "1x", 0, 0},
        {"ab*", "abzzz", 0, 1},     {"*.INI", "a.ini", 1, 1},     {"*.INI", "a.ini", 0, 0},
        {"*a*b", "xaxxbyb", 0, 1},  {"*a*b", "xaxxby", 0, 0},     {"\\*", "*", 0, 1},
        {"[ab", "[ab", 0, 1},       {"[]]", "]", 0, 1},           {"a[x-]", "a-", 0, 1},
        {"*", "", 0, 1},            {"?", "", 0, 0},              {"", "", 0, 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(pl_glob_match(c.pat, c.text, c.icase, 0), c.want) << c.pat << " " << c.text;
    // One matching pattern in the list is enough, and the text must match it completely. The
    // variant used last ignores case, so "A.CFG" fits "*.cfg".
    EXPECT_EQ(pl_glob_match_list("a.cfg", "*.ini|*.qvi|*.inf|*.cfg|*.dat"), 1);
    EXPECT_EQ(pl_glob_match_list("a.txt", "*.ini|*.cfg"), 0);
    EXPECT_EQ(pl_glob_match_list_icase("A.CFG", "*.ini|*.cfg"), 1);
}
