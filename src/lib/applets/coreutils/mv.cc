// mv: renames files; across file systems it copies, then removes the source.
#include "applets/coreutils/coreutils.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "applets/applib/libap.h"
#include "libpal/vfile/qvfile.h"

// Moves each source with rename(), falling back to copy and remove when rename() fails with EXDEV.
// mv_main decides whether the destination is a directory to move into or the new name itself, and
// calls mv_one for each source. mv_one settles -n and the overwrite question before it changes
// anything, and leaves the copying to mv_across. Both return 0 or 1, and with several sources one
// failure does not stop the rest.
enum { MV_F = 1, MV_I = 2, MV_N = 4, MV_T = 8, MV_TT = 16, MV_V = 32 };

static const char mv_longopts[] =
    "interactive\0" "\0" "i"
    "force\0" "\0" "f"
    "no-clobber\0" "\0" "n"
    "no-target-directory\0" "\0" "T"
    "target-directory\0" "\1" "t"
    "verbose\0" "\0" "v";

// The move of another file system: copy the whole source first, remove it only after
// the copy is complete.
static int mv_across(const char *src, const char *dst) {
    struct stat sst, dst_st;
    if (lstat(src, &sst) < 0) {
        ap_perror_msg("can't rename '%s'", src);
        return 1;
    }
    if (lstat(dst, &dst_st) == 0) {
        int ddir = S_ISDIR(dst_st.st_mode), sdir = S_ISDIR(sst.st_mode);
        // These are the rules rename() applies itself: a directory replaces just a directory, and
        // rmdir fails unless that one is empty.
        if (ddir != sdir) {
            ap_error_msg("can't overwrite %sdirectory with %sdirectory", ddir ? "" : "non-", sdir ? "" : "non-");
            return 1;
        }
        if ((ddir ? rmdir(dst) : unlink(dst)) < 0) {
            ap_perror_msg("can't remove '%s'", dst);
            return 1;
        }
    }
    // Cleared on both sides of the copy, so one operand's inodes do not carry over to the next.
    reset_ino_dev_hashtable();
    int rc = copy_file(src, dst, FILEUTILS_PRESERVE_STATUS | FILEUTILS_RECUR);
    reset_ino_dev_hashtable();
    if (rc < 0) {
        ap_error_msg("'%s' not removed: the copy to '%s' is incomplete", src, dst);
        return 1;
    }
    return remove_file(src, FILEUTILS_RECUR | FILEUTILS_FORCE) < 0 ? 1 : 0;
}

static int mv_one(const char *src, const char *dst, uint32_t opt) {
    struct stat st;
    // lstat makes a dangling link count as an existing destination.
    if (lstat(dst, &st) == 0) {
        if (opt & MV_N) return 0;
        // Without -i the question comes up just for an unwritable destination with a terminal on
        // standard input; -f suppresses it in both cases.
        if (!(opt & MV_F) && ((opt & MV_I) || (access(dst, W_OK) < 0 && isatty(0)))) {
            if (qvfprintf(qv_stderr, "%s: overwrite '%s'? ", ap_applet_name, dst) < 0) return 1;
            if (!ap_ask_y_confirmation()) return 0;
        }
    }
    int status = 0;
    if (rename(src, dst) < 0) {
        if (errno == EXDEV)
            status = mv_across(src, dst);
        else {
            ap_perror_msg("can't rename '%s'", src);
            status = 1;
        }
    }
    if (opt & MV_V) qvprintf("'%s' -> '%s'\n", src, dst);
    return status;
}

int mv_main(int argc, char **argv) {
    (void)argc;
    const char *target_dir = nullptr;
    uint32_t opt = ap_getopt_long(argv, "^finTt:v\0-1:f-in:i-fn:n-fi:t--T:T--t", mv_longopts, &target_dir);
    argv += ap_optctx.optind;
    int n = (int)string_array_len(argv);
    const char *last;
    if (!(opt & MV_TT)) {
        if (n < 2) ap_show_usage();
        last = argv[--n];
        // n now counts the sources alone, and the null ends the loop below before the destination.
        argv[n] = nullptr;
        if (n == 1) {
            struct stat st;
            int dst_dir = stat(last, &st) == 0 && S_ISDIR(st.st_mode);
            if (!dst_dir) return mv_one(argv[0], last, opt);
            if (opt & MV_T) {
                // With -T an existing directory is itself the name to replace, so the source must
                // be a directory too.
                if (!is_directory(argv[0], 0)) ap_error_msg_and_die("'%s' is a directory", last);
                return mv_one(argv[0], last, opt);
            }
        } else if (opt & MV_T) {
            ap_show_usage();
        }
    } else {
        last = target_dir;
    }
    int status = 0;
    for (; *argv; argv++) {
        char *copy = xstrdup(*argv);
        char *dst = concat_path_file(last, ap_get_last_path_component_strip(copy));
        ap_free(copy);
        if (mv_one(*argv, dst, opt)) status = 1;
        ap_free(dst);
    }
    return status;
}
