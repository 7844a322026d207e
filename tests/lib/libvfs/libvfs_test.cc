// VFS core, the host-directory driver and the archive driver.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "common/tmp_dir.h"
#include <stdarg.h>
#include <physfs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libpal/libpal.h"
#include "common/log_hook_capture.h"
#include "liblog/liblog.h"
#include "libpal/os/os_file.h"
#include "libpal/tframe/cache_pwrite.h"
#include "libpal/vfile/qvfile.h"
#include "libvfs/libvfs.h"
#include "common/file_io.h"

namespace {


// Each test gets a fresh host directory in dir and builds its volumes, archives and expected files
// below it. Results are cross-checked from outside the library, by reading the host file or asking
// PhysicsFS, so a call that merely reports success isn't enough.
class Vfs : public ::testing::Test {
  protected:
    // The library is started once for the whole suite, so state inside it, such as the archive
    // numbering used for memory mounts, carries over from one test to the next.
    static void SetUpTestSuite() { ASSERT_EQ(libvfs_init(), 0); }
    static void TearDownTestSuite() { EXPECT_EQ(libvfs_exit(nullptr), 0); }
    void SetUp() override {
        dir = qv_test_mkdtemp("vfs");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { ASSERT_TRUE(qv_test_rmtree(dir)); }
    std::string p(const std::string &name) const { return dir + "/" + name; }

    // A deflate zip with the members given as name, content pairs.
    std::string make_zip(const std::string &name,
                         const std::vector<std::pair<std::string, std::string>> &members) {
        // The archive is built by a small Python script that takes the zip path and then pairs of
        // member name and source file.
        std::string script = p("mkzip.py");
        std::string s = "import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                        "a = sys.argv[2:]\n"
                        "for i in range(0, len(a), 2):\n"
                        "    z.writestr(a[i], open(a[i + 1], 'rb').read())\n"
                        "z.close()\n";
        EXPECT_TRUE(qv_test_write_file(script, s));
        // Paths and member names are wrapped in single quotes for the shell, so none of them may
        // contain a single quote. Contents travel through files and have no such limit.
        std::string cmd = "python3 '" + script + "' '" + p(name) + "'";
        int i = 0;
        for (auto &m : members) {
            // Sources are called member0, member1 and so on rather than after the member, so a
            // name like "dir/x.txt" needs no matching host directory.
            std::string src = p("member" + std::to_string(i++));
            EXPECT_TRUE(qv_test_write_file(src, m.second));
            cmd += " '" + m.first + "' '" + src + "'";
        }
        // EXPECT is used because gtest's ASSERT macros need a function returning void. A failed
        // build is recorded, and the path is still returned.
        EXPECT_EQ(system(cmd.c_str()), 0);
        return p(name);
    }

    static std::string read_all(vfs_handle *fh) {
        std::string out;
        // The buffer is kept smaller than the usual text so that the loop has to continue from the
        // handle's position: "hello world" can arrive as 7 bytes and then 4. A negative result
        // ends the loop just like end of file, so callers notice an error by comparing the text.
        char buf[7];
        int64_t n;
        while ((n = vfs_read(fh, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
        return out;
    }

    std::string dir;
};

// Write-only access that creates the file or empties an existing one. Being write-only matters for
// vfs_pwrite, which then goes through the write cache.
const uint32_t kWrite = OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC;

}  // namespace

TEST_F(Vfs, HostDirectoryVolumeReadsAndWritesBelowItsRoot) {
    mkdir(p("sub").c_str(), 0755);
    verr_info err = {};
    vfs_ctx *ctx = vfs_mount(dir.c_str(), &err);
    ASSERT_NE(ctx, nullptr);
    EXPECT_STREQ(ctx->drv->name, "file");
    EXPECT_EQ(ctx->rcache_size, 2097152u);  // "2m" by default
    EXPECT_EQ(ctx->wcache_size, 2097152u);

    vfs_handle *fh = vfs_open(ctx, "sub/b.txt", kWrite);
    ASSERT_NE(fh, nullptr);
    EXPECT_EQ(vfs_write(fh, "hello world", 11), 11);
    EXPECT_EQ(vfs_close(fh), 0);
    EXPECT_EQ(qv_test_read_file(p("sub/b.txt")), "hello world");

    // A leading slash means the volume's root, so this is the same file that was written as
    // "sub/b.txt".
    fh = vfs_open(ctx, "/sub/b.txt", OS_PF_READ);
    ASSERT_NE(fh, nullptr);
    EXPECT_EQ(read_all(fh), "hello world");
    // Seeking to 6 leaves 5 of the 11 bytes, so the 16-byte read comes back short. buf starts
    // zeroed, which ends the string for the comparison.
    EXPECT_EQ(vfs_lseek(fh, 6, SEEK_SET), 6);
    char buf[16] = {};
    EXPECT_EQ(vfs_read(fh, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(vfs_get_fsize(fh), 11);
    EXPECT_EQ(vfs_fchmod(fh, 0600), 0);
    struct stat hst;
    ASSERT_EQ(stat(p("sub/b.txt").c_str(), &hst), 0);
    EXPECT_EQ(hst.st_mode & 0777, 0600u);
    os_stat_info sinfo;
    EXPECT_EQ(vfs_fioctl(fh, VFS_IOC_STAT, &sinfo, (int)sizeof sinfo), -1);  // a path code
    EXPECT_EQ(vfs_fioctl100(fh, nullptr, 1), -1);  // not supported by host files
    // The dump has to be taken while fh is open, as it lists open handles. The returned text
    // belongs to the caller and is released with pl_free.
    char *dump = vfs_dump_handles(ctx);
    ASSERT_NE(dump, nullptr);
    EXPECT_NE(strstr(dump, "file_name=/sub/b.txt h="), nullptr);
    pl_free(dump);
    EXPECT_EQ(vfs_close(fh), 0);

    // A missing file fails with the errno's status in the volume's record.
    EXPECT_EQ(vfs_open(ctx, "nope.txt", OS_PF_READ), nullptr);
    EXPECT_EQ(vfs_get_errno(ctx), -102);
    verr_info e2 = {};
    EXPECT_EQ(vfs_get_error(ctx, &e2), 0);
    // The record names the driver's source and function, not the vfs_open call that the caller
    // made.
    EXPECT_STREQ(e2.file, "src/lib/libvfs/file");
    EXPECT_STREQ(e2.func, "vfs_file_open");

    int32_t type = 0;
    EXPECT_EQ(vfs_get_drv_type(ctx, &type), 0);
    // The host driver answers 2 here; the archive driver answers 1 in ZipArchiveFromPath.
    EXPECT_EQ(type, 2);
    EXPECT_EQ(vfs_umount(ctx), 0);
}

TEST_F(Vfs, HostDirectoryVolumeKeepsDotDotInsideItsRoot) {
    mkdir(p("vol").c_str(), 0755);
    mkdir(p("vol/sub").c_str(), 0755);
    ASSERT_TRUE(qv_test_write_file(p("vol/in.txt"), "inside"));
    // This file sits beside the volume's root, so a ".." that escaped would find a real file and
    // the open would succeed.
    ASSERT_TRUE(qv_test_write_file(p("outside.txt"), "outside"));
    vfs_ctx *ctx = vfs_mount(p("vol").c_str(), nullptr);
    ASSERT_NE(ctx, nullptr);
    // ".." is allowed as long as the result stays inside: "sub/../in.txt" comes down to "in.txt".
    vfs_handle *fh = vfs_open(ctx, "sub/../in.txt", OS_PF_READ);
    ASSERT_NE(fh, nullptr);
    EXPECT_EQ(read_all(fh), "inside");
    EXPECT_EQ(vfs_close(fh), 0);
    // The spellings climb directly, after going down one level, from the volume's root, and with
    // backslashes. "sub/../../outside.txt" goes one down and two up, so it ends one level above
    // the root.
    for (const char *bad : {"../outside.txt", "sub/../../outside.txt", "/../outside.txt", "sub\\..\\..\\outside.txt"}) {
        EXPECT_EQ(vfs_open(ctx, bad, OS_PF_READ), nullptr) << bad;
        EXPECT_EQ(vfs_open(ctx, bad, kWrite), nullptr) << bad;
    }
    // kWrite truncates, so an open that got out would have emptied this file even if it then
    // returned null.
    EXPECT_EQ(qv_test_read_file(p("outside.txt")), "outside");
    EXPECT_EQ(vfs_umount(ctx), 0);
}

TEST_F(Vfs, MountQueryKeysSetCacheSizesAndTimeouts) {
    std::string url = dir + "?rcache_size=64k&wcache_size=1.5k&read_timeout=3&flags=x";
    vfs_ctx *ctx = vfs_mount(url.c_str(), nullptr);
    ASSERT_NE(ctx, nullptr);
    // Size suffixes count in units of 1024 and may follow a fraction: 64k is 65536 and 1.5k is
    // 1536.
    EXPECT_EQ(ctx->rcache_size, 65536u);
    EXPECT_EQ(ctx->wcache_size, 1536u);
    EXPECT_EQ(vfs_umount(ctx), 0);
}

TEST_F(Vfs, BadObjectsAreRejected) {
    vfs_ctx *ctx = vfs_mount(dir.c_str(), nullptr);
    ASSERT_NE(ctx, nullptr);
    mkdir(p("d").c_str(), 0755);
    vfs_handle *dh = vfs_opendir(ctx, "d");
    ASSERT_NE(dh, nullptr);
    char buf[8];
    EXPECT_EQ(vfs_read(dh, buf, sizeof buf), -1);               // a directory handle
    EXPECT_EQ(vfs_read((vfs_handle *)ctx, buf, sizeof buf), -1);  // a volume
    EXPECT_EQ(vfs_read(nullptr, buf, sizeof buf), -1);
    // The refused close must leave the directory handle intact, because vfs_closedir below still
    // has to succeed on it.
    EXPECT_EQ(vfs_close(dh), -1);
    EXPECT_EQ(vfs_readdir((vfs_handle *)ctx), nullptr);
    EXPECT_STREQ(vfs_get_errstr(nullptr), "invalid handle error");
    EXPECT_EQ(vfs_get_errno(nullptr), -1);

    // Right kind, wrong guard word; right guard word, wrong kind.
    vfs_handle fake = {};
    // The fake objects live on the stack, so vfs_close and vfs_umount have to turn them down
    // before releasing anything. Both the guard word and the kind must match for an object to be
    // accepted.
    fake.guard = 0x55aa55ab;
    fake.kind = VFS_KIND_FILE;
    EXPECT_EQ(vfs_read(&fake, buf, sizeof buf), -1);
    EXPECT_EQ(vfs_close(&fake), -1);
    vfs_ctx fake_ctx = {};
    fake_ctx.guard = VFS_GUARD;
    fake_ctx.kind = VFS_KIND_FILE;
    EXPECT_EQ(vfs_open(&fake_ctx, "x", OS_PF_READ), nullptr);
    EXPECT_EQ(vfs_umount(&fake_ctx), -1);
    EXPECT_EQ(vfs_closedir(dh), 0);
    EXPECT_EQ(vfs_umount(ctx), 0);
    EXPECT_EQ(vfs_umount(nullptr), -1);
}

TEST_F(Vfs, PathCallsAndDirectories) {
    vfs_ctx *ctx = vfs_mount(dir.c_str(), nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(vfs_mkdir(ctx, "a"), 0);
    EXPECT_EQ(vfs_mkdir(ctx, "a"), 0);  // an existing directory is success
    // The answer has three values: 1 for empty, 0 for not empty and -1 for failure. Using it as a
    // plain boolean would treat a missing directory as empty.
    EXPECT_EQ(vfs_dir_is_empty(ctx, "a"), 1);
    EXPECT_EQ(vfs_create_empty(ctx, "a/f"), 0);
    EXPECT_EQ(vfs_dir_is_empty(ctx, "a"), 0);
    EXPECT_EQ(vfs_dir_is_empty(ctx, "missing"), -1);

    // Starting from 99 shows that the failing call further down writes 0 into kind instead of
    // leaving the old value.
    uint32_t kind = 99;
    EXPECT_EQ(vfs_get_ftype(ctx, "a", &kind), 0);
    // Only the low byte is compared with the kind constant.
    EXPECT_EQ(kind & 0xff, (uint32_t)OS_KIND_DIR);
    EXPECT_NE(vfs_get_ftype(ctx, "nothing", &kind), 0);
    EXPECT_EQ(kind, 0u);

    EXPECT_EQ(vfs_rename(ctx, "a/f", "a/g", 0), 0);
    EXPECT_EQ(access(p("a/g").c_str(), F_OK), 0);
    EXPECT_EQ(vfs_create_empty(ctx, "a/h"), 0);
    EXPECT_NE(vfs_rename(ctx, "a/g", "a/h", 0), 0);  // no overwrite
    // With a last argument of 1 the existing target is replaced, so "h" is the only entry left for
    // the listing below.
    EXPECT_EQ(vfs_rename(ctx, "a/g", "a/h", 1), 0);

    vfs_handle *dh = vfs_opendir(ctx, "a");
    ASSERT_NE(dh, nullptr);
    std::vector<std::string> names;
    for (os_dirent *e; (e = vfs_readdir(dh)) != nullptr;)
        if (strcmp(e->name, ".") && strcmp(e->name, "..")) names.push_back(e->name);
    EXPECT_EQ(names, std::vector<std::string>{"h"});
    EXPECT_EQ(vfs_closedir(dh), 0);

    // "a/h" is empty at this point, so truncating to 5 makes it grow.
    EXPECT_EQ(vfs_truncate(ctx, "a/h", 5), 0);
    os_stat_info st = {};
    EXPECT_EQ(vfs_stat(ctx, "a/h", &st), 0);
    EXPECT_EQ(st.size, 5u);
    // The file goes first so that the directory is empty when vfs_rmdir runs. The second vfs_rmdir
    // then fails with the same -102 as opening a missing file.
    EXPECT_EQ(vfs_unlink(ctx, "a/h"), 0);
    EXPECT_EQ(vfs_rmdir(ctx, "a"), 0);
    EXPECT_NE(vfs_rmdir(ctx, "a"), 0);
    EXPECT_EQ(vfs_get_errno(ctx), -102);

    // Symbolic links need the mount directory; the target text is kept as given.
    {
        LogCapture cap;
        EXPECT_EQ(vfs_symlink(ctx, "../x", "l"), -1);
        EXPECT_TRUE(cap.has("error:mnt_dir not set"));
    }
    EXPECT_EQ(vfs_set_mnt_dir(ctx, "/mnt/v"), 0);
    EXPECT_EQ(vfs_symlink(ctx, "../x", "l"), 0);
    char link[64];
    // The result 4 is the length of "../x" without the terminator. link isn't cleared beforehand,
    // so the string comparison also needs vfs_readlink to end the text.
    EXPECT_EQ(vfs_readlink(ctx, "l", link, sizeof link), 4);
    EXPECT_STREQ(link, "../x");

    // Resolving against a caller's directory text.
    char out[PL_MAX_PATH];
    // The base directory is the caller's text, and the test creates no "/data". Going up from
    // "/data" gives "/", not an empty string.
    EXPECT_EQ(vfs_realpath_mt(ctx, "/data", "sub", out, sizeof out), 0);
    EXPECT_STREQ(out, "/data/sub");
    EXPECT_EQ(vfs_realpath_mt(ctx, "/data", "..", out, sizeof out), 0);
    EXPECT_STREQ(out, "/");
    char cwd[PL_MAX_PATH];
    // cwd is an in-out buffer: vfs_chdir_mt reads the current directory from it and writes the new
    // one back. The caller holds the current directory, and a failed change, as with the plain
    // file below, must leave the buffer as it was.
    snprintf(cwd, sizeof cwd, "%s", dir.c_str());
    mkdir(p("s").c_str(), 0755);
    EXPECT_EQ(vfs_chdir_mt(ctx, cwd, nullptr, "s"), 0);
    EXPECT_EQ(std::string(cwd), p("s"));
    ASSERT_TRUE(qv_test_write_file(p("s/file"), "x"));
    EXPECT_EQ(vfs_chdir_mt(ctx, cwd, nullptr, "file"), -1);
    EXPECT_EQ(vfs_get_errno(ctx), -126);
    EXPECT_EQ(std::string(cwd), p("s"));

    // Codes without a meaning record -2.
    EXPECT_EQ(vfs_get_ioctl1(ctx), 0);
    // The call itself returned 0, so the error number is the only sign that the code was not
    // carried out.
    EXPECT_EQ(vfs_get_errno(ctx), -2);
    vfs_statvfs_info sv = {};
    EXPECT_EQ(vfs_statvfs(ctx, "", &sv), 0);
    EXPECT_GT(sv.bsize, 0u);
    EXPECT_EQ(vfs_umount(ctx), 0);
}

TEST_F(Vfs, WriteCacheIsWrittenAtUnmount) {
    vfs_ctx *ctx = vfs_mount(dir.c_str(), nullptr);
    ASSERT_NE(ctx, nullptr);
    vfs_handle *fh = vfs_open(ctx, "w.bin", kWrite);
    ASSERT_NE(fh, nullptr);
    // Positional writes on a write-only handle collect in the cache. These two cover bytes 0 to 3
    // and 4 to 7, while the host file exists but stays empty.
    EXPECT_EQ(vfs_pwrite(fh, "abcd", 4, 0), 4);
    EXPECT_EQ(vfs_pwrite(fh, "efgh", 4, 4), 4);
    ASSERT_NE(fh->wcache, nullptr);
    EXPECT_EQ(qv_test_read_file(p("w.bin")), "");  // still in the cache
    // Unmounting closes the handle that is still open, so fh must not be used or closed after this
    // line.
    EXPECT_EQ(vfs_umount(ctx), 0);     // writes it, then closes the file
    EXPECT_EQ(qv_test_read_file(p("w.bin")), "abcdefgh");
}

TEST_F(Vfs, PositionalAccessUsesCachesByOpenMode) {
    // A 16-byte cache is smaller than the 20-byte file, so reading it through needs more than one
    // fill.
    vfs_ctx *ctx = vfs_mount((dir + "?rcache_size=16").c_str(), nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(qv_test_write_file(p("r.bin"), "0123456789abcdefghij"));

    // Read-write: straight to the driver.
    vfs_handle *rw = vfs_open(ctx, "r.bin", OS_PF_RDWR);
    ASSERT_NE(rw, nullptr);
    // Bytes 18 and 19, "ij", become "XY". The host file is checked before the close, which shows
    // that nothing was held back.
    EXPECT_EQ(vfs_pwrite(rw, "XY", 2, 18), 2);
    EXPECT_EQ(rw->wcache, nullptr);
    EXPECT_EQ(rw->rcache, nullptr);
    EXPECT_EQ(qv_test_read_file(p("r.bin")), "0123456789abcdefghXY");
    EXPECT_EQ(vfs_close(rw), 0);

    // Read-only: a read-ahead cache of the volume's size, told the file size.
    vfs_handle *ro = vfs_open(ctx, "r.bin", OS_PF_READ);
    ASSERT_NE(ro, nullptr);
    std::string got;
    char buf[8];
    // Offsets run from 0 to 21. The read at 15 spans the 16-byte mark, the one at 18 returns only
    // 2 bytes and the one at 21 returns 0, which adds up to 20 bytes.
    for (int64_t off = 0; off < 24; off += 3) {
        int64_t n = vfs_pread(ro, buf, 3, off);
        ASSERT_GE(n, 0);
        got.append(buf, (size_t)n);
    }
    ASSERT_NE(ro->rcache, nullptr);
    EXPECT_EQ(ro->rcache->size, 16u);
    EXPECT_EQ(got, "0123456789abcdefghXY");
    // Reading far past the end gives 0 bytes, not an error.
    EXPECT_EQ(vfs_pread(ro, buf, 3, 50), 0);
    EXPECT_EQ(vfs_close(ro), 0);

    // A write-only handle's cache is flushed by close.
    vfs_handle *wo = vfs_open(ctx, "r.bin", OS_PF_WRITE);
    // Without the create and truncate flags the old contents stay, so after "ABCD" lands on the
    // first four bytes the fifth is still "4".
    ASSERT_NE(wo, nullptr);
    EXPECT_EQ(vfs_pwrite(wo, "AB", 2, 0), 2);
    EXPECT_EQ(vfs_pwrite(wo, "CD", 2, 2), 2);
    EXPECT_EQ(vfs_close(wo), 0);
    EXPECT_EQ(qv_test_read_file(p("r.bin")).substr(0, 5), "ABCD4");
    EXPECT_EQ(vfs_umount(ctx), 0);
}

TEST_F(Vfs, FutimeWithoutTimesSetsNow) {
    vfs_ctx *ctx = vfs_mount(dir.c_str(), nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(qv_test_write_file(p("t"), "x"));
    // Both times are pushed far into the past so that a change to the present can't be missed.
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p("t").c_str(), old, 0), 0);
    vfs_handle *fh = vfs_open(ctx, "t", OS_PF_RDWR);
    ASSERT_NE(fh, nullptr);
    // The clock is read before the call, so the new times can be equal to it but not earlier.
    time_t before = time(nullptr);
    EXPECT_EQ(vfs_futime(fh, nullptr), 0);
    struct stat st;
    ASSERT_EQ(stat(p("t").c_str(), &st), 0);
    EXPECT_GE(st.st_mtime, before);
    EXPECT_GE(st.st_atime, before);

    // A pair with 0 seconds keeps the file's own time.
    vfs_times t = {};
    // Only the modification time is given. The access time stays at zero seconds in the request,
    // so the file must keep the one set by the call above.
    t.mtime.sec = 5000;
    EXPECT_EQ(vfs_futime(fh, &t), 0);
    ASSERT_EQ(stat(p("t").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 5000);
    EXPECT_GE(st.st_atime, before);
    EXPECT_EQ(vfs_flock(fh, OS_LOCK_WRITE), 0);  // the whole file
    EXPECT_EQ(vfs_funlock(fh, 0, 0), 0);
    EXPECT_EQ(vfs_close(fh), 0);
    EXPECT_EQ(vfs_umount(ctx), 0);
}

TEST_F(Vfs, ZipArchiveFromPath) {
    std::string zip = make_zip("a.zip", {{"dir/x.txt", "archive text"}, {"y.lua", "return 1"}});
    vfs_ctx *ctx = vfs_mount(zip.c_str(), nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_STREQ(ctx->drv->name, "physfs");
    int32_t type = 0;
    EXPECT_EQ(vfs_get_drv_type(ctx, &type), 0);
    EXPECT_EQ(type, 1);

    // A backslash works as a separator here: the member is stored as "dir/x.txt".
    vfs_handle *fh = vfs_open(ctx, "dir\\x.txt", OS_PF_READ);
    ASSERT_NE(fh, nullptr);
    EXPECT_EQ(read_all(fh), "archive text");
    // The text has 12 bytes, so 8 is the start of "text" and reading it leaves the position at 12,
    // where the relative seeks begin.
    EXPECT_EQ(vfs_lseek(fh, 8, SEEK_SET), 8);
    char buf[16] = {};
    EXPECT_EQ(vfs_read(fh, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "text");
    // Relative seeks answer with the new position.
    EXPECT_EQ(vfs_lseek(fh, 0, SEEK_CUR), 12);
    EXPECT_EQ(vfs_lseek(fh, -4, SEEK_CUR), 8);
    EXPECT_EQ(vfs_lseek(fh, -12, SEEK_END), 0);
    EXPECT_EQ(vfs_lseek(fh, 0, SEEK_END), 12);
    // One byte before the start, 12 - 13 = -1, is refused, while -12 above lands exactly on 0.
    EXPECT_EQ(vfs_lseek(fh, -13, SEEK_END), -1);
    EXPECT_EQ(vfs_lseek(fh, 0, 9), -1);
    EXPECT_STREQ(vfs_get_errstr(fh), "ony support whence==0");
    EXPECT_EQ(vfs_write(fh, "x", 1), -1);  // read-only archive
    os_stat_info st;
    // -37 is what this driver records for calls it doesn't support. The handle keeps the error of
    // vfs_fstat, and the volume keeps that of vfs_opendir.
    EXPECT_EQ(vfs_fstat(fh, &st), -1);
    EXPECT_EQ(vfs_get_errno(fh), -37);
    EXPECT_EQ(vfs_opendir(ctx, "dir"), nullptr);
    EXPECT_EQ(vfs_get_errno(ctx), -37);

    // Unmounting while a file is open fails inside PhysicsFS and names the mount point.
    const char *mp = PHYSFS_getMountPoint(zip.c_str());
    ASSERT_NE(mp, nullptr);
    // The pointer belongs to PhysicsFS, and the name is needed again after the archive has been
    // unmounted, so the text is copied.
    std::string mount_point = mp;
    // unmount2 returns 0 even when PhysicsFS refuses, so the result can't be used to tell whether
    // the archive is gone. The mount point has to be looked up instead.
    EXPECT_EQ(unmount2(mount_point.c_str()), 0);
    EXPECT_NE(PHYSFS_getMountPoint(zip.c_str()), nullptr);
    EXPECT_EQ(vfs_close(fh), 0);

    EXPECT_EQ(vfs_open(ctx, "missing.txt", OS_PF_READ), nullptr);
    // A missing member gives -1 here, unlike the -102 of the host driver.
    EXPECT_EQ(vfs_get_errno(ctx), -1);
    EXPECT_EQ(vfs_umount(ctx), 0);
    EXPECT_EQ(PHYSFS_getMountPoint(zip.c_str()), nullptr);
    EXPECT_EQ(unmount2(mount_point.c_str()), 0);
    // PHYSFS_getLastErrorCode clears the error as it reads it, so each check must come straight
    // after the call it concerns.
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_NOT_MOUNTED);
    EXPECT_EQ(unmount2(nullptr), 0);
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_INVALID_ARGUMENT);
}

TEST_F(Vfs, ProbeByExtensionWithoutRegardToCase) {
    std::string zip = make_zip("a.zip", {{"m.txt", "upper"}});
    ASSERT_EQ(rename(zip.c_str(), p("a.ZIP").c_str()), 0);
    vfs_ctx *ctx = vfs_mount(p("a.ZIP").c_str(), nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_STREQ(ctx->drv->name, "physfs");
    EXPECT_EQ(vfs_umount(ctx), 0);

    // The extension must match as a whole: a directory ending in ".zipx" goes to the host driver
    // although ".zip" occurs in its name.
    mkdir(p("lib.zipx").c_str(), 0755);
    ctx = vfs_mount(p("lib.zipx").c_str(), nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_STREQ(ctx->drv->name, "file");
    EXPECT_EQ(vfs_umount(ctx), 0);

    // A path that PhysicsFS cannot open fails with its error text.
    verr_info err = {};
    EXPECT_EQ(vfs_mount(p("none.zip").c_str(), &err), nullptr);
    EXPECT_EQ(err.code, -1);
    EXPECT_STRNE(err.msg, "");
}

TEST_F(Vfs, SameArchiveMountedTwiceIsShared) {
    std::string zip = make_zip("s.zip", {{"a", "AAA"}, {"b", "BBB"}});
    vfs_ctx *v1 = vfs_mount(zip.c_str(), nullptr);
    vfs_ctx *v2 = vfs_mount(zip.c_str(), nullptr);
    ASSERT_NE(v1, nullptr);
    ASSERT_NE(v2, nullptr);
    vfs_handle *a = vfs_open(v1, "a", OS_PF_READ);
    vfs_handle *b = vfs_open(v2, "b", OS_PF_READ);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(read_all(a), "AAA");
    EXPECT_EQ(vfs_close(a), 0);
    // The first volume goes away while b is still open through the second. The archive may leave
    // PhysicsFS only with its last volume, which the final check confirms.
    EXPECT_EQ(vfs_umount(v1), 0);
    EXPECT_EQ(read_all(b), "BBB");  // still mounted for the second volume
    EXPECT_EQ(vfs_close(b), 0);
    EXPECT_EQ(vfs_umount(v2), 0);
    EXPECT_EQ(PHYSFS_getMountPoint(zip.c_str()), nullptr);
}

TEST_F(Vfs, ZipArchiveFromMemory) {
    std::string zip = make_zip("m.zip", {{"base/log.lua", "return 'log'"}});
    std::string bytes = qv_test_read_file(zip);
    ASSERT_FALSE(bytes.empty());
    char url[128];
    // The name carries the address and size of the block as "address_size". The text therefore
    // points straight into bytes, which must not be changed or destroyed while a volume uses it.
    snprintf(url, sizeof url, "mem://%p_%zu?mount_fs=physfs&ftype=zip", (void *)bytes.data(),
             bytes.size());

    // A block the program did not register is refused.
    {
        LogCapture cap;
        verr_info err = {};
        EXPECT_EQ(vfs_mount(url, &err), nullptr);
        EXPECT_EQ(err.code, -2);
    }
    ASSERT_EQ(vfs_mem_register(bytes.data(), bytes.size()), 0);
    vfs_ctx *v1 = vfs_mount(url, nullptr);
    // Unlike two mounts of the same path, two mounts of the same block become two archives, each
    // with its own number.
    vfs_ctx *v2 = vfs_mount(url, nullptr);
    ASSERT_NE(v1, nullptr);
    ASSERT_NE(v2, nullptr);
    EXPECT_STREQ(v1->drv->name, "physfs");
    // Archive names "n.zip" with consecutive numbers, each mounted at "n/".
    std::vector<int> nums;
    // PhysicsFS allocates this null-terminated list, and it has to be handed back with
    // PHYSFS_freeList.
    char **sp = PHYSFS_getSearchPath();
    for (char **i = sp; i && *i; i++) {
        int n = -1;
        char ext[8] = "";
        // Both fields must match, so "5.zip" gives 5 and "zip", while an entry that starts with a
        // slash is skipped.
        if (sscanf(*i, "%d.%7s", &n, ext) == 2 && !strcmp(ext, "zip")) {
            nums.push_back(n);
            EXPECT_EQ(std::string(PHYSFS_getMountPoint(*i)), std::to_string(n) + "/");
        }
    }
    PHYSFS_freeList(sp);
    ASSERT_EQ(nums.size(), 2u);
    // Only the difference is checked, since the first number depends on the memory mounts made
    // earlier in the process.
    EXPECT_EQ(nums[1], nums[0] + 1);
    EXPECT_EQ(vfs_umount(v1), 0);
    // The second volume must still work after the first one on the same block has been unmounted.
    vfs_handle *fh = vfs_open(v2, "base/log.lua", OS_PF_READ);
    ASSERT_NE(fh, nullptr);
    EXPECT_EQ(read_all(fh), "return 'log'");
    EXPECT_EQ(vfs_close(fh), 0);
    EXPECT_EQ(vfs_umount(v2), 0);

    // "ftype" names the archive for PhysicsFS.
    std::string url7 = std::string(url).replace(strlen(url) - 3, 3, "7z");
    // The last three characters of the name are swapped, turning "ftype=zip" into "ftype=7z". The
    // block still holds a zip, and the mount succeeds all the same.
    vfs_ctx *v3 = vfs_mount(url7.c_str(), nullptr);
    ASSERT_NE(v3, nullptr);
    // Numbers are not reused after an unmount, so the third archive follows directly on the
    // second.
    int n = nums[1] + 1;
    const char *mp = PHYSFS_getMountPoint((std::to_string(n) + ".7z").c_str());
    ASSERT_NE(mp, nullptr);
    EXPECT_EQ(std::string(mp), std::to_string(n) + "/");
    EXPECT_EQ(vfs_umount(v3), 0);

    // A malformed memory name.
    verr_info err = {};
    EXPECT_EQ(vfs_mount("mem://nothing?mount_fs=physfs", &err), nullptr);
    EXPECT_EQ(err.code, -2);
    EXPECT_NE(strstr(err.msg, "invalid"), nullptr);
    // The block is unregistered only after the last volume on it has been unmounted.
    EXPECT_EQ(vfs_mem_unregister(bytes.data()), 0);
}

TEST_F(Vfs, StreamDriverTableReachesTheVolume) {
    std::string zip = make_zip("t.zip", {{"f.txt", "through the table"}});
    qvfile_drv drv = {};
    ASSERT_EQ(vfs_get_qvfile_drv(&drv), 0);
    void *vol = drv.mount(zip.c_str(), nullptr);
    ASSERT_NE(vol, nullptr);
    qvfile_drv rw = {};
    // This second table is bound to one volume: its ctx is the pointer returned by drv.mount, and
    // open takes it as its first argument.
    ASSERT_EQ(vfs_get_rw_ops((vfs_ctx *)vol, &rw), 0);
    EXPECT_EQ(rw.ctx, vol);
    void *h = rw.open(rw.ctx, "f.txt", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    char buf[32] = {};
    EXPECT_EQ(rw.read(h, buf, 7), 7);
    // "through the " is 12 bytes long, which leaves the 5 bytes of "table" for the next read.
    EXPECT_EQ(rw.seek(h, 12, SEEK_SET), 12);
    EXPECT_EQ(rw.read(h, buf, sizeof buf), 5);
    // The length is given because buf still holds the tail of the earlier 7-byte read after
    // "table".
    EXPECT_EQ(std::string(buf, 5), "table");
    EXPECT_EQ(rw.close(h), 0);
    EXPECT_EQ(drv.umount(vol), 0);
}

TEST_F(Vfs, StreamsOpenVolumePathsThroughTheVfs) {
    std::string zip = make_zip("v.zip", {{"base/log.lua", "return 'log'"}});
    // The table's address is handed to the stream layer, so it is static to stay valid after the
    // test returns.
    static qvfile_drv drv = {};
    ASSERT_EQ(vfs_get_qvfile_drv(&drv), 0);
    qvfile_vfs_set_drv(&drv);
    char idx[4096] = "";
    // The mount writes the volume's prefix into idx. A stream name is that prefix, a colon and the
    // path inside the volume.
    ASSERT_EQ(qvfile_vfs_mount(zip.c_str(), idx), 0);
    std::string name = std::string(idx) + ":base/log.lua";
    qvfile_stream *f = qvfopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    // Asking for one byte less than the buffer keeps a final zero for the string comparison.
    // "return 'log'" is 12 bytes.
    EXPECT_EQ(qvfread(buf, 1, sizeof buf - 1, f), 12);
    EXPECT_STREQ(buf, "return 'log'");
    EXPECT_EQ(qvfclose(f), 0);
    // The stream is closed before all volumes are dropped, as PhysicsFS refuses to unmount an
    // archive with open files.
    qvfile_vfs_umount_all();
    EXPECT_EQ(PHYSFS_getMountPoint(zip.c_str()), nullptr);
}
