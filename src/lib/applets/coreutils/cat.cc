// cat: copies each file (standard input for none or "-") to descriptor 1.
#include "applets/coreutils/coreutils.h"

#include "applets/applib/libap.h"

int cat_main(int argc, char **argv) {
    (void)argc;
    ap_getopt(argv, "u");  // -u is accepted: output is never held back per file
    return ap_cat(argv + ap_optctx.optind);
}
