// rmdir: removes empty directories, with -p their parents as well.
#include "applets/coreutils/coreutils.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "applets/applib/libap.h"
#include "libpal/vfile/qvfile.h"

enum { RMDIR_P = 1, RMDIR_V = 2, RMDIR_IGNORE = 4 };

static const char rmdir_longopts[] =
    "parents\0" "\0" "p"
    "ignore-fail-on-non-empty\0" "\0" "\xff"
    "verbose\0" "\0" "v";

// Cuts path to its parent in place; 0 when the parent is "." or "/" (the chain ends).
static int to_parent(char *path) {
    size_t n = strlen(path);
    while (n > 1 && path[n - 1] == '/') n--;
    while (n > 0 && path[n - 1] != '/') n--;
    if (n == 0) return 0;  // no directory part: "."
    while (n > 1 && path[n - 1] == '/') n--;
    path[n] = '\0';
    return !(n == 1 && path[0] == '/') && strcmp(path, ".") != 0;
}

int rmdir_main(int argc, char **argv) {
    (void)argc;
    uint32_t opt = ap_getopt_long(argv, "pv", rmdir_longopts);
    argv += ap_optctx.optind;
    if (!*argv) ap_show_usage();
    int status = 0;
    for (; *argv; argv++) {
        char *path = xstrdup(*argv);
        for (;;) {
            if (opt & RMDIR_V) qvprintf("rmdir: removing directory, '%s'\n", path);
            if (rmdir(path) < 0) {
                if ((errno == ENOTEMPTY || errno == EEXIST) && (opt & RMDIR_IGNORE)) break;
                ap_perror_msg("'%s'", path);
                status = 1;
                break;  // the chain stops at the first failure
            }
            if (!(opt & RMDIR_P) || !to_parent(path)) break;
        }
        ap_free(path);
    }
    return status;
}
