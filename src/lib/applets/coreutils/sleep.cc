// sleep: pauses for N seconds, or for ever for "inf".
#include "applets/coreutils/coreutils.h"

#include <strings.h>

#include "applets/applib/libap.h"
#include "libpal/comm/os_clock.h"

int sleep_main(int argc, char **argv) {
    (void)argc;
    argv = skip_dashdash(argv);
    if (!argv[0]) ap_show_usage();
    if (strncasecmp(argv[0], "inf", 3) == 0) {
        for (;;) os_sleep(2147483647);
    }
    // Milliseconds in 64 bits: the largest count cannot wrap.
    os_sleep((int64_t)xatou(argv[0]));
    return 0;
}
