// ln and link: hard and symbolic links.
#include "applets/coreutils/coreutils.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "applets/applib/libap.h"
#include "libpal/vfile/qvfile.h"

// Creates links with symlink() or link(), one per target, after clearing the name as the options
// ask. ln_main works out the destination once, then takes the targets in turn, carrying on after a
// failed link and returning 1 at the end. link_main makes a single hard link or dies.
enum { LN_S = 1, LN_F = 2, LN_N = 4, LN_B = 8, LN_SUF = 16, LN_V = 32, LN_T = 64 };

int ln_main(int argc, char **argv) {
    (void)argc;
    const char *suffix = "~";
    uint32_t opt = ap_getopt(argv, "^sfnbS:vT\0-1", &suffix);
    argv += ap_optctx.optind;
    int n = (int)string_array_len(argv);
    if ((opt & LN_T) && n > 2) ap_simple_error_msg_and_die("-T accepts 2 args max");
    char *last;
    if (n == 1) {
        // The link goes into the current directory under the target's last component.
        char *copy = xstrdup(argv[0]);
        last = ap_get_last_path_component_strip(copy);
    } else {
        last = argv[n - 1];
        // Cutting the destination off the list makes the loop below stop after the last target.
        argv[n - 1] = nullptr;
    }
    int status = 0;
    for (; *argv; argv++) {
        const char *target = *argv;
        char *name = last;
        char *joined = nullptr;
        // With -n or -T a link to a directory counts as a name of its own, not as a place to link
        // into.
        if (is_directory(last, !(opt & (LN_N | LN_T)))) {
            if (opt & LN_T) ap_error_msg_and_die("'%s' is a directory", last);
            char *copy = xstrdup(target);
            joined = name = concat_path_file(last, ap_get_last_path_component_strip(copy));
            ap_free(copy);
        }
        struct stat st;
        // A hard link needs an existing target, but a dangling symbolic link passes because lstat
        // finds it. Targets of -s are not checked.
        if (!(opt & LN_S) && stat(target, &st) < 0 && (lstat(target, &st) < 0 || !S_ISLNK(st.st_mode))) {
            ap_simple_perror_msg(target);
            status = 1;
            ap_free(joined);
            continue;
        }
        if (opt & LN_B) {
            char *backup = xasprintf("%s%s", name, suffix);
            // ENOENT means there was nothing to back up.
            if (rename(name, backup) < 0 && errno != ENOENT) {
                ap_simple_perror_msg(name);
                status = 1;
                ap_free(backup);
                ap_free(joined);
                continue;
            }
            ap_free(backup);
        } else if (opt & LN_F) {
            // The result is ignored: if the name survives, the link call below fails and reports
            // it.
            unlink(name);
        }
        if (opt & LN_V) qvprintf("'%s' -> '%s'\n", name, target);
        if (((opt & LN_S) ? symlink(target, name) : link(target, name)) < 0) {
            ap_simple_perror_msg(name);
            status = 1;
        }
        ap_free(joined);
    }
    return status;
}

int link_main(int argc, char **argv) {
    (void)argc;
    ap_getopt(argv, "^\0=2");
    argv += ap_optctx.optind;
    if (link(argv[0], argv[1]) < 0)
        ap_perror_msg_and_die("can't create %slink '%s' to '%s'", "hard", argv[1], argv[0]);
    return 0;
}
