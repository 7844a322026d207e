// The du applet: sums st_blocks (or bytes with -b) down each tree.
#include "applets/coreutils/du.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "applets/applib/libap.h"
#include "libpal/os/os_fs.h"
#include "libpal/vfile/qvfile.h"

// Walks each operand's tree depth first and prints the space used, children before the directory
// that holds them. du_main turns the options into a display unit, a print depth and a
// link-following depth, then calls du_sum per operand. du_sum examines an entry, skips what was
// already counted, recurses into directories and returns the sum to its caller. The current depth
// and the inode table are shared by the whole walk, so both are reset before it starts.
enum {
    OPT_a = 1 << 0, OPT_H = 1 << 1, OPT_k = 1 << 2, OPT_L = 1 << 3, OPT_s = 1 << 4, OPT_x = 1 << 5,
    OPT_d = 1 << 6, OPT_l = 1 << 7, OPT_c = 1 << 8, OPT_b = 1 << 9, OPT_h = 1 << 10, OPT_m = 1 << 11,
};

// A directory being summed: its identity, and the one above (cycles through links).
struct du_dir {
    dev_t dev;
    ino_t ino;
    const du_dir *up;
};

struct du_globals {
    uint32_t opt;
    unsigned long long disp_unit;
    int max_print_depth;
    int slink_depth;  // links are followed at depths below this
    int depth;
    dev_t dir_dev;
    uint8_t status;
};
static_assert(sizeof(du_globals) <= AP_GLOBALS_SIZE, "du state fits the applet block");
#define G (*(du_globals *)ap_globals)

static void print_size(unsigned long long size, const char *path) {
    // With -b the sum is already in bytes, otherwise in 512-byte blocks: 8 blocks are 4096 bytes,
    // shown as 4 when the unit is 1024.
    const char *text = make_human_readable_str(size, (G.opt & OPT_b) ? 1 : 512, (unsigned long)G.disp_unit);
    qvfprintf(qv_stdout, "%s\t%s\n", text, path);
}

// The sum of an entry and everything below it. The entry is name inside the open
// directory dirfd (-1: path itself); path is built from parent and name when needed.
static unsigned long long du_sum(int dirfd, const char *parent, const char *name, const du_dir *up) {
    struct stat st;
    char *own = nullptr;
    const char *path = name;
    if (dirfd >= 0) {
        if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            path = own = concat_path_file(parent, name);
            ap_perror_msg("%s", path);
            G.status = 1;
            ap_free(own);
            return 0;
        }
    } else if (lstat(path, &st) != 0) {
        ap_perror_msg("%s", path);
        G.status = 1;
        return 0;
    }
    if (G.opt & OPT_x) {
        // Each operand fixes its own device at depth 0; entries below it on another device add
        // nothing.
        if (G.depth == 0) G.dir_dev = st.st_dev;
        else if (st.st_dev != G.dir_dev) return 0;
    }
    // slink_depth is 0 by default, so no link is followed. With -H it is 1: an operand passes (0 <
    // 1), its children do not (1 < 1).
    if (S_ISLNK(st.st_mode) && G.depth < G.slink_depth) {
        if ((dirfd >= 0 ? fstatat(dirfd, name, &st, 0) : stat(path, &st)) != 0) {
            path = own = dirfd >= 0 ? concat_path_file(parent, name) : nullptr;
            ap_perror_msg("%s", path ? path : name);
            G.status = 1;
            ap_free(own);
            return 0;
        }
    }
    unsigned long long sum = (G.opt & OPT_b) ? (unsigned long long)st.st_size : (unsigned long long)st.st_blocks;
    if (!(G.opt & OPT_l) && st.st_nlink > 1) {
        // A further name of a counted inode adds 0 and prints no line. Directories with several
        // links enter the table too.
        if (is_in_ino_dev_hashtable(&st)) return 0;
        add_to_ino_dev_hashtable(&st, nullptr);
    }
    int is_dir = S_ISDIR(st.st_mode);
    if (!is_dir && !(G.opt & OPT_a) && G.depth != 0) return sum;
    // The depth test before print_size would drop this entry anyway; returning here saves building
    // its path.
    if (!is_dir && G.depth > G.max_print_depth) return sum;
    if (dirfd >= 0) path = own = concat_path_file(parent, name);
    if (is_dir) {
        // Still needed beside the inode table, which -l and a link count of 1 bypass.
        for (const du_dir *d = up; d; d = d->up) {
            if (d->dev == st.st_dev && d->ino == st.st_ino) {
                ap_error_msg("recursive directory loop: '%s'", path);
                G.status = 1;
                ap_free(own);
                return 0;
            }
        }
        du_dir self = {st.st_dev, st.st_ino, up};
        os_dir *dir = os_opendir_imp(path, nullptr, OS_DIR_NAMES_ONLY);
        if (!dir) {
            ap_perror_msg("can't open '%s'", path);
            G.status = 1;
            ap_free(own);
            return sum;
        }
        // The :: reaches the library function past the parameter of the same name. The descriptor
        // belongs to dir, so dir stays open until the children are done.
        int fd = ::dirfd((DIR *)dir->dirp);
        os_dirent *e;
        while ((e = os_readdir(dir)) != nullptr) {
            const char *n = e->name;
            if (n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2]))) continue;
            G.depth++;
            sum += du_sum(fd, path, n, &self);
            G.depth--;
        }
        os_closedir(dir);
    }
    // The depth limits printing, not summing: with -d 1 an entry at depth 2 is still added to its
    // parents.
    if (G.depth <= G.max_print_depth) print_size(sum, path);
    ap_free(own);
    return sum;
}

int du_main(int argc, char **argv) {
    (void)argc;
    ap_globals_clear();
    reset_ino_dev_hashtable();
    G.disp_unit = getenv("POSIXLY_CORRECT") ? 512 : 1024;
    G.max_print_depth = INT_MAX;
    int depth = 0;
    G.opt = ap_getopt(argv, "^aHkLsxd:+lcbhm\0h-km:k-hm:m-hk:H-L:L-H:s-d:d-s", &depth);
    if (G.opt & OPT_b) G.disp_unit = 1;
    if (G.opt & OPT_h) G.disp_unit = 0;
    if (G.opt & OPT_m) G.disp_unit = 1048576;
    if (G.opt & OPT_k) G.disp_unit = 1024;
    if (G.opt & OPT_s) G.max_print_depth = 0;
    if (G.opt & OPT_d) G.max_print_depth = depth;
    if (G.opt & OPT_H) G.slink_depth = 1;
    if (G.opt & OPT_L) G.slink_depth = INT_MAX;

    char **ops = argv + ap_optctx.optind;
    static char dot[] = ".";
    static char *dot_list[] = {dot, nullptr};
    if (!*ops) ops = dot_list;
    unsigned long long total = 0;
    for (; *ops; ops++) {
        G.depth = 0;
        // The inode table is kept between operands, so without -l a file linked under two of them
        // enters the total once.
        total += du_sum(-1, nullptr, *ops, nullptr);
    }
    reset_ino_dev_hashtable();
    if (G.opt & OPT_c) print_size(total, "total");
    ap_exit(G.status);
}
