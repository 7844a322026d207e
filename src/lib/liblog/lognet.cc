// Syslog client. The socket layer is not there yet: opening fails and the part stays
// closed, so writes send nothing.
#include "liblog/lognet.h"

int log_net_open(log_net *, const char *) { return -1; }

int syslog_write(log_net *part, int, const char *, const char *, int) {
    if (!part || part->state == 0) return 0;
    return -1;
}

int log_net_connect(log_net *) { return -1; }

int log_net_close(log_net *part) {
    part->state = 0;
    part->sock = 0;
    return 0;
}

const char *log_net_get_url(log_net *part) { return part->url; }

int syslog_open(const char *, const char *, int) { return -1; }

int syslog_send(log2_ctx *, int, const char *, const char *, const char *) { return -1; }

int syslog_name_2_code(const char *, const code_name *) { return -1; }

const char *syslog_level_name(int) { return nullptr; }
