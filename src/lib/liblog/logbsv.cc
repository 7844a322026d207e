// UDP target of binary log records. The packet and socket layers are not there yet:
// opening fails, nothing is ever sent.
#include "liblog/logbsv.h"

void log_bsv_init(log_bsv *part) { part->port = LOG_BSV_DEF_PORT; }

int log_bsv_udp_open(log_bsv *, const char *) { return -1; }

void log_bsv_udp_send(int, const void *, int, void *) {}

int log_bsv_close(log_bsv *part) {
    part->url[0] = 0;
    return 0;
}

const char *log_bsv_get_url(log_bsv *part) { return part->url; }
