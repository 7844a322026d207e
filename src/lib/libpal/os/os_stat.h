// Portable file status record shared by the file objects, the file-system calls and
// the directory iterator.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

// kind values and flags
#define OS_KIND_DIR 1
#define OS_KIND_FILE 2          // anything that is no directory
#define OS_KIND_LINK 0x100      // symbolic link (in a directory listing also a mount point)
#define OS_KIND_SPARSE 0x400    // fewer allocated bytes than the size (directory listing only)
#define OS_KIND_NO_MODE 0x800   // mode not given: converting back makes 0775 of the kind's type

struct os_stat_info {
    uint32_t kind;
    uint32_t mode;
    uint32_t uid;
    uint32_t gid;
    uint64_t size;
    int64_t atime_sec;
    int64_t atime_nsec;
    int64_t mtime_sec;
    int64_t mtime_nsec;
    int64_t ctime_sec;
    int64_t ctime_nsec;
    uint64_t nlink;
    uint64_t dev;
    uint64_t rdev;
    uint64_t ino;
    uint64_t blksize;
    uint64_t blocks;
};

// Host stat record <-> portable record (kind from the file type, 0x100 for a link).
void os_stat_from_host(const struct stat *st, os_stat_info *info);
void os_stat_to_host(const os_stat_info *info, struct stat *st);
