// cp: copies files and trees with the copy engine.
#include "applets/coreutils/coreutils.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "applets/applib/libap.h"

// Option bits in the order of the option string; the low ones are the engine's flags.
enum {
    CP_P = 1, CP_D = 2, CP_R = 4, CP_F = 8, CP_I = 16, CP_N = 32, CP_L = 64, CP_S = 128,
    CP_LL = 256, CP_H = 512, CP_A = 1024, CP_RR = 2048, CP_PP = 4096, CP_V = 8192, CP_U = 16384,
    CP_T = 32768, CP_TT = 65536, CP_RMDEST = 131072, CP_PARENTS = 262144,
};

static const char cp_longopts[] =
    "archive\0" "\0" "a"
    "force\0" "\0" "f"
    "interactive\0" "\0" "i"
    "no-clobber\0" "\0" "n"
    "link\0" "\0" "l"
    "dereference\0" "\0" "L"
    "no-dereference\0" "\0" "P"
    "recursive\0" "\0" "R"
    "symbolic-link\0" "\0" "s"
    "no-target-directory\0" "\0" "T"
    "target-directory\0" "\1" "t"
    "verbose\0" "\0" "v"
    "update\0" "\0" "u"
    "remove-destination\0" "\0" "\xfe"
    "parents\0" "\0" "\xff";

static int cp_one(const char *src, const char *dst, int flags) { return copy_file(src, dst, flags) < 0 ? 1 : 0; }

// Directory part of path (a pool block); "." when it has none.
static char *dir_part(const char *path) {
    char *d = xstrdup(path);
    char *slash = strrchr(d, '/');
    if (!slash) {
        ap_free(d);
        return xstrdup(".");
    }
    while (slash > d && slash[-1] == '/') slash--;
    if (slash == d) slash++;  // the root
    *slash = '\0';
    return d;
}

static int cp_run(char **argv);

// The inode table starts and ends every run empty, so that runs in one process never
// share hard links or see a false loop.
int cp_main(int argc, char **argv) {
    (void)argc;
    reset_ino_dev_hashtable();
    int status = cp_run(argv);
    reset_ino_dev_hashtable();
    return status;
}

static int cp_run(char **argv) {
    const char *target_dir = nullptr;
    uint32_t opt = ap_getopt_long(argv, "^pdRfinlsLHarPvuTt:\0-1:l--s:s--l:Pd:rRd:Rd:apdR:i-n:n-i",
                                  cp_longopts, &target_dir);
    // -a is -p -d -R; -r is -R; -R and -P imply -d.
    if (opt & CP_A) opt |= CP_P | CP_D | CP_R;
    if (opt & CP_RR) opt |= CP_R;
    if (opt & (CP_R | CP_PP)) opt |= CP_D;
    // Links are followed unless -d (directly or implied); -L follows them in any case.
    opt ^= FILEUTILS_DEREFERENCE;
    if (opt & CP_LL) opt |= FILEUTILS_DEREFERENCE;
    int flags = (int)opt;
    argv += ap_optctx.optind;
    int n = (int)string_array_len(argv);
    const char *last;
    if (!(opt & CP_TT)) {
        if (n < 2) ap_show_usage();
        last = argv[--n];
        argv[n] = nullptr;
        if (n == 1) {
            struct stat st;
            int deref = flags & (FILEUTILS_DEREFERENCE | FILEUTILS_DEREFERENCE_L0);
            int src_dir = 0, dst_dir = 0, dst_exists = 0;
            if ((deref ? stat(argv[0], &st) : lstat(argv[0], &st)) == 0) {
                src_dir = S_ISDIR(st.st_mode);
            } else if (errno != ENOENT) {
                ap_perror_msg("can't stat '%s'", argv[0]);
                return 1;
            }
            if (stat(last, &st) == 0) {
                dst_exists = 1;
                dst_dir = S_ISDIR(st.st_mode);
            } else if (errno != ENOENT) {
                ap_perror_msg("can't stat '%s'", last);
                return 1;
            }
            if ((opt & CP_T) && !src_dir && dst_dir) ap_error_msg_and_die("'%s' is a directory", last);
            if (opt & CP_PARENTS) {
                if (!dst_dir) ap_simple_error_msg_and_die("with --parents, the destination must be a directory");
                flags |= FILEUTILS_FORCE;
            }
            if ((!src_dir && !dst_dir) || ((opt & CP_R) && src_dir && !dst_exists) || (opt & CP_T))
                return cp_one(argv[0], last, flags);
        } else if (opt & CP_T) {
            ap_show_usage();
        }
    } else {
        last = target_dir;
    }
    int status = 0;
    for (; *argv; argv++) {
        char *dst;
        if (opt & CP_PARENTS) {
            dst = concat_path_file(last, *argv);
            char *parent = dir_part(dst);
            int rc = ap_make_directory(parent, -1, MKDIR_PARENTS);
            ap_free(parent);
            if (rc < 0) {
                ap_free(dst);
                return 1;
            }
        } else {
            char *copy = xstrdup(*argv);
            dst = concat_path_file(last, ap_get_last_path_component_strip(copy));
            ap_free(copy);
        }
        if (cp_one(*argv, dst, flags)) status = 1;
        ap_free(dst);
    }
    return status;
}
