// Storage devices and volumes: volume information, mount points and mount entries,
// file-system type names, device model names, link-level attribute reads.
#include "libpal/os/os_storage.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <mntent.h>
#include <scsi/sg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_proc.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"

// Answers questions about disks and mounted volumes from several system sources, one small static
// helper per source. A volume query cuts the path back to an existing ancestor, finds the mount
// entry with the same device number, then takes sizes and type from statfs and the label from
// blkid output. A model query tries its sources in a fixed order and stops at the first that gives
// a name. The text parsers take their input as arguments, apart from the code that loads it, so
// they work on any text of the right form. No state is kept between calls.
#define TAG "pal"

/* ---- file-system type names ---- */

struct fs_type_row {
    // Compared as 32 bits, the width to which os_fs_type cuts its argument.
    uint32_t magic;
    const char *name;
};

// The table is scanned from the top, so its order is free as long as no magic appears twice with
// different names. Several magics may share one name. The ext2, ext3 and ext4 file systems share
// the magic 0xef53, so all three are reported as "EXT4".
static const fs_type_row g_fs_types[] = {
    {0x2f, "QNX4"},
    {0x187, "AUTOFS"},
    {0x137f, "MINIX"},
    {0x138f, "MINIX"},
    {0x1cd1, "DEVPTS"},
    {0x2468, "MINIX2"},
    {0x2478, "MINIX2"},
    {0x3434, "NILFS"},
    {0x4d44, "MSDOS"},
    {0x4d5a, "MINIX3"},
    {0x517b, "SMB"},
    {0x564c, "NCP"},
    {0x6969, "NFS"},
    {0x72b6, "JFFS2"},
    {0x9660, "ISOFS"},
    {0x9fa0, "PROC"},
    {0x9fa1, "OPENPROM"},
    {0x9fa2, "USBDEVICE"},
    {0xadf5, "ADFS"},
    {0xadff, "AFFS"},
    {0xef53, "EXT4"},
    {0xf15f, "ECRYPTFS"},
    {0x27e0eb, "CGROUP"},
    {0x414a53, "EFS"},
    {0xc0ffee, "HOSTFS"},
    {0x1021994, "TMPFS"},
    {0x1021997, "V9FS"},
    {0x7655821, "RDTGROUP"},
    {0x9041934, "ANON"},
    {0xbad1dea, "FUTEXFS"},
    {0x11307854, "MTD"},
    {0x13661366, "BALLOON"},
    {0x15013346, "UDF"},
    {0x2011bab0, "exfat"},
    {0x28cd3d45, "CRAMFS"},
    {0x2fc12fc1, "ZFS"},
    {0x42494e4d, "BINFMTFS"},
    {0x43415d53, "SMACK"},
    {0x453dcd28, "CRAMFS"},
    {0x50495045, "PIPEFS"},
    {0x52654973, "REISERFS"},
    {0x5346414f, "AFS"},
    {0x5346544e, "ntfs"},
    {0x534f434b, "SOCKFS"},
    {0x564f4654, "vfat"},
    {0x57ac6e9d, "STACK"},
    {0x58295829, "ZSMALLOC"},
    {0x5a3c69f0, "AAFS"},
    {0x6165676c, "PSTOREFS"},
    {0x62646576, "BDEVFS"},
    {0x62656572, "SYSFS"},
    {0x63677270, "CGROUP2"},
    {0x64626720, "DEBUGFS"},
    {0x64646178, "DAXFS"},
    {0x65735546, "VMHGFS-FUSE"},
    {0x68191122, "QNX6"},
    {0x6b414653, "AFS"},
    {0x6e736673, "NSFS"},
    {0x73636673, "SECURITYFS"},
    {0x73717368, "SQUASHFS"},
    {0x73727279, "BTRFS"},
    {0x73757245, "CODA"},
    {0x7461636f, "OCFS2"},
    {0x74726163, "TRACEFS"},
    {0x794c7630, "OVERLAYFS"},
    {0x858458f6, "RAMFS"},
    {0x9123683e, "BTRFS"},
    {0x958458f6, "HUGETLBFS"},
    {0xabba1974, "XENFS"},
    {0xcafe4a11, "BPF"},
    {0xde5e81e4, "EFIVARFS"},
    {0xf2f52010, "F2FS"},
    {0xf97cff8c, "SELINUX"},
    {0xf995e849, "HPFS"},
};

// Returns a string constant, never null, that the caller must not free. The cast drops a sign
// extension: 0xffffffff9123683e becomes 0x9123683e and is found as "BTRFS", where a 64-bit
// comparison would miss it.
const char *os_fs_type(uint64_t number) {
    // Type numbers are 32-bit magics; statfs may hand them sign-extended.
    uint32_t magic = (uint32_t)number;
    for (const fs_type_row &r : g_fs_types)
        if (r.magic == magic) return r.name;
    LOG_VERB(TAG, "unkown fs_type=0x%x\n", magic);
    return "UNKOWN";
}

/* ---- paths and mount tables ---- */

int os_path_existing_ancestor(const char *path, char *out) {
    // Out must hold PL_MAX_PATH bytes. With only "/data" present, "/data/new/file" is cut to
    // "/data/new" and then to "/data". A null path is treated as an empty one and gives ".".
    if (!out) return -1;
    if (!path) path = "";
    str_safecopy(out, PL_MAX_PATH, path);
    path_normalize(out);
    path_del_sep_tail(out);
    // Noted before the loop, because cutting "/missing" at its only slash leaves an empty text
    // that no longer shows whether the path began at the root.
    int absolute = out[0] == '/';
    // Only ENOENT shortens the path. Any other error, such as a directory that may not be
    // searched, ends the loop with the path as it stands, since a shorter one could lie on a
    // different volume.
    while (out[0] && access(out, F_OK) != 0 && errno == ENOENT) {
        char *last = strrchr(out, '/');
        if (last) *last = 0;
        else out[0] = 0;
    }
    // A relative path cut to nothing stays in the working directory.
    if (!out[0]) str_safecopy(out, PL_MAX_PATH, absolute ? "/" : ".");
    return 0;
}

// The mount table: "/etc/mtab", else "/proc/mounts"; null when neither opens.
static FILE *mount_table_open(void) {
    FILE *f = setmntent("/etc/mtab", "r");
    if (!f) f = setmntent("/proc/mounts", "r");
    return f;
}

// Mount point of path into out (PL_MAX_PATH) and its device name into dev (may be
// null); 0, or -1 when no entry matches (out then holds the nearest ancestor).
static int mount_point_imp(const char *path, char *out, char *dev, uint64_t dev_size) {
    // Cleared first, so the caller sees an empty device name on each failure path.
    if (dev && dev_size) dev[0] = 0;
    os_path_existing_ancestor(path, out);
    struct stat st;
    // The device number of the existing ancestor identifies the volume. Comparing numbers instead
    // of path prefixes also works when the path runs through symbolic links.
    if (stat(out, &st) != 0) return -1;
    FILE *f = mount_table_open();
    if (!f) return -1;
    int r = -1;
    struct mntent ent;
    // The strings in ent point into this buffer and the next getmntent_r call overwrites them, so
    // whatever is kept must be copied out before the loop goes on.
    char line[4 * PL_MAX_PATH];
    while (getmntent_r(f, &ent, line, sizeof line)) {
        struct stat mst;
        // A mount point that cannot be examined is passed over. When a device is mounted in
        // several places, the first entry in table order wins, even if the path was reached
        // through another one.
        if (stat(ent.mnt_dir, &mst) != 0 || mst.st_dev != st.st_dev) continue;
        // Out is replaced only on a match; until then it holds the ancestor that os_get_vol_info
        // falls back on.
        if (str_safecopy(out, PL_MAX_PATH, ent.mnt_dir) != 0) break;
        if (dev && dev_size) str_safecopy2(dev, dev_size, ent.mnt_fsname);
        r = 0;
        break;
    }
    endmntent(f);
    return r;
}

int os_get_mount_point(const char *path, char *out) {
    if (!out) return -1;
    return mount_point_imp(path, out, nullptr, 0);
}

// Looks up a mount entry by its exact device name and copies one field, chosen by "mnt_dir" or
// "mnt_type". Any other field name gives -1, as does a value that does not fit.
int os_dev_get_mount(const char *device, const char *what, char *out, uint64_t size) {
    if (!device || !what || !out || !size) return -1;
    FILE *f = mount_table_open();
    if (!f) {
        LOG_ERR(TAG, "setmntent failed\n");
        return -1;
    }
    int r = -1;
    struct mntent ent;
    char line[4 * PL_MAX_PATH];
    while (getmntent_r(f, &ent, line, sizeof line)) {
        if (strcmp(ent.mnt_fsname, device) != 0) continue;
        const char *v = nullptr;
        if (strcmp(what, "mnt_dir") == 0) v = ent.mnt_dir;
        else if (strcmp(what, "mnt_type") == 0) v = ent.mnt_type;
        if (v && str_safecopy(out, size, v) == 0) r = 0;
        // The first entry for the device decides, even when its value could not be copied; later
        // mounts of the same device are not tried.
        break;
    }
    endmntent(f);
    return r;
}

int os_statvfs(const char *path, struct statvfs *out) {
    if (!path || !out) return -1;
    int r = statvfs(path, out);
    // Failures stay negative and anything else becomes 0, so callers can test for either.
    return r < 0 ? r : 0;
}

/* ---- volume information ---- */

// n bytes of src into out as a text, cut to what fits.
static void copy_span(const char *src, size_t n, char *out, size_t size) {
    // Size must be at least 1: with 0 the subtraction would wrap around and the bound would be
    // lost.
    if (n > size - 1) n = size - 1;
    memcpy(out, src, n);
    out[n] = 0;
}

// Reads lines such as /dev/sda1: LABEL="data", from which device "/dev/sda1" gives data. Out is
// emptied before the search, so it is an empty text when the device is not listed.
int os_blkid_label_parse(const char *text, const char *device, char *out, uint64_t size) {
    if (!out || !size) return -1;
    out[0] = 0;
    if (!text || !device || !device[0]) return -1;
    size_t dlen = strlen(device);
    for (const char *p = text; *p;) {
        const char *e = strchr(p, '\n');
        size_t n = e ? (size_t)(e - p) : strlen(p);
        const char *colon = (const char *)memchr(p, ':', n);
        // The length must agree as well as the bytes, otherwise "/dev/sda" would match the line of
        // "/dev/sda1".
        if (colon && (size_t)(colon - p) == dlen && memcmp(p, device, dlen) == 0) {
            const char *v = colon + 1, *end = p + n;
            const char *eq = (const char *)memchr(v, '=', (size_t)(end - v));
            if (!eq) return -1;
            char val[512];
            // The value runs from the first equals sign to the end of the line and is cut at 511
            // bytes. Blanks are trimmed before the quotes, so that the quotes stand at the ends
            // when they are removed.
            copy_span(eq + 1, (size_t)(end - eq - 1), val, sizeof val);
            str_trim(val);
            str_trim_quote(val);
            return str_safecopy(out, size, val) == 0 ? 0 : -1;
        }
        if (!e) break;
        p = e + 1;
    }
    return -1;
}

// Output of a shell command as a new text (null when nothing came out); logs a start
// failure.
static char *get_popen_val(const char *cmd) {
    os_popen_handle *h = os_popen(cmd, "r");
    if (!h) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "os_popen error: ");
        return nullptr;
    }
    char *out = nullptr;
    // Only the first output is collected. The text belongs to the caller, who releases it with
    // pl_free.
    os_popen_read_both(h, &out, nullptr, nullptr, nullptr);
    os_pclose(h);
    return out;
}

// The label of the file system on device, from "blkid -s LABEL" (blkid keys its lines
// by device name).
static void vol_label(const char *device, char *out, uint64_t size) {
    out[0] = 0;
    if (!device || !device[0]) return;
    // The command lists all labels and the device is picked from the output, so the device name
    // never becomes part of a shell command.
    char *text = get_popen_val("blkid -s LABEL");
    if (!text) return;
    os_blkid_label_parse(text, device, out, size);
    pl_free(text);
}

int os_get_vol_info(const char *path, os_vol_info *info) {
    if (!path || !info) return -1;
    char mpath[PL_MAX_PATH];
    char dev[PL_MAX_PATH];
    // Without a matching mount entry the nearest existing ancestor is used.
    mount_point_imp(path, mpath, dev, sizeof dev);
    LOG_DBG(TAG, "path=[%s] mpath=[%s]", path, mpath);
    struct statfs sf;
    // Info is written only after this succeeds; on failure the caller's structure stays as it was.
    if (statfs(mpath, &sf) != 0) return -1;
    memset(info, 0, sizeof *info);
    info->flags = 0;
    // A file system that reports no name limit is given 255.
    info->name_max = sf.f_namelen ? (uint32_t)sf.f_namelen : 255;
    uint64_t bs = (uint64_t)sf.f_bsize;
    // The available size counts the blocks open to ordinary users, while the free size also
    // includes those reserved for the superuser.
    info->avail_size = bs * (uint64_t)sf.f_bavail;
    info->free_size = bs * (uint64_t)sf.f_bfree;
    info->total_size = bs * (uint64_t)sf.f_blocks;
    str_safecopy2(info->fs_name, sizeof info->fs_name, os_fs_type((uint64_t)sf.f_type));
    // Without a mount entry dev is empty, and the label is then left empty without running blkid.
    // A missing label does not fail the call.
    vol_label(dev, info->label, sizeof info->label);
    return 0;
}

/* ---- device models ---- */

// Copies n bytes of a fixed-width text field, trimmed of white space.
static void field_text(const uint8_t *src, size_t n, char *out, size_t out_size) {
    // One byte is kept for the terminator, so a destination one byte larger than the field holds
    // it whole.
    size_t k = n < out_size - 1 ? n : out_size - 1;
    memcpy(out, src, k);
    out[k] = 0;
    str_trim(out);
}

// An empty text also passes, which is why the caller tests for a first character separately.
static int all_alnum(const char *t) {
    for (; *t; t++)
        if (!isalnum((unsigned char)*t)) return 0;
    return 1;
}

// Id must hold at least 94 bytes, as the model occupies bytes 54 to 93. Model "DISK 500" with
// serial "AB12" gives "DISK 500|AB12"; with serial "AB-12" the dash fails the letter and digit
// test and only "DISK 500" is returned. An empty model is a failure.
int os_ata_identify_model(const uint8_t *id, char *out, uint64_t size) {
    if (!id || !out || !size) return -1;
    char model[41], serial[20];
    field_text(id + 54, 40, model, sizeof model);
    field_text(id + 20, 19, serial, sizeof serial);
    if (!model[0]) return -1;
    if (serial[0] && all_alnum(serial)) str_sprintf_s2(out, size, "%s|%s", model, serial);
    else str_sprintf_s2(out, size, "%s", model);
    return 0;
}

static int ata_identify(int fd, char *out, uint64_t size) {
    uint8_t id[512];
    memset(id, 0, sizeof id);
    int r = ioctl(fd, HDIO_GET_IDENTITY, id);
    LOG_VERB(TAG, "HDIO_GET_IDENTITY ret=%d [%s]\n", r, strerror(errno));
    if (r != 0 || os_ata_identify_model(id, out, size) != 0) return -1;
    LOG_VERB(TAG, "tmp1=%s\n", out);
    return 0;
}

static int scsi_query_product_info(int fd, char *out, uint64_t size) {
    int ver = 0;
    int r = ioctl(fd, SG_GET_VERSION_NUM, &ver);
    LOG_VERB(TAG, "SG_GET_VERSION_NUM ret=%d [%s]\n", r, strerror(errno));
    // Versions below 30000 lack the sg_io_hdr interface used below, so such drivers are not sent
    // the request.
    if (r != 0 || ver < 30000) return -1;
    // A SCSI INQUIRY command. Its fifth byte, the allocation length of 96, must agree with the
    // size of data and with dxfer_len.
    unsigned char cmd[6] = {0x12, 0, 0, 0, 96, 0};
    unsigned char data[96], sense[32];
    memset(data, 0, sizeof data);
    sg_io_hdr_t io;
    memset(&io, 0, sizeof io);
    // The sg driver requires 'S' here to recognise this header layout.
    io.interface_id = 'S';
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    io.cmd_len = sizeof cmd;
    io.cmdp = cmd;
    io.dxfer_len = sizeof data;
    io.dxferp = data;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    // In milliseconds, so a device that does not answer can hold the caller for up to 20 seconds.
    io.timeout = 20000;
    // The ioctl can succeed although the device refused the command, so the status bits in info
    // are checked as well.
    if (ioctl(fd, SG_IO, &io) != 0 || (io.info & SG_INFO_OK_MASK) != SG_INFO_OK) return -1;
    char vendor[9], product[17], rev[5];
    // Standard INQUIRY data has fixed text fields without terminators: vendor in bytes 8 to 15,
    // product in 16 to 31, revision in 32 to 35. Each buffer is one byte larger than its field.
    field_text(data + 8, 8, vendor, sizeof vendor);
    field_text(data + 16, 16, product, sizeof product);
    field_text(data + 32, 4, rev, sizeof rev);
    LOG_VERB(TAG, "1: %s\n", vendor);
    LOG_VERB(TAG, "2: %s\n", product);
    LOG_VERB(TAG, "3: %s\n", rev);
    if (!vendor[0] && !product[0]) return -1;
    // The dash is written even when one part is empty, so product "X1" without a vendor gives
    // "-X1".
    str_sprintf_s2(out, size, "%s-%s", vendor, product);
    return 0;
}

// First line of a small text file, trimmed, into out (255 bytes at most).
static void read_first_line(const char *path, char *out, size_t size) {
    out[0] = 0;
    FILE *f = fopen(path, "r");
    if (!f) return;
    if (!fgets(out, (int)size, f)) out[0] = 0;
    fclose(f);
    str_trim(out);
}

static int read_device_sysfs_file(const char *path, char *out, uint64_t size) {
    LOG_VERB(TAG, "read_device_sysfs_file ==>\n");
    // The last path component is the key: "/dev/sda" leads to "/sys/block/sda/device/model".
    // Partitions have no entry of their own directly under /sys/block, so "/dev/sda1" finds
    // nothing here.
    const char *base = path_basename(path);
    if (!base[0]) return -1;
    static const char *const keys[] = {"vendor", "model", "rev"};
    char vals[3][255];
    for (int i = 0; i < 3; i++) {
        char p[PL_MAX_PATH];
        snprintf(p, sizeof p, "/sys/block/%s/device/%s", base, keys[i]);
        read_first_line(p, vals[i], sizeof vals[i]);
    }
    // The model alone decides success.
    if (!vals[1][0]) return -1;
    str_safecopy2(out, size, vals[1]);
    return 0;
}

// Path "/dev/mtdblock3" gives the key "mtd3:", and the line mtd3: 00100000 00020000 "rootfs" then
// yields rootfs.
int os_mtd_name_lookup(const char *proc_mtd, const char *path, char *out, uint64_t size) {
    if (!proc_mtd || !path || !out || !size) return -1;
    const char *at = str_rstr(path, "mtdblock");
    if (!at) return -1;
    char key[128];
    // The colon belongs to the key, so partition 1 does not match the line of partition 10. A key
    // that would be cut is refused.
    if (str_sprintf_s(key, sizeof key, "mtd%s:", at + 8) >= (int)sizeof key) return -1;
    for (const char *p = proc_mtd; *p;) {
        const char *e = strchr(p, '\n');
        size_t n = e ? (size_t)(e - p) : strlen(p);
        char line[512];
        // The tokenizer writes into its input, so each line is split in a copy and the caller's
        // text stays intact.
        copy_span(p, n, line, sizeof line);
        char *cur = nullptr;
        char *first = str_tok_r(line, " \t", &cur);
        if (first && strcmp(first, key) == 0) {
            // Size and erase size, then the quoted name (which may hold blanks).
            if (!str_tok_r(nullptr, " \t", &cur) || !str_tok_r(nullptr, " \t", &cur) || !cur)
                return -1;
            char *name = str_trim(cur);
            str_del_chr(name, '"');
            if (!name[0]) return -1;
            return str_safecopy(out, size, name) == 0 ? 0 : -1;
        }
        if (!e) break;
        p = e + 1;
    }
    return -1;
}

static int mtd_lookup(const char *path, char *out, uint64_t size) {
    LOG_VERB(TAG, "/proc/mtd ==>\n");
    const char *at = str_rstr(path, "mtdblock");
    // Other devices leave here, before /proc/mtd is read.
    if (!at) return -1;
    LOG_VERB(TAG, "/dev/mtd dev_name=[%s]\n", at + 8);
    char *text = os_file_load_str("/proc/mtd");
    if (!text) {
        LOG_VERB(TAG, "open /proc/mtd failed\n");
        return -1;
    }
    int r = os_mtd_name_lookup(text, path, out, size);
    pl_free(text);
    return r;
}

// Partition index of a ".../mmcblk1pN" or ".../bmlN" path: N - 1, or -1.
static int cmdline_index(const char *path) {
    static const char *const pats[] = {"/mmcblk1p", "/bml"};
    for (const char *pat : pats) {
        const char *at = str_rstr(path, pat);
        // A missing number reads as 0 and gives -1, the same result as an unknown path.
        if (at) return atoi(at + strlen(pat)) - 1;
    }
    return -1;
}

// Finds the partition name by position. With "mtdparts=nand:1m(boot),4m(root)" and path
// "/dev/bml2" the index is 1, the second piece is "4m(root)" and the result is "root".
int os_cmdline_mtd_lookup(const char *cmdline, const char *path, char *out, uint64_t size) {
    if (!cmdline || !path || !out || !size) return -1;
    int idx = cmdline_index(path);
    if (idx < 0) return -1;
    const char *m = strstr(cmdline, "mtdparts=");
    if (!m) return -1;
    // The argument ends at the first white space, so later kernel arguments are not counted as
    // partitions.
    size_t n = strcspn(m, " \t\r\n");
    int k = 0;
    for (const char *p = m, *end = m + n; p < end; k++) {
        const char *comma = (const char *)memchr(p, ',', (size_t)(end - p));
        const char *tend = comma ? comma : end;
        // The first piece still carries the "mtdparts=" prefix, which does no harm because only
        // the text between parentheses is used.
        if (k == idx) {
            const char *open = (const char *)memchr(p, '(', (size_t)(tend - p));
            if (!open) return -1;
            const char *close = (const char *)memchr(open, ')', (size_t)(tend - open));
            if (!close || close == open + 1) return -1;
            // A name longer than out is cut and still counts as found, unless nothing of it fits.
            copy_span(open + 1, (size_t)(close - open - 1), out, (size_t)size);
            return out[0] ? 0 : -1;
        }
        if (!comma) break;
        p = comma + 1;
    }
    return -1;
}

static int cmdline_lookup(const char *path, char *out, uint64_t size) {
    LOG_VERB(TAG, "/proc/cmdline ==>\n");
    int idx = cmdline_index(path);
    LOG_VERB(TAG, "/proc/cmdline idx=[%d]\n", idx);
    // Checked before loading, so paths without a partition number cost no read of /proc/cmdline.
    if (idx < 0) return -1;
    char *text = os_file_load_str("/proc/cmdline");
    if (!text) {
        LOG_VERB(TAG, "open /proc/cmdline failed\n");
        return -1;
    }
    LOG_VERB(TAG, "/proc/cmdline 1==>\n");
    int r = os_cmdline_mtd_lookup(text, path, out, size);
    pl_free(text);
    return r;
}

// Only device nodes are asked: the ioctls mean nothing on other files, and a regular
// file named like a disk must not report that disk's model.
static int is_device_node(int fd, const char *path) {
    struct stat st;
    // An open descriptor is preferred, since it is the file the ioctls will reach; the path is
    // examined only when fd is negative.
    if (fd >= 0 ? fstat(fd, &st) != 0 : stat(path, &st) != 0) return 0;
    return S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode);
}

// Tries ATA, SCSI, sysfs, the MTD table and the kernel command line in that order. A negative fd
// skips the two ioctl sources. When none answers out is empty, but for a path that is not a device
// node it keeps what it held.
void os_dev_get_model_imp(int fd, char *out, uint64_t size, const char *path) {
    if (!out || !size || !path) return;
    LOG_VERB(TAG, "fd=%d name=%s\n", fd, path);
    if (!is_device_node(fd, path)) return;
    if (fd >= 0) {
        if (ata_identify(fd, out, size) == 0) return;
        // A failed source may have left part of a text, so out is emptied before the next one and
        // after the last.
        out[0] = 0;
        if (scsi_query_product_info(fd, out, size) == 0) return;
        out[0] = 0;
    }
    if (read_device_sysfs_file(path, out, size) == 0) return;
    out[0] = 0;
    if (mtd_lookup(path, out, size) == 0) return;
    out[0] = 0;
    if (cmdline_lookup(path, out, size) == 0) return;
    out[0] = 0;
}

void os_dev_get_model(int fd, char *out, uint64_t size, const char *path) {
    if (!out || !size || !path) return;
    // These names stand for memory and get a fixed answer before any device check, so they need
    // neither a descriptor nor an existing node.
    if (!strcmp(path, "/dev/mem") || !strcmp(path, "/dev/pmem") || !strcmp(path, "/dev/ram")) {
        str_safecopy2(out, size, "PhysicalMemory");
        return;
    }
    os_dev_get_model_imp(fd, out, size, path);
}

// Reads the attribute of a symbolic link itself, not of its target. Returns the value's length, or
// -1 with errno set; a size of 0 asks for the length without copying.
int64_t os_lgetxattr(const char *path, const char *name, void *buf, uint64_t size) {
    return lgetxattr(path, name, buf, size);
}
