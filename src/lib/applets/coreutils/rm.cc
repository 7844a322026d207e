// rm: removes files and, with -r, trees.
#include "applets/coreutils/coreutils.h"

#include <string.h>

#include "applets/applib/libap.h"

// Turns the option bits into flags for remove_file and calls it for each operand in turn, the exit
// status becoming 1 once an operand fails.
enum { RM_F = 1, RM_I = 2, RM_R = 4, RM_RR = 8, RM_V = 16 };

int rm_main(int argc, char **argv) {
    (void)argc;
    uint32_t opt = ap_getopt(argv, "^fiRrv\0f-i:i-f");
    int flags = 0;
    if (opt & RM_F) flags |= FILEUTILS_FORCE;
    if (opt & RM_I) flags |= FILEUTILS_INTERACTIVE;
    if (opt & (RM_R | RM_RR)) flags |= FILEUTILS_RECUR;
    if (opt & RM_V) flags |= FILEUTILS_VERBOSE;
    argv += ap_optctx.optind;
    if (!*argv) {
        if (opt & RM_F) return 0;
        ap_show_usage();
    }
    int status = 0;
    for (; *argv; argv++) {
        // Only the last component is tested, so "a/.." is refused just as ".." is, and the
        // remaining operands are still handled.
        const char *base = ap_get_last_path_component_strip(*argv);
        if (strcmp(base, ".") == 0 || strcmp(base, "..") == 0) {
            ap_simple_error_msg("can't remove '.' or '..'");
            status = 1;
            continue;
        }
        if (remove_file(*argv, flags) < 0) status = 1;
    }
    return status;
}
