// File-tree engines of the applets: the tree walk, removal of a file or a tree,
// copying of a file or a tree (links, special files, preservation, hard-link keeping,
// loop detection) and directory creation with parents.
//
// The engines report through the runner's message functions (applib.h) and return a
// status; none of them dies (apart from "out of memory"). Partial trees are left as
// they are. The inode table (ap_misc.h) and the umask are process-wide and are changed
// while a copy or a directory creation runs; copy users reset the table around a run.
#pragma once

#include <sys/stat.h>

/* ---- the walk ---- */

#define ACTION_RECURSE 1         // descend into directories
#define ACTION_FOLLOWLINKS 2     // follow symbolic links everywhere
#define ACTION_FOLLOWLINKS_L0 4  // follow them only at depth 0
#define ACTION_DEPTHFIRST 8      // the directory action after the contents (else before)
#define ACTION_QUIET 16          // no messages
#define ACTION_DANGLING_OK 32    // a dangling link goes to the file action
// Entries below the start whose links are not followed get a status record with the
// file type only (st_mode: directory, link, or else regular file), taken from the
// directory listing when it tells: for callers that look at nothing else, it saves a
// status call per entry.
#define ACTION_TYPE_ONLY 64

struct ap_walk;

// An action: 0 failure, 1 success, 2 skip this directory (directory action before the
// contents only). A missing action counts as one that returns 1.
typedef int (*ap_walk_fn)(ap_walk *w, const char *path, const struct stat *st);

struct ap_walk {
    unsigned flags;        // ACTION_*
    void *user;            // the caller's data
    ap_walk_fn file_action;
    ap_walk_fn dir_action;
    int depth;             // 0 at the start path; the actions read it
};

// Walks path: 1 when every action succeeded, 0 when one failed (reported, unless
// ACTION_QUIET, as the path with its errno text).
int recursive_action(const char *path, unsigned flags, ap_walk_fn file_action,
                     ap_walk_fn dir_action, void *user);
// The same walk with a state the caller filled (depth as the start depth).
int recursive_action_walk(ap_walk *w, const char *path);

/* ---- remove, copy, make directory ---- */

// File-utility flags shared by cp, mv, rm and the engines.
#define FILEUTILS_PRESERVE_STATUS 1
#define FILEUTILS_DEREFERENCE 2
#define FILEUTILS_RECUR 4
#define FILEUTILS_FORCE 8
#define FILEUTILS_INTERACTIVE 16
#define FILEUTILS_NO_OVERWRITE 32
#define FILEUTILS_MAKE_HARDLINK 64
#define FILEUTILS_MAKE_SOFTLINK 128
#define FILEUTILS_DEREF_SOFTLINK 256
#define FILEUTILS_DEREFERENCE_L0 512
#define FILEUTILS_VERBOSE 8192
#define FILEUTILS_UPDATE 16384
#define FILEUTILS_RMDEST 262144

// Deletes a file or (FILEUTILS_RECUR) a tree, asking when FILEUTILS_INTERACTIVE is set
// or a write-protected file is met on a terminal without FILEUTILS_FORCE. 0 or -1.
int remove_file(const char *path, int flags);
// Copies a file or (FILEUTILS_RECUR) a tree. 0 or -1; failures inside a tree are
// reported and the rest is still copied.
int copy_file(const char *source, const char *dest, int flags);
// Removes dest before it is re-created (asks first with FILEUTILS_INTERACTIVE):
// 1 removed, 0 the user said no, -1 failure ("can't create '%s'" with the errno that
// was current at the call).
int ask_and_unlink(const char *dest, int flags);

#define MKDIR_PARENTS 4          // create missing parents; an existing directory is fine
#define MKDIR_VERBOSE 8192       // "created directory: '%s'"
#define MKDIR_QUIET_MODE 0x80000000u  // no report when setting the mode fails
// Creates path with the mode (or 0777 less the umask when mode is -1). 0 or -1.
int ap_make_directory(const char *path, long mode, unsigned flags);
