// Placeholder status codes (replaced by the real table).
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "libpal/comm/verr.h"

const char *verr2str(int) { return "Invalid error code"; }
void verr_set(verr_info *errp, const char *file, int line, const char *func, int code,
              const char *fmt, ...) {
    if (!errp) return;
    errp->file = file; errp->line = line; errp->func = func; errp->code = code; errp->msg[0] = 0;
    if (fmt) { va_list ap; va_start(ap, fmt); vsnprintf(errp->msg, sizeof errp->msg, fmt, ap); va_end(ap); }
}
const char *os_errno_str(int eno) { return strerror(eno); }
const char *os_last_errno_str(void) { return strerror(errno); }
