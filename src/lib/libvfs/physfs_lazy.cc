// The PhysicsFS calls of the archive driver, forwarded to the system's libphysfs, which
// is loaded on the first call instead of at every start of the program. Without the
// library every call fails as PhysicsFS itself reports failure, and its error text
// says why.
#include <physfs.h>

#include "libpal/os/os_dlib.h"

namespace {

const char *const k_physfs_names[] = {"libphysfs.so.1", "libphysfs.so", nullptr};
os_dlib g_physfs = {k_physfs_names, nullptr, nullptr, 0};

const PHYSFS_ArchiveInfo *k_no_archive_types[] = {nullptr};

}  // namespace

#define QV_PHYSFS_FWD(ret, name, params, args, fail) OS_DLIB_FWD(g_physfs, ret, name, params, args, fail)

QV_PHYSFS_FWD(int, PHYSFS_init, (const char *argv0), (argv0), 0)
QV_PHYSFS_FWD(int, PHYSFS_deinit, (void), (), 0)
QV_PHYSFS_FWD(int, PHYSFS_isInit, (void), (), 0)
QV_PHYSFS_FWD(PHYSFS_ErrorCode, PHYSFS_getLastErrorCode, (void), (), PHYSFS_ERR_OTHER_ERROR)
QV_PHYSFS_FWD(const char *, PHYSFS_getErrorByCode, (PHYSFS_ErrorCode code), (code),
              "the PhysicsFS library cannot be loaded")
QV_PHYSFS_FWD(const PHYSFS_ArchiveInfo **, PHYSFS_supportedArchiveTypes, (void), (), k_no_archive_types)
QV_PHYSFS_FWD(const char *, PHYSFS_getMountPoint, (const char *dir), (dir), nullptr)
QV_PHYSFS_FWD(int, PHYSFS_mount, (const char *dir, const char *mount_point, int append),
              (dir, mount_point, append), 0)
QV_PHYSFS_FWD(int, PHYSFS_mountIo, (PHYSFS_Io * io, const char *name, const char *mount_point, int append),
              (io, name, mount_point, append), 0)
QV_PHYSFS_FWD(int, PHYSFS_unmount, (const char *dir), (dir), 0)
QV_PHYSFS_FWD(PHYSFS_File *, PHYSFS_openRead, (const char *name), (name), nullptr)
QV_PHYSFS_FWD(PHYSFS_sint64, PHYSFS_readBytes, (PHYSFS_File * h, void *buf, PHYSFS_uint64 len), (h, buf, len), -1)
QV_PHYSFS_FWD(PHYSFS_sint64, PHYSFS_writeBytes, (PHYSFS_File * h, const void *buf, PHYSFS_uint64 len),
              (h, buf, len), -1)
QV_PHYSFS_FWD(int, PHYSFS_seek, (PHYSFS_File * h, PHYSFS_uint64 pos), (h, pos), 0)
QV_PHYSFS_FWD(int, PHYSFS_close, (PHYSFS_File * h), (h), 0)
QV_PHYSFS_FWD(PHYSFS_sint64, PHYSFS_tell, (PHYSFS_File * h), (h), -1)
QV_PHYSFS_FWD(PHYSFS_sint64, PHYSFS_fileLength, (PHYSFS_File * h), (h), -1)
QV_PHYSFS_FWD(char **, PHYSFS_getSearchPath, (void), (), nullptr)
OS_DLIB_FWD_VOID(g_physfs, PHYSFS_freeList, (void *list), (list))

OS_DLIB_FWD_VOID(g_physfs, PHYSFS_setErrorCode, (PHYSFS_ErrorCode code), (code))
