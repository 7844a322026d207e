// Storage layer: file-system type names, existing ancestors and mount points, volume
// information, mount entries, and the model and label lookups on their texts.
#include <errno.h>
#include <gtest/gtest.h>

#include "common/tmp_dir.h"
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "common/log_hook_capture.h"
#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_storage.h"

namespace {

// Gives each test a fresh directory before its body and deletes the whole tree afterwards, so a
// test may leave files and subdirectories in dir without removing them. A fatal failure in SetUp
// skips the test body.
class StorageTmp : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = qv_test_mkdtemp("os_storage");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { ASSERT_TRUE(qv_test_rmtree(dir)); }
    std::string dir;
};

// The device number identifies the file system that holds a path, so two paths can be compared by
// mount without knowing where that mount is.
dev_t dev_of(const char *path) {
    struct stat st;
    EXPECT_EQ(stat(path, &st), 0) << path;
    return st.st_dev;
}

}  // namespace

TEST(OsFsType, NamesByMagicAndUnknown) {
    struct {
        uint64_t magic;
        const char *name;
    } cases[] = {
        {0xef53, "EXT4"},          {0x1021994, "TMPFS"},   {0x9fa0, "PROC"},
        {0x2f, "QNX4"},            {0x2011bab0, "exfat"},  {0x5346544e, "ntfs"},
        {0x564f4654, "vfat"},      {0xf995e849, "HPFS"},   {0x794c7630, "OVERLAYFS"},
        {0x65735546, "VMHGFS-FUSE"}, {0x9123683e, "BTRFS"}, {0x73727279, "BTRFS"},
        // statfs may hand a high magic sign-extended.
        {0xffffffff9123683eull, "BTRFS"},
    };
    // On a mismatch the magic is printed in hex, the same form as in the table.
    for (auto &c : cases) EXPECT_STREQ(os_fs_type(c.magic), c.name) << std::hex << c.magic;

    // The capture starts only after the table loop, so the single line counted below must come
    // from the unknown magic.
    LogCapture cap;
    EXPECT_STREQ(os_fs_type(0x12345), "UNKOWN");
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0], "unkown fs_type=0x12345\n");
}

TEST_F(StorageTmp, ExistingAncestor) {
    char out[PL_MAX_PATH];
    std::string f = dir + "/file";
    // The file has to exist for the {f, f} row, where an existing path comes back whole, even
    // though it is no directory.
    ASSERT_EQ(os_file_save_str(f.c_str(), "x"), 0);
    struct {
        std::string in, want;
    } cases[] = {
        {dir + "/a/b/c.txt", dir},
        {dir + "//a\\b/", dir},
        {dir + "/", dir},
        {f, f},
        {"/", "/"},
        {"/no_such_root_dir_qv/a/b", "/"},
    };
    // Each row cuts trailing components until something exists. For dir/a/b/c.txt that drops
    // c.txt, b and a and leaves dir; for the missing root directory it stops at "/". Extra slashes
    // at the cut do not survive in the result.
    for (auto &c : cases) {
        EXPECT_EQ(os_path_existing_ancestor(c.in.c_str(), out), 0);
        EXPECT_EQ(std::string(out), c.want) << c.in;
    }

    // A relative path that is cut to nothing stays in the working directory.
    char cwd[PL_MAX_PATH];
    // The working directory belongs to the whole process. It is saved here and restored at the
    // end, or later tests would run inside a directory that TearDown deletes.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(mkdir("sub", 0755), 0);
    // Here y and x are dropped and the existing sub remains, still relative: the result is not
    // turned into an absolute path.
    os_path_existing_ancestor("sub/x/y", out);
    EXPECT_STREQ(out, "sub");
    os_path_existing_ancestor("none/x", out);
    EXPECT_STREQ(out, ".");
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(StorageTmp, MountPointAndVolumeInfo) {
    char mp[PL_MAX_PATH];
    ASSERT_EQ(os_get_mount_point(dir.c_str(), mp), 0);
    // The mount point's name depends on the machine, so the check compares device numbers: a path
    // and its mount point lie on the same file system.
    EXPECT_EQ(dev_of(mp), dev_of(dir.c_str()));
    ASSERT_EQ(os_get_mount_point("/proc/self/status", mp), 0);
    EXPECT_EQ(dev_of(mp), dev_of("/proc/self/status"));

    // A path that does not exist yet reports the volume of its nearest ancestor.
    struct statfs sf;
    // This direct statfs of the existing directory is the reference for the sizes and type that
    // os_get_vol_info must report for a missing path below it.
    ASSERT_EQ(statfs(dir.c_str(), &sf), 0);
    os_vol_info vi;
    // Filling the record with a nonzero pattern makes a field that the call leaves unset visible,
    // such as flags, which must come back as 0.
    memset(&vi, 0x5a, sizeof vi);
    ASSERT_EQ(os_get_vol_info((dir + "/new/dir/f.txt").c_str(), &vi), 0);
    EXPECT_EQ(vi.flags, 0u);
    EXPECT_GT(vi.name_max, 0u);
    // The cast makes the product 64 bits wide. For example, 4096-byte blocks times 262144 blocks
    // give 1073741824 bytes.
    EXPECT_EQ(vi.total_size, (uint64_t)sf.f_bsize * sf.f_blocks);
    EXPECT_GT(vi.total_size, 0u);
    EXPECT_LE(vi.free_size, vi.total_size);
    // Free space can include blocks reserved for the superuser, so the space available to ordinary
    // users may be smaller but not larger.
    EXPECT_LE(vi.avail_size, vi.free_size);
    EXPECT_STREQ(vi.fs_name, os_fs_type((uint64_t)sf.f_type));
    // The label's content depends on the machine; only its terminator inside the array is
    // required.
    EXPECT_LT(strlen(vi.label), sizeof vi.label);

    // The proc file system has no data blocks, so a total size of 0 comes with a successful return
    // and must not be read as an error.
    ASSERT_EQ(os_get_vol_info("/proc/self", &vi), 0);
    EXPECT_STREQ(vi.fs_name, "PROC");
    EXPECT_EQ(vi.total_size, 0u);

    // statfs fails below a regular file; null arguments fail.
    std::string f = dir + "/file";
    ASSERT_EQ(os_file_save_str(f.c_str(), "x"), 0);
    // A path that passes through a regular file fails with ENOTDIR, not ENOENT. Unlike the missing
    // new/dir/f.txt above, it therefore ends in -1 and not in an ancestor's volume.
    EXPECT_EQ(os_get_vol_info((f + "/x").c_str(), &vi), -1);
    EXPECT_EQ(os_get_vol_info(nullptr, &vi), -1);
    EXPECT_EQ(os_get_vol_info(dir.c_str(), nullptr), -1);

    struct statvfs sv;
    EXPECT_EQ(os_statvfs(dir.c_str(), &sv), 0);
    // The total block count is compared because free counts can change between two calls.
    EXPECT_EQ(sv.f_blocks, sf.f_blocks);
    // There is no fallback to an ancestor here: a missing path is an error for os_statvfs, while
    // os_get_vol_info accepts it.
    EXPECT_LT(os_statvfs((dir + "/none").c_str(), &sv), 0);
}

TEST(OsDevGetMount, EntryOfADevice) {
    char out[PL_MAX_PATH];
    // The proc mount serves as a known entry whose device column and type are both "proc", so the
    // test needs no real disk, only a mounted /proc.
    ASSERT_EQ(os_dev_get_mount("proc", "mnt_type", out, sizeof out), 0);
    EXPECT_STREQ(out, "proc");
    ASSERT_EQ(os_dev_get_mount("proc", "mnt_dir", out, sizeof out), 0);
    EXPECT_EQ(out[0], '/');
    // The field is chosen by name. mnt_opts is refused with -1 although the proc entry itself
    // exists.
    EXPECT_EQ(os_dev_get_mount("proc", "mnt_opts", out, sizeof out), -1);
    EXPECT_EQ(os_dev_get_mount("/dev/no_such_dev_qv", "mnt_dir", out, sizeof out), -1);
    // "proc" needs five bytes with its terminator. A three-byte buffer gives -1 and not a
    // shortened text.
    char tiny[3];
    EXPECT_EQ(os_dev_get_mount("proc", "mnt_type", tiny, sizeof tiny), -1);
}

TEST_F(StorageTmp, DeviceModels) {
    const char *mem[] = {"/dev/mem", "/dev/pmem", "/dev/ram"};
    for (const char *m : mem) {
        // The buffer starts empty because the return value is not looked at: an empty text
        // afterwards means that no model was found.
        char out[128] = "";
        os_dev_get_model(-1, out, sizeof out, m);
        EXPECT_STREQ(out, "PhysicalMemory") << m;
    }
    // Files that are no device nodes report nothing, whatever their names.
    const char *names[] = {"sda", "mtdblock3", "mmcblk1p1"};
    for (const char *n : names) {
        // The file names copy the patterns of disk, flash and card devices, but the nodes are
        // regular files, so a lookup that trusted the name alone would fail here.
        std::string f = dir + "/" + n;
        ASSERT_EQ(os_file_save_str(f.c_str(), "x"), 0);
        char out[128] = "";
        os_dev_get_model(-1, out, sizeof out, f.c_str());
        EXPECT_STREQ(out, "") << n;
    }
    char out[128] = "";
    // A real character device that is no storage also leaves the text empty.
    os_dev_get_model(-1, out, sizeof out, "/dev/null");
    EXPECT_STREQ(out, "");
}

TEST(OsDevModelTexts, AtaIdentifyRecord) {
    struct {
        const char *model, *serial, *want;
    } cases[] = {
        {"  WDC WD10EZEX   ", "  WDZ123ABC ", "WDC WD10EZEX|WDZ123ABC"},
        {"SSD 860", "S3Z 123", "SSD 860"},          // a blank inside: dropped
        {"SSD 860", "S3Z-123", "SSD 860"},          // punctuation: dropped
        {"SSD 860", "", "SSD 860"},
        {"M", "ABCDEFGHIJKLMNOPQRST", "M|ABCDEFGHIJKLMNOPQRS"},  // 19 bytes of 20
    };
    for (auto &c : cases) {
        uint8_t id[512];
        // Blanks fill the record as padding, and no zero byte follows the texts. The reader has to
        // stop at the field's length and trim the blanks itself.
        memset(id, ' ', sizeof id);
        memcpy(id + 54, c.model, strlen(c.model));
        // The serial field starts at byte 20 and the model at byte 54. The longest serial here has
        // 20 bytes and ends at byte 39, so the two copies do not overlap.
        memcpy(id + 20, c.serial, strlen(c.serial));
        char out[128] = "";
        EXPECT_EQ(os_ata_identify_model(id, out, sizeof out), 0);
        // Model and serial are joined with "|". When the serial is dropped or empty, the separator
        // goes too, leaving "SSD 860" alone.
        EXPECT_STREQ(out, c.want) << c.model << "/" << c.serial;
    }
    uint8_t blank[512];
    memset(blank, 0, sizeof blank);
    char out[128] = "";
    // Without a model there is nothing to report: an all-zero record gives -1 and leaves the text
    // empty.
    EXPECT_EQ(os_ata_identify_model(blank, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
}

TEST(OsDevModelTexts, ProcMtdAndCmdline) {
    // The number in the device path selects the row, so mtdblock4 gives "user data". That name
    // keeps its inner blank, and its row is the last one, without a newline.
    const char *mtd =
        "dev:    size   erasesize  name\n"
        "mtd0: 00040000 00020000 \"u-boot\"\n"
        "mtd3: 00400000 00010000 \"rootfs\"\n"
        "mtd30: 00400000 00010000 \"other\"\n"
        "mtd4: 00400000 00010000 \"user data\"";
    // Partitions count from 1 in the order of the list: mmcblk1p1 is boot, bml2 is kernel,
    // mmcblk1p3 is rootfs. Number 9 lies past the end and gives -1.
    const char *cmdline =
        "console=ttyS0 mtdparts=nand0:1m(boot),4m(kernel),-(rootfs) root=/dev/mmcblk1p3\n";
    struct {
        const char *path;
        int mtd_r;
        const char *mtd_want;
        int cmd_r;
        const char *cmd_want;
    } cases[] = {
        {"/dev/mtdblock3", 0, "rootfs", -1, ""},
        {"/dev/mtdblock0", 0, "u-boot", -1, ""},
        {"/dev/mtdblock4", 0, "user data", -1, ""},
        {"/dev/mtdblock1", -1, "", -1, ""},
        {"/dev/mmcblk1p3", -1, "", 0, "rootfs"},
        {"/dev/mmcblk1p1", -1, "", 0, "boot"},
        {"/dev/bml2", -1, "", 0, "kernel"},
        {"/dev/mmcblk1p0", -1, "", -1, ""},   // index -1 ends the search
        {"/dev/mmcblk1p9", -1, "", -1, ""},
        {"/dev/sda", -1, "", -1, ""},
    };
    // Every path goes through both lookups. An mtdblock path is found only in the mtd table, an
    // mmcblk or bml path only in the command line, and sda in neither.
    for (auto &c : cases) {
        char out[64] = "";
        EXPECT_EQ(os_mtd_name_lookup(mtd, c.path, out, sizeof out), c.mtd_r) << c.path;
        // The text is compared only after success; what a failed lookup leaves in the buffer is
        // not fixed by this test.
        if (c.mtd_r == 0) {
            EXPECT_STREQ(out, c.mtd_want) << c.path;
        }
        out[0] = 0;
        EXPECT_EQ(os_cmdline_mtd_lookup(cmdline, c.path, out, sizeof out), c.cmd_r) << c.path;
        if (c.cmd_r == 0) {
            EXPECT_STREQ(out, c.cmd_want) << c.path;
        }
    }
    char out[64] = "";
    // The device appears after root=, but without an mtdparts= list there are no names to take, so
    // the result is -1.
    EXPECT_EQ(os_cmdline_mtd_lookup("console=ttyS0 root=/dev/mmcblk1p1", "/dev/mmcblk1p1", out,
                                    sizeof out),
              -1);
    // The first partition has a size but no name in parentheses. The lookup fails and does not
    // slip on to the second partition's name b.
    EXPECT_EQ(os_cmdline_mtd_lookup("mtdparts=nand0:1m,2m(b)", "/dev/bml1", out, sizeof out), -1);
}

TEST(OsDevModelTexts, BlkidLabelOfDevice) {
    const char *text =
        "/dev/sda1: LABEL=\"root\" \n"
        "/dev/sda2: LABEL=\"data disk\"\n"
        "/dev/sdb1:\n"
        "/dev/sdc1: LABEL='q'\n";
    struct {
        const char *dev;
        int r;
        const char *want;
    } cases[] = {
        {"/dev/sda1", 0, "root"},  {"/dev/sda2", 0, "data disk"}, {"/dev/sdc1", 0, "q"},
        {"/dev/sdb1", -1, ""},     {"/dev/sda", -1, ""},          {"/", -1, ""},
    };
    // The device must match in full: /dev/sda and "/" are mere prefixes of listed devices and give
    // -1. Double and single quotes are both removed from a label.
    for (auto &c : cases) {
        // The buffer starts as "x" so that the empty text expected on failure proves the parser
        // cleared it.
        char out[256] = "x";
        EXPECT_EQ(os_blkid_label_parse(text, c.dev, out, sizeof out), c.r) << c.dev;
        EXPECT_STREQ(out, c.want) << c.dev;
    }
}
