// File-tree engines: walk, remove, copy and make directory.
//
// Paths are joined in pool blocks that are freed as the walk climbs back up; the
// directory iterator is the platform's (os_opendir). Status records are the host's
// struct stat, as the inode table keeps them.
#include "applets/applib/ap_ftree.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "applets/applib/ap_copyfd.h"
#include "applets/applib/ap_misc.h"
#include "applets/applib/ap_xfuncs.h"
#include "applets/applib/applib.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_fs.h"
#include "libpal/vfile/qvfile.h"

/* ---- the walk ---- */

static int walk_true(ap_walk *, const char *, const struct stat *) { return 1; }

static void walk_report(const ap_walk *w, const char *path) {
    // The message text comes from errno, so a caller has to get here before another call can
    // change it.
    if (!(w->flags & ACTION_QUIET)) ap_perror_msg("%s", path);
}

// A directory being walked while links are followed: its identity, and the one above.
struct walk_dir {
    // Each record lives in the stack frame of the walk_imp call for that directory, and up points
    // to the caller's frame. Nothing is allocated or freed, and the chain is valid just while
    // those calls run.
    dev_t dev;
    ino_t ino;
    const walk_dir *up;
};

// kind: the entry's kind from the listing (OS_KIND_*), 0 when unknown.
static int walk_imp(ap_walk *w, const char *path, const walk_dir *up, uint32_t kind) {
    ap_walk_fn file_action = w->file_action ? w->file_action : walk_true;
    ap_walk_fn dir_action = w->dir_action ? w->dir_action : walk_true;
    struct stat st;
    // ACTION_FOLLOWLINKS_L0 looks at the current depth, so a caller that starts
    // recursive_action_walk at a depth above 0 does not get its start path followed.
    int follow = (w->flags & ACTION_FOLLOWLINKS) || ((w->flags & ACTION_FOLLOWLINKS_L0) && w->depth == 0);
    int rc;
    if ((w->flags & ACTION_TYPE_ONLY) && kind && !follow && w->depth > 0) {
        // Device and inode are zero in this record. The cycle check below does not meet such
        // records: it runs under ACTION_FOLLOWLINKS, and that flag makes follow true and so forces
        // a real status call.
        memset(&st, 0, sizeof st);
        // The link bit is tested before the directory bit, so an entry carrying both counts as a
        // link and is not descended into.
        st.st_mode = (kind & OS_KIND_LINK) ? S_IFLNK : (kind & OS_KIND_DIR) ? S_IFDIR : S_IFREG;
        rc = 0;
    } else {
        rc = follow ? stat(path, &st) : lstat(path, &st);
    }
    if (rc != 0) {
        // stat fails with ENOENT while lstat succeeds when the link is there but its target is
        // not. The action then gets the status of the link itself. If lstat fails too, the report
        // shows the errno of lstat.
        if ((w->flags & ACTION_DANGLING_OK) && errno == ENOENT && lstat(path, &st) == 0)
            return file_action(w, path, &st);
        walk_report(w, path);
        return 0;
    }
    // The result goes up unchanged, and the parent's loop tests it against 0. A file action that
    // returns 2 therefore counts as a success. A link that is not followed ends here too, whatever
    // it points to.
    if (!S_ISDIR(st.st_mode)) return file_action(w, path, &st);
    if (!(w->flags & ACTION_RECURSE)) return dir_action(w, path, &st);
    if (!(w->flags & ACTION_DEPTHFIRST)) {
        int r = dir_action(w, path, &st);
        if (r == 0) {
            walk_report(w, path);
            return 0;
        }
        // A skipped directory counts as a success for its parent.
        if (r == 2) return 1;
    }
    // Following links can lead back into a directory being walked: skip the cycle.
    walk_dir self = {st.st_dev, st.st_ino, up};
    if (w->flags & ACTION_FOLLOWLINKS) {
        // Just the directories above this one are compared, so two links side by side to one
        // directory are both walked, while a link back to an ancestor stops here. The stop returns
        // 0 and so makes the whole walk return 0.
        for (const walk_dir *d = up; d; d = d->up) {
            if (d->dev == st.st_dev && d->ino == st.st_ino) {
                if (!(w->flags & ACTION_QUIET)) ap_error_msg("recursive directory loop: '%s'", path);
                return 0;
            }
        }
    }
    os_dir *dir = os_opendir_imp(path, nullptr, OS_DIR_NAMES_ONLY);
    if (!dir) {
        walk_report(w, path);
        return 0;
    }
    int status = 1;
    os_dirent *ent;
    while ((ent = os_readdir(dir)) != nullptr) {
        char *next = concat_subpath_file(path, ent->name);
        // A null path means that the entry is passed over; it does not count as a failure.
        if (!next) continue;
        w->depth++;
        // A failing entry lowers the final status, but its siblings are still visited. The depth
        // is raised around the call because the actions read it from the shared state: 0 for the
        // start, 1 for its entries, 2 for theirs.
        if (!walk_imp(w, next, &self, ent->st.kind)) status = 0;
        w->depth--;
        ap_free(next);
    }
    os_closedir(dir);
    if (w->flags & ACTION_DEPTHFIRST) {
        // The action runs even when an entry below failed, and after the listing is closed, so it
        // can remove the directory without this walk still holding it open. Here a return of 2 has
        // no special meaning and counts as success.
        if (!dir_action(w, path, &st)) {
            walk_report(w, path);
            return 0;
        }
    }
    return status;
}

// Kind 0 sends the start path to a real status call, even with ACTION_TYPE_ONLY.
int recursive_action_walk(ap_walk *w, const char *path) { return walk_imp(w, path, nullptr, 0); }

int recursive_action(const char *path, unsigned flags, ap_walk_fn file_action, ap_walk_fn dir_action,
                     void *user) {
    ap_walk w;
    w.flags = flags;
    w.user = user;
    w.file_action = file_action;
    w.dir_action = dir_action;
    w.depth = 0;
    return recursive_action_walk(&w, path);
}

/* ---- prompts ---- */

// "name: TEXT 'path'? " on the standard-error stream, then the answer: 1 for yes.
static int ask(const char *what, const char *path) {
    qvfprintf(qv_stderr, "%s: %s '%s'? ", ap_applet_name, what, path);
    return ap_ask_y_confirmation();
}

/* ---- remove ---- */

int remove_file(const char *path, int flags) {
    struct stat st;
    // lstat keeps a symbolic link from being taken for its target: the link is unlinked, and a
    // directory it points to is not entered.
    if (lstat(path, &st) < 0) {
        if (errno != ENOENT) {
            ap_perror_msg("can't stat '%s'", path);
            return -1;
        }
        // Force turns a missing path into a success, but other status errors were reported above
        // regardless of it.
        if (flags & FILEUTILS_FORCE) return 0;
        ap_perror_msg("can't remove '%s'", path);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        if (!(flags & FILEUTILS_RECUR)) {
            ap_error_msg("'%s' is a directory", path);
            return -1;
        }
        if ((!(flags & FILEUTILS_FORCE) && access(path, W_OK) < 0 && isatty(0)) ||
            (flags & FILEUTILS_INTERACTIVE)) {
            // A refusal returns 0, so the parent does not see a failure. It goes on to its own
            // rmdir, which then fails because this directory is still in it.
            if (!ask("descend into directory", path)) return 0;
        }
        int status = 0;
        os_dir *dir = os_opendir(path);
        if (!dir) {
            ap_perror_msg("can't open '%s'", path);
            return -1;
        }
        os_dirent *ent;
        while ((ent = os_readdir(dir)) != nullptr) {
            char *next = concat_subpath_file(path, ent->name);
            if (!next) continue;
            // One failure does not stop the loop; it is remembered so that the directory itself is
            // left alone below.
            if (remove_file(next, flags) < 0) status = -1;
            ap_free(next);
        }
        os_closedir(dir);
        if (flags & FILEUTILS_INTERACTIVE) {
            // This second question depends on the interactive flag alone. A refusal returns the
            // status so far, so failures among the entries are not lost.
            if (!ask("remove directory", path)) return status;
        }
        // After a failed entry the directory is not empty, and rmdir would just add a second
        // message for the same cause.
        if (status == 0 && rmdir(path) < 0) {
            ap_perror_msg("can't remove '%s'", path);
            return -1;
        }
        if (status == 0 && (flags & FILEUTILS_VERBOSE)) qvprintf("removed directory: '%s'\n", path);
        return status;
    }
    // Links are left out of the write test because access follows them and would judge the target,
    // while unlink removes the link itself.
    if ((!(flags & FILEUTILS_FORCE) && access(path, W_OK) < 0 && !S_ISLNK(st.st_mode) && isatty(0)) ||
        (flags & FILEUTILS_INTERACTIVE)) {
        if (!ask("remove", path)) return 0;
    }
    if (unlink(path) < 0) {
        ap_perror_msg("can't remove '%s'", path);
        return -1;
    }
    if (flags & FILEUTILS_VERBOSE) qvprintf("removed '%s'\n", path);
    return 0;
}

/* ---- copy ---- */

int ask_and_unlink(const char *dest, int flags) {
    // The prompt and unlink can change errno, but the message has to tell why dest could not be
    // created in the first place, so the value from entry is put back before the report.
    int eno = errno;
    if (flags & FILEUTILS_INTERACTIVE) {
        if (!ask("overwrite", dest)) return 0;
    }
    if (unlink(dest) < 0) {
        errno = eno;
        ap_perror_msg("can't create '%s'", dest);
        return -1;
    }
    if ((flags & FILEUTILS_RMDEST) && (flags & FILEUTILS_VERBOSE)) qvprintf("removed '%s'\n", dest);
    return 1;
}

static mode_t current_umask(void) {
    // The mask can be read just by setting it, so it is 0 for the whole process between these two
    // calls.
    mode_t m = umask(0);
    umask(m);
    return m;
}

// A link from source to dest; a failure removes dest and tries once more.
static int make_link(const char *source, const char *dest, int flags, int soft) {
    if ((soft ? symlink(source, dest) : link(source, dest)) == 0) return 0;
    // This is reached on any error, not just an existing dest. If nothing is in the way, unlink
    // fails as well, and the message shows the errno of the failed link call. A refused overwrite
    // returns 0.
    int r = ask_and_unlink(dest, flags);
    if (r <= 0) return r;
    if ((soft ? symlink(source, dest) : link(source, dest)) == 0) return 0;
    ap_perror_msg("can't create link '%s'", dest);
    return -1;
}

// Times, ownership and mode of dest from the source's status; failures are reported and
// the copy still counts.
static void preserve_status(const char *dest, const struct stat *st) {
    struct timespec ts[2];
    // The access time is set from the source's modification time as well.
    ts[0] = st->st_mtim;
    ts[1] = st->st_mtim;
    if (utimensat(AT_FDCWD, dest, ts, 0) < 0) ap_perror_msg("can't preserve %s of '%s'", "times", dest);
    mode_t mode = st->st_mode;
    // Ownership comes before the mode because chown can clear the set-id bits. If it fails, those
    // bits are dropped on purpose: the file belongs to another user than the source did, so 04755
    // becomes 0755.
    if (chown(dest, st->st_uid, st->st_gid) < 0) {
        mode &= ~(mode_t)(S_ISUID | S_ISGID);
        ap_perror_msg("can't preserve %s of '%s'", "ownership", dest);
    }
    if (chmod(dest, mode & 07777) < 0) ap_perror_msg("can't preserve %s of '%s'", "permissions", dest);
}

// The bytes of source into a new dest.
static int copy_content(const char *source, const char *dest, int flags, const struct stat *st) {
    int src_fd = open_or_warn(source, OS_O_RDONLY);
    if (src_fd < 0) return -1;
    // A device or FIFO read as plain content gives a regular file with 0666 less the umask, not
    // the mode of the node.
    int mode = S_ISREG(st->st_mode) ? (int)(st->st_mode & 07777) : 0666;
    // OS_O_EXCL makes an existing dest fail instead of being opened. The old name is then unlinked
    // and a new file made, so bytes are not written through a link at dest or into other hard
    // links of the old file.
    int dst_fd = pl_open(dest, OS_O_WRONLY | OS_O_CREAT | OS_O_EXCL, mode);
    if (dst_fd < 0) {
        int r = ask_and_unlink(dest, flags);
        if (r <= 0) {
            pl_close(src_fd);
            return r;
        }
        dst_fd = open3_or_warn(dest, OS_O_WRONLY | OS_O_CREAT | OS_O_EXCL, mode);
        if (dst_fd < 0) {
            pl_close(src_fd);
            return -1;
        }
    }
    int status = 0;
    if (ap_copyfd_eof(src_fd, dst_fd) < 0) status = -1;
    // Write errors can show up as late as the close, so its result counts towards the status. A
    // partly written dest is left in place.
    if (pl_close(dst_fd) < 0) {
        ap_perror_msg("error writing to '%s'", dest);
        status = -1;
    }
    pl_close(src_fd);
    return status;
}

// A symbolic link or a device, FIFO or socket re-created at dest. 1 when a node was
// made by mknod (its status is still to be preserved), else 0 or -1.
static int copy_special(const char *source, const char *dest, int flags, const struct stat *st,
                        int dest_exists) {
    if (dest_exists) {
        // No create call has failed yet, so errno is set by hand: ask_and_unlink uses it as the
        // reason if the removal fails.
        errno = EEXIST;
        int r = ask_and_unlink(dest, flags);
        if (r <= 0) return r;
    }
    if (S_ISLNK(st->st_mode)) {
        // The link text is copied as it stands, so a relative link is resolved from its new place.
        char *target = xmalloc_readlink(source);
        if (!target) {
            ap_perror_msg("can't read link '%s'", source);
            return -1;
        }
        if (symlink(target, dest) < 0) {
            ap_perror_msg("can't create %slink '%s' to '%s'", "sym", dest, target);
            ap_free(target);
            return -1;
        }
        ap_free(target);
        // lchown acts on the link itself. Returning 0 instead of 1 keeps copy_finish away, whose
        // chmod would follow the new link and change its target.
        if ((flags & FILEUTILS_PRESERVE_STATUS) && lchown(dest, st->st_uid, st->st_gid) < 0)
            ap_perror_msg("can't preserve %s of '%s'", "ownership", dest);
        if (flags & FILEUTILS_VERBOSE) qvprintf("'%s' -> '%s'\n", source, dest);
        return 0;
    }
    if (S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode) || S_ISFIFO(st->st_mode) || S_ISSOCK(st->st_mode)) {
        // The full st_mode carries the node type along with the permissions, and the umask still
        // trims the latter. The return of 1 lets copy_finish restore them when preservation is
        // asked for.
        if (mknod(dest, st->st_mode, st->st_rdev) < 0) {
            ap_perror_msg("can't create '%s'", dest);
            return -1;
        }
        return 1;
    }
    ap_error_msg("unrecognized file '%s' with mode %x", source, (unsigned)st->st_mode);
    return -1;
}

// A source directory into dest (made when missing), entry by entry: 0, -1 when an
// entry failed, -2 when nothing was copied.
// Source directories being copied, innermost first: following links can lead back
// into one of them. COPY_INNER marks the calls made for a directory's entries; a call
// without it starts a new copy (so nothing stale survives an applet that died).
#define COPY_INNER (1 << 30)
// Like walk_dir, these records sit in the stack frames of the running copy_dir calls.
struct copy_anc {
    dev_t dev;
    ino_t ino;
    const copy_anc *up;
};
static const copy_anc *g_copy_up;

static int copy_dir(const char *source, const char *dest, int flags, const struct stat *st,
                    int dest_exists, const struct stat *dst_st) {
    if (!(flags & FILEUTILS_RECUR)) {
        ap_error_msg("omitting directory '%s'", source);
        // With -2, copy_file returns -1 without copy_finish, so dest gets neither preserved status
        // nor a verbose line.
        return -2;
    }
    int cycle = 0;
    for (const copy_anc *a = g_copy_up; a; a = a->up)
        if (a->dev == st->st_dev && a->ino == st->st_ino) cycle = 1;
    // The table also holds the destination directories recorded below. Copying a to a/b makes and
    // records a/b; when the listing of a then yields b, it is found here and left out instead of
    // being copied into itself without end.
    if (cycle || is_in_ino_dev_hashtable(st)) {
        ap_error_msg("recursion detected, omitting directory '%s'", source);
        return -2;
    }
    struct stat made;
    int created = 0;
    if (dest_exists) {
        // dst_st comes from lstat, so a symbolic link to a directory is refused as a target too.
        if (!S_ISDIR(dst_st->st_mode)) {
            ap_error_msg("target '%s' is not a directory", dest);
            return -2;
        }
        made = *dst_st;
    } else {
        mode_t mode = st->st_mode & 07777;
        if (!(flags & FILEUTILS_PRESERVE_STATUS)) mode &= ~current_umask();
        // The owner's bits are added so that the directory can be filled. A source of 0555 under
        // umask 022 is made as 0755 and set back to 0555 after its entries are copied.
        if (mkdir(dest, mode | S_IRWXU) < 0) {
            ap_perror_msg("can't create directory '%s'", dest);
            return -2;
        }
        created = 1;
        if (lstat(dest, &made) < 0) {
            ap_perror_msg("can't stat '%s'", dest);
            return -2;
        }
    }
    // This has to come before the source is listed, or the new directory could turn up as an entry
    // without being recognised.
    add_to_ino_dev_hashtable(&made, nullptr);
    int status = 0;
    os_dir *dir = os_opendir(source);
    if (!dir) {
        ap_perror_msg("can't open '%s'", source);
        // This is -1 and not -2: dest exists by now, so its mode and status are still applied.
        status = -1;
    } else {
        copy_anc self = {st->st_dev, st->st_ino, g_copy_up};
        g_copy_up = &self;
        os_dirent *ent;
        while ((ent = os_readdir(dir)) != nullptr) {
            char *from = concat_subpath_file(source, ent->name);
            if (!from) continue;
            char *to = concat_path_file(dest, ent->name);
            // The L0 flag is cleared so that links below the start are copied as links, unless
            // FILEUTILS_DEREFERENCE is set. COPY_INNER keeps copy_file from resetting the chain of
            // source directories.
            if (copy_file(from, to, (flags & ~FILEUTILS_DEREFERENCE_L0) | COPY_INNER) < 0) status = -1;
            ap_free(from);
            ap_free(to);
        }
        // The chain must be unwound before returning, or the next entry copied by the parent would
        // follow a pointer into a dead stack frame.
        g_copy_up = self.up;
        os_closedir(dir);
    }
    // A directory that was already there keeps its mode. With preservation, copy_finish sets the
    // mode instead.
    if (created && !(flags & FILEUTILS_PRESERVE_STATUS)) {
        if (chmod(dest, (st->st_mode & 07777) & ~current_umask()) < 0) {
            ap_perror_msg("can't preserve %s of '%s'", "permissions", dest);
            status = -1;
        }
    }
    return status;
}

// Step after a copy that made a node: preservation and the verbose line.
static int copy_finish(const char *source, const char *dest, int flags, const struct stat *st, int status) {
    // For a directory this runs even when some entries failed, and that status is passed through
    // unchanged.
    if (flags & FILEUTILS_PRESERVE_STATUS) preserve_status(dest, st);
    if (flags & FILEUTILS_VERBOSE) qvprintf("'%s' -> '%s'\n", source, dest);
    return status;
}

// Hard-link keeping: a further name of an inode copied before becomes a link to the
// first copy. 1 when dest was handled that way (status in *rc), else 0 (recorded).
static int keep_hard_link(const char *dest, int flags, const struct stat *st, int *rc) {
    // An inode with a single name cannot turn up under a second one, so it stays out of the table.
    if (st->st_nlink < 2) return 0;
    const char *first = is_in_ino_dev_hashtable(st);
    if (!first) {
        add_to_ino_dev_hashtable(st, dest);
        return 0;
    }
    *rc = 0;
    // If a and b name one inode, a is copied to d/a and recorded, and b becomes a link to d/a. The
    // link shares the inode of the first copy, so the caller does no preservation for it.
    if (link(first, dest) == 0) return 1;
    int r = ask_and_unlink(dest, flags);
    if (r <= 0) {
        *rc = r;
        return 1;
    }
    if (link(first, dest) == 0) return 1;
    ap_perror_msg("can't create link '%s'", dest);
    *rc = -1;
    return 1;
}

int copy_file(const char *source, const char *dest, int flags) {
    if (!(flags & COPY_INNER)) g_copy_up = nullptr;
    struct stat st, dst_st;
    int deref = flags & (FILEUTILS_DEREFERENCE | FILEUTILS_DEREFERENCE_L0);
    int link_mode = flags & (FILEUTILS_MAKE_HARDLINK | FILEUTILS_MAKE_SOFTLINK);
    int soft = (flags & FILEUTILS_MAKE_SOFTLINK) != 0;
    if ((deref ? stat(source, &st) : lstat(source, &st)) < 0) {
        // A link can be asked for although the source has no status, such as a symbolic link to a
        // path that does not exist yet.
        if (link_mode) return make_link(source, dest, flags, soft);
        ap_perror_msg("can't stat '%s'", source);
        return -1;
    }
    int dest_exists = 1;
    // lstat makes a dangling link at dest count as existing.
    if (lstat(dest, &dst_st) < 0) {
        if (errno != ENOENT) {
            ap_perror_msg("can't stat '%s'", dest);
            return -1;
        }
        dest_exists = 0;
    }
    if (dest_exists) {
        // This check must come before any step that unlinks dest, which could otherwise remove the
        // source. Two hard links to one inode also count as the same file.
        if (dst_st.st_dev == st.st_dev && dst_st.st_ino == st.st_ino) {
            ap_error_msg("'%s' and '%s' are the same file", source, dest);
            return -1;
        }
        // This stands before the directory branch, so an existing destination directory is not
        // merged into either.
        if (flags & FILEUTILS_NO_OVERWRITE) return 0;
    }
    if (S_ISDIR(st.st_mode)) {
        int status = copy_dir(source, dest, flags, &st, dest_exists, &dst_st);
        if (status == -2) return -1;
        return copy_finish(source, dest, flags, &st, status);
    }
    if (dest_exists) {
        // Equal times count as up to date: with both at 100 s and 5 ns the copy is skipped, and
        // with the source at 6 ns it goes ahead.
        if ((flags & FILEUTILS_UPDATE) &&
            (dst_st.st_mtim.tv_sec > st.st_mtim.tv_sec ||
             (dst_st.st_mtim.tv_sec == st.st_mtim.tv_sec && dst_st.st_mtim.tv_nsec >= st.st_mtim.tv_nsec)))
            return 0;
        if (flags & FILEUTILS_RMDEST) {
            int r = ask_and_unlink(dest, flags);
            if (r <= 0) return r;
            // dest is gone now, so copy_special must not ask about it and unlink it again.
            dest_exists = 0;
        }
    }
    // Directories have branched off above. A recursive copy in link mode therefore makes real
    // directories and fills them with links.
    if (link_mode) return make_link(source, dest, flags, soft);
    int special = 0, content_only = 0;
    // With FILEUTILS_RECUR a FIFO or device is made anew as a node; without it, its bytes are read
    // into a regular file. A link that is not dereferenced is re-created either way. content_only
    // marks dereferenced sources, which skip the hard-link table.
    if (flags & FILEUTILS_RECUR) {
        if (!S_ISREG(st.st_mode))
            special = 1;
        else if (deref)
            content_only = 1;
    } else if (deref) {
        content_only = 1;
    } else if (S_ISLNK(st.st_mode)) {
        special = 1;
    }
    if (special) {
        int r = copy_special(source, dest, flags, &st, dest_exists);
        if (r <= 0) return r;
        return copy_finish(source, dest, flags, &st, 0);
    }
    int rc;
    if (!content_only && keep_hard_link(dest, flags, &st, &rc)) return rc;
    int status = copy_content(source, dest, flags, &st);
    // Content read from a FIFO or device gets no preserved status and no verbose line.
    if (status < 0 || !S_ISREG(st.st_mode)) return status;
    return copy_finish(source, dest, flags, &st, status);
}

/* ---- make directory ---- */

int ap_make_directory(const char *path, long mode, unsigned flags) {
    // These two exist already; they succeed without a mode change, even when a mode is given.
    if (strcmp(path, ".") == 0 || strcmp(path, "/") == 0) return 0;
    char *buf = xstrdup(path);
    mode_t org_mask = umask(0);
    umask(org_mask);
    int rc = 0;
    char *s = buf;
    for (;;) {
        char saved = '\0';
        int last = 1;
        // Each round ends the buffer after one more component. For "a//b/" the first round makes
        // "a" and the second "a//b"; just slashes follow that, so it is the last and no empty
        // component is tried.
        if (flags & MKDIR_PARENTS) {
            while (*s == '/') s++;
            while (*s && *s != '/') s++;
            saved = *s;
            *s = '\0';
            const char *rest = s + (saved ? 1 : 0);
            while (*rest == '/') rest++;
            last = *rest == '\0';
            // Parents stay writable and searchable for the owner.
            umask(last ? org_mask : (org_mask & ~(mode_t)(S_IWUSR | S_IXUSR)));
        }
        // Under a umask of 0377 a parent gets 0700, so the next level can be made inside it, while
        // the last directory gets 0400.
        if (mkdir(buf, 0777) < 0) {
            int eno = errno;
            struct stat st;
            // stat follows links, so a link to a directory serves as a parent. It can also change
            // errno, hence the saved copy for the message. An existing directory is accepted as it
            // is, without a mode change.
            if (!((flags & MKDIR_PARENTS) && (eno == EEXIST || eno == EISDIR) && stat(buf, &st) == 0 &&
                  S_ISDIR(st.st_mode))) {
                errno = eno;
                ap_perror_msg("can't %s directory '%s'", "create", buf);
                rc = -1;
                break;
            }
        } else {
            if (flags & MKDIR_VERBOSE) qvprintf("created directory: '%s'\n", buf);
            // chmod is not subject to the umask, so a given mode is set exactly. MKDIR_QUIET_MODE
            // silences the message, but the result is still -1.
            if (last && mode != -1 && chmod(buf, (mode_t)mode) < 0) {
                if (!(flags & MKDIR_QUIET_MODE))
                    ap_perror_msg("can't %s directory '%s'", "set permissions of", buf);
                rc = -1;
            }
        }
        if (last) break;
        *s = saved;
    }
    // The loop's exits all lead here, the failing one too, so a loosened mask does not stay on the
    // process.
    umask(org_mask);
    ap_free(buf);
    return rc;
}
