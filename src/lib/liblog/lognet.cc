// Syslog client: RFC 3164 messages "<value>Mmm dd hh:mm:ss host tag[pid]: line" over a
// connected UDP or TCP socket, each sent with its terminating NUL. The socket is made
// by the first line after an open; a failed send reconnects once and sends again.
#include "liblog/lognet.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "liblog/liblog.h"
#include "liblog/liblog_ctx.h"
#include "libpal/comm/verr.h"
#include "libpal/network/os_addr.h"
#include "libpal/network/os_socket.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_url.h"

// Formats log lines as syslog messages and keeps the socket they go out on. log_net_open stores
// the parsed target and sets state 1; syslog_write connects when it finds state 1, moves to 2, and
// from then on goes by the socket value. Connecting resolves the host and tries the allowed
// transports in turn. Nothing here locks the log_net fields, so calls on one part must not
// overlap; only the shared host name is guarded, by pthread_once.
#define TAG "tag"

#define SYSLOG_HOST_MAX 128
// Bytes of the line that go into a message. The head needs at most 133 bytes (5 for "<199>", 15
// stamp, 32 host, 64 tag, 11 pid, 6 separators), so head and line together stay well below
// SYSLOG_MSG_MAX.
#define SYSLOG_LINE_MAX 800
#define SYSLOG_FACILITY_USER 8
#define SYSLOG_SEND_RETRIES 64  // interrupted sends in a row before giving up

// Codes are already shifted left by three bits, so a priority of 0 to 7 can be OR-ed in: local0 is
// 16 * 8 = 128.
const code_name g_syslog_facility_names[] = {
    {32, "auth"},    {80, "authpriv"}, {72, "cron"},    {24, "daemon"},  {88, "ftp"},
    {0, "kern"},     {48, "lpr"},      {16, "mail"},    {192, "mark"},   {56, "news"},
    {32, "security"}, {40, "syslog"},  {8, "user"},     {64, "uucp"},    {128, "local0"},
    {136, "local1"}, {144, "local2"},  {152, "local3"}, {160, "local4"}, {168, "local5"},
    {176, "local6"}, {184, "local7"},  {-1, nullptr},
};

const code_name g_syslog_priority_names[] = {
    {1, "alert"}, {2, "crit"},   {7, "debug"},  {0, "emerg"},   {3, "err"},  {3, "error"},
    {6, "info"},  {16, "none"},  {5, "notice"}, {0, "panic"},   {4, "warn"}, {4, "warning"},
    {-1, nullptr},
};

// The local host name, taken once.
static char g_syslog_host[SYSLOG_HOST_MAX + 1];
static pthread_once_t g_syslog_host_once = PTHREAD_ONCE_INIT;

static void syslog_take_host(void) {
    char name[256];
    if (gethostname(name, sizeof name) != 0) name[0] = 0;
    // gethostname need not terminate a name it had to cut, so the last byte is forced to NUL.
    name[sizeof name - 1] = 0;
    if (!name[0] || !strcmp(name, "(none)")) str_safecopy(name, sizeof name, "unknown");
    str_safecopy(g_syslog_host, sizeof g_syslog_host, name);
}

static const char *syslog_host(void) {
    pthread_once(&g_syslog_host_once, syslog_take_host);
    return g_syslog_host;
}

const char *syslog_level_name(int level) {
    switch (level) {
    case 0: return "panic";
    case 1: return "alert";
    case 2: return "crit";
    case 3: return "error";
    case 4: return "warn";
    case 5: return "notice";
    case 6: return "info";
    case 7:
    case 8: return "debug";
    default: return nullptr;
    }
}

// A leading digit makes the whole name a number, which must also be a code in the table: with the
// facility table "128" gives 128, while "13" and "12x" give -1.
int syslog_name_2_code(const char *name, const code_name *table) {
    if (!name || !table) return -1;
    if (*name >= '0' && *name <= '9') {
        int value = 0;
        const char *p = name;
        for (; *p >= '0' && *p <= '9'; p++) {
            // At most nine digits are taken, so value cannot pass 999999999 and stays inside an
            // int.
            if (p - name >= 9) return -1;  // no table code is that long
            value = value * 10 + (*p - '0');
        }
        if (*p) return -1;
        for (const code_name *row = table; row->name; row++)
            if (row->code == value) return value;
        return -1;
    }
    for (const code_name *row = table; row->name; row++)
        if (!strcasecmp(row->name, name)) return row->code;
    return -1;
}

// The descriptor of a new socket, never 0 (0 means "none" in the part) and closed on exec.
static int syslog_own_fd(int fd) {
    // Descriptor 0 would read as no socket, so it is duplicated to the lowest free number from 1
    // up and the original is closed. If the duplication fails the result is -1, which syslog_try
    // treats as a failed connect.
    if (fd == 0) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        return moved;
    }
    int fl = fcntl(fd, F_GETFD);
    if (fl >= 0) fcntl(fd, F_SETFD, fl | FD_CLOEXEC);
    return fd;
}

// One attempt: resolve, make a blocking socket of the first address's family, connect.
// 1 with *out set, 0 when the connect failed, -1 when the name does not resolve.
static int syslog_try(const char *host, const char *service, int stream, int *out) {
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = stream ? SOCK_STREAM : SOCK_DGRAM;
    addrinfo *res = nullptr;
    int rc = getaddrinfo(host, service, &hints, &res);
    if (rc != 0 || !res) {
        log_stderr_printf("getaddrinfo: %s\n", rc ? gai_strerror(rc) : "no address");
        log_stderr_printf("failed to resolve name %s port %s\n", host, service);
        if (res) freeaddrinfo(res);
        return -1;
    }
    os_ipaddr addr;
    sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    // The address is copied out, bounded by the size of ss, because freeaddrinfo releases the
    // memory behind res right after.
    size_t len = res->ai_addrlen < sizeof ss ? res->ai_addrlen : sizeof ss;
    memcpy(&ss, res->ai_addr, len);
    freeaddrinfo(res);
    if (os_sockaddr_save(&addr, &ss) <= 0) return 0;
    int family = os_ipaddr_family(&addr);
    if (family != OS_IPADDR_FAMILY_IPV4 && family != OS_IPADDR_FAMILY_IPV6) return 0;

    os_socket sock = os_socket_init(stream ? OS_SOCKET_TYPE_TCP : OS_SOCKET_TYPE_UDP, family);
    if (!sock) return 0;
    if (!os_socket_ctrl(sock, OS_SOCKET_CTRL_SET_BLOCK, 1) || os_socket_connect(sock, &addr) != 1) {
        os_socket_exit(sock);
        return 0;
    }
    int fd = syslog_own_fd(OS_SOCKET_FD(sock));
    if (fd <= 0) return 0;
    *out = fd;
    return 1;
}

// Attempt 0 is UDP and attempt 1 is TCP, each skipped when kind lacks its bit. A failed connect
// moves on to the next transport, but a name that does not resolve ends the call at once.
int syslog_open(const char *host, const char *port, int kind) {
    log_dbg_printf("syslog_open [%s:%s]==>\n", host ? host : "", port ? port : "");
    syslog_host();
    if (!host) return -1;
    const char *service = port;
    for (int attempt = 0; attempt < 2; attempt++) {
        int stream = attempt == 1;
        if (!(kind & (stream ? LOG_NET_KIND_TCP : LOG_NET_KIND_UDP))) continue;
        service = port ? port : (stream ? "syslog-conn" : "syslog");
        int fd = -1;
        int rc = syslog_try(host, service, stream, &fd);
        if (rc < 0) return -1;
        if (rc > 0) return fd;
    }
    log_stderr_printf("failed to connect to %s port %s\n", host, service ? service : "");
    return -1;
}

// Looks a name of a "facility.priority" text up; the first len bytes of name.
static int syslog_lookup(const char *name, size_t len, const code_name *table, const char *what) {
    char buf[64];
    int code = -1;
    // The name may be a slice of a longer text, so it is copied to get its own terminator; 64
    // bytes or more do not fit and count as unknown.
    if (len < sizeof buf) {
        memcpy(buf, name, len);
        buf[len] = 0;
        code = syslog_name_2_code(buf, table);
    }
    if (code < 0) log_stderr_printf("unknown %s name: %.*s\n", what, (int)len, name);
    return code;
}

// The message of msg's first len bytes, sent in full: bytes sent or -1.
static int syslog_send_n(log2_ctx *logger, int sock, const char *priority, const char *tag,
                         const char *msg, size_t len) {
    if (sock <= 0 || !msg) return -1;
    if (logger) {
        // The message carries its own time stamp, so the logger's time prefix is cut off the line:
        // 9 bytes, or 13 with milliseconds. The skip is clamped to the length, so a shorter line
        // becomes empty instead of wrapping len around.
        size_t skip = 0;
        if (logger->flags & LOG2_FLAG_TIME)
            skip = 9;
        else if (logger->flags & LOG2_FLAG_TIME_MS)
            skip = 13;
        if (skip > len) skip = len;
        msg += skip;
        len -= skip;
    }

    int value = -1;
    if (!priority) priority = "";
    const char *dot = strchr(priority, '.');
    int facility = dot ? syslog_lookup(priority, (size_t)(dot - priority), g_syslog_facility_names,
                                       "facility")
                       : SYSLOG_FACILITY_USER;
    const char *pname = dot ? dot + 1 : priority;
    int prio = syslog_lookup(pname, strlen(pname), g_syslog_priority_names, "priority");
    // The facility fills the bits from 8 up and the priority the low three: "user.error" gives 8 |
    // 3 = 11, "local0.info" gives 128 | 6 = 134. A text without a dot uses the user facility, so
    // "info" gives 14.
    if (facility >= 0 && prio >= 0) value = (prio & 7) | (facility & 0x3f8);

    char stamp[32];
    time_t now = time(nullptr);
    const char *when = "";
    // ctime_r writes "Www Mmm dd hh:mm:ss yyyy"; skipping 4 bytes drops the weekday, and the %.15s
    // below drops the year.
    if (ctime_r(&now, stamp) && strlen(stamp) > 4) when = stamp + 4;

    char text[SYSLOG_MSG_MAX + 1];
    int n = snprintf(text, sizeof text, "<%d>%.15s %.32s %.64s[%d]: %.*s", value, when,
                     syslog_host(), tag ? tag : "<someone>", (int)getpid(),
                     (int)(len < SYSLOG_LINE_MAX ? len : SYSLOG_LINE_MAX), msg);
    if (n < 0) return -1;
    // snprintf returns the length it would have needed, not what it stored, so n is capped to keep
    // the send loop inside text.
    if (n > SYSLOG_MSG_MAX) n = SYSLOG_MSG_MAX;
    uint64_t total = (uint64_t)n + 1;  // with the NUL

    os_socket s = OS_SOCKET_OF_FD(sock);
    uint64_t done = 0;
    int idle = 0;
    // A send may take only part of the message, so the loop goes on from done. Results of 0 are
    // retried, up to 64 in a row; any progress resets that count.
    while (done < total) {
        int64_t r = os_socket_send(s, text + done, total - done);
        if (r < 0) return -1;
        if (r == 0) {
            if (++idle > SYSLOG_SEND_RETRIES) return -1;
            continue;
        }
        idle = 0;
        done += (uint64_t)r;
    }
    return (int)total;
}

int syslog_send(log2_ctx *logger, int sock, const char *priority, const char *tag, const char *msg) {
    return syslog_send_n(logger, sock, priority, tag, msg, msg ? strlen(msg) : 0);
}

// The URL, host, port and kind stay in place, but with state 0 syslog_write ignores lines until
// the next log_net_open.
int log_net_close(log_net *part) {
    if (!part) return 0;
    if (part->sock > 0) os_socket_exit(OS_SOCKET_OF_FD(part->sock));
    part->sock = 0;
    part->state = 0;
    return 0;
}

int log_net_connect(log_net *part) {
    if (!part) return -1;
    // A reconnect replaces the old socket rather than leaking it.
    if (part->sock > 0) os_socket_exit(OS_SOCKET_OF_FD(part->sock));
    part->sock = 0;
    char port[16];
    if (part->port != 0) snprintf(port, sizeof port, "%d", part->port);
    // On failure sock becomes -1, which later checks read as no socket. The state is not touched
    // here; syslog_write manages it.
    part->sock = syslog_open(part->host, part->port != 0 ? port : nullptr, (int)part->kind);
    return part->sock;
}

int log_net_open(log_net *part, const char *url) {
    if (!part) return -1;
    // Cleared first, so that a URL rejected below leaves the target closed.
    part->state = 0;
    log_dbg_printf("log_net_open [%s]\n", url ? url : "");
    if (!url || strlen(url) >= sizeof part->url) {
        part->url[0] = 0;
        LOG_DBG(TAG, "url_parser %s failed\n", url ? "(too long)" : "(null)");
        return -1;
    }
    str_safecopy(part->url, sizeof part->url, url);
    str_url rec;
    char buf[URL_BUF_SIZE];
    if (url_parser(&rec, buf, part->url) != 0) {
        LOG_DBG(TAG, "url_parser %s failed\n", url);
        return -1;
    }
    // Only the exact protocol "tcp" selects TCP; every other one that parses is sent over UDP.
    part->kind = !strcmp(rec.protocol, "tcp") ? LOG_NET_KIND_TCP : LOG_NET_KIND_UDP;
    str_safecopy(part->host, sizeof part->host, rec.host);
    // A URL without a port means the service default, not the port of an earlier URL.
    part->port = rec.port;
    log_net_close(part);
    // Must follow log_net_close, which resets the state to 0.
    part->state = 1;
    return 0;
}

const char *log_net_get_url(log_net *part) { return part ? part->url : ""; }

// A stream socket whose peer has closed or reset takes no more lines: found before the
// send, so that the line goes out on a new connection instead of being lost.
static int log_net_usable(const log_net *part) {
    if (part->sock <= 0) return 0;
    if (!(part->kind & LOG_NET_KIND_TCP)) return 1;
    char c;
    // The peek leaves pending bytes in the queue, and MSG_DONTWAIT keeps the blocking socket from
    // stalling the logger. A result of 0 means the peer has closed; EAGAIN means an open
    // connection with nothing to read.
    ssize_t r = recv(part->sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r == 0) return 0;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return 0;
    return 1;
}

int syslog_write(log_net *part, int level, const char *tag, const char *line, int length) {
    if (!part || part->state == 0) return 0;
    if (!line) return 0;
    if (part->state == 1) {
        log_net_connect(part);
        // Set even if the connect failed: sock is then -1, the usability check fails, and this
        // same line makes the second attempt below.
        part->state = 2;
    }
    size_t len = length < 0 ? strlen(line) : (size_t)length;
    const char *name = syslog_level_name(level);
    char priority[32];
    snprintf(priority, sizeof priority, "user.%s", name ? name : "debug");

    int eno = errno;
    int r = log_net_usable(part) ? syslog_send_n(part->logger, part->sock, priority, tag, line, len)
                                 : -1;
    if (r < 0) {
        int s = log_net_connect(part);
        if (s < 0) {
            errno = eno;
            return s;
        }
        // The whole message is built and sent again, not just its unsent rest, because the new
        // connection has seen none of it.
        r = syslog_send_n(part->logger, part->sock, priority, tag, line, len);
        if (r < 0) log_stderr_printf("syslog_write %s err\n", part->url);
    }
    errno = eno;
    return r;
}
