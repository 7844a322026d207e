// Binary log records. Records, channels and readers are not there yet: the tap makes
// no record and the registry is always empty.
#include "libbsv/bsv_log.h"

void bsv_write_log(int, const char *, const char *, int, const char *, const char *) {}

void bsv_reg_exit(void) {}
