// Storage devices: device model names and link-level attribute reads.
#pragma once

#include <stdint.h>

// Model name of the storage device behind fd / path into out (out must be empty on
// entry and stays empty when nothing is found). "/dev/mem", "/dev/pmem" and "/dev/ram"
// are "PhysicalMemory" without touching the device.
void os_dev_get_model(int fd, char *out, uint64_t size, const char *path);
// lgetxattr: the attribute of the link itself.
int64_t os_lgetxattr(const char *path, const char *name, void *buf, uint64_t size);
