// Storage devices and volumes: volume information of a path, mount points and mount
// entries, file-system type names, device model names, link-level attribute reads.
#pragma once

#include <stdint.h>

struct statvfs;

// Volume information of a path (os_get_vol_info).
struct os_vol_info {
    uint32_t flags;        // 0
    uint32_t name_max;     // longest file name (255 when the system reports 0)
    uint64_t reserved;     // not used here (0)
    uint64_t avail_size;   // bytes available to unprivileged users
    uint64_t free_size;    // free bytes
    uint64_t total_size;   // bytes in all
    char fs_name[16];      // os_fs_type of the file system
    char label[256];       // volume label, often empty
};

// Fills info for the volume that holds path (or its nearest existing ancestor).
// 0, or -1 when statfs fails. The label comes from "blkid -s LABEL" (a child process
// on every call): meant for occasional queries.
int os_get_vol_info(const char *path, os_vol_info *info);
// The mount directory holding path into out (4096 bytes): 0, or -1 when no mount entry
// matches (out then holds the nearest existing ancestor of path).
int os_get_mount_point(const char *path, char *out);
// The nearest existing ancestor of path into out (4096 bytes): normalised, one trailing
// "/" removed, cut at its last separator while it does not exist; an absolute path
// cut to nothing gives "/", a relative one ".". Returns 0.
int os_path_existing_ancestor(const char *path, char *out);
// The mount entry of a device: what "mnt_dir" (its directory) or "mnt_type" (its type)
// into out. 0, or -1 (no entry, another what, no mount table, out too small).
int os_dev_get_mount(const char *device, const char *what, char *out, uint64_t size);
// statvfs into out: 0 or statvfs's negative result.
int os_statvfs(const char *path, struct statvfs *out);
// Name of a file-system type number as statfs reports it; "UNKOWN" for others.
const char *os_fs_type(uint64_t number);

// Model name of the storage device behind fd / path into out (out must be empty on
// entry and stays empty when nothing is found). "/dev/mem", "/dev/pmem" and "/dev/ram"
// are "PhysicalMemory" without touching the device; other names go to
// os_dev_get_model_imp.
void os_dev_get_model(int fd, char *out, uint64_t size, const char *path);
// Tries ATA identify, SCSI inquiry, sysfs, /proc/mtd and the kernel command line's
// "mtdparts=" in this order; only device nodes are asked.
void os_dev_get_model_imp(int fd, char *out, uint64_t size, const char *path);

// Pieces of the model and label lookups, on texts already read.
// A 512-byte ATA identify record: "model|serial" or "model" (a serial that is not all
// letters and digits is dropped); 0, or -1 when the model is empty.
int os_ata_identify_model(const uint8_t *id, char *out, uint64_t size);
// The quoted-name field of the /proc/mtd line of a ".../mtdblockN" path; 0 or -1.
int os_mtd_name_lookup(const char *proc_mtd, const char *path, char *out, uint64_t size);
// The "(name)" of the mtdparts= partition of a ".../mmcblk1pN" or ".../bmlN" path
// (partition N is token N-1); 0 or -1.
int os_cmdline_mtd_lookup(const char *cmdline, const char *path, char *out, uint64_t size);
// The LABEL value of the blkid output line of device; 0, or -1 when there is none.
int os_blkid_label_parse(const char *text, const char *device, char *out, uint64_t size);

// lgetxattr: the attribute of the link itself.
int64_t os_lgetxattr(const char *path, const char *name, void *buf, uint64_t size);
