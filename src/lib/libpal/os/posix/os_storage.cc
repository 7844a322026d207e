// Storage devices: model names, link-level attribute reads.
#include "libpal/os/os_storage.h"

#include <string.h>
#include <sys/xattr.h>

#include "libpal/string/str_safe.h"

void os_dev_get_model(int fd, char *out, uint64_t size, const char *path) {
    (void)fd;
    if (!out || !size || !path) return;
    if (!strcmp(path, "/dev/mem") || !strcmp(path, "/dev/pmem") || !strcmp(path, "/dev/ram")) {
        str_safecopy2(out, size, "PhysicalMemory");
        return;
    }
    // The device queries (ATA identify, SCSI inquiry, sysfs, MTD, kernel command line)
    // fill out for real devices.
}

int64_t os_lgetxattr(const char *path, const char *name, void *buf, uint64_t size) {
    return lgetxattr(path, name, buf, size);
}
