// UDP target of binary log records.
#include "liblog/logbsv.h"

#include <string.h>
#include <strings.h>

#include "libbsv/bsv_log.h"
#include "libbsv/bsv_net.h"
#include "liblog/liblog.h"
#include "libpal/network/os_socket.h"
#include "libpal/os/os_thread.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_url.h"

// Sends binary log records as UDP packets without making a log call wait for the socket.
// log_bsv_udp_open parses the URL, installs log_bsv_udp_send as the net hook and starts a thread
// that opens the socket. Opener and senders share the socket, the kept packet and the opening flag
// under one lock.
#define TAG "bsv"

void log_bsv_init(log_bsv *part) {
    part->port = LOG_BSV_DEF_PORT;
    pthread_mutex_init(&part->lock, nullptr);
}

static void *net_open_thread(void *arg) {
    log_bsv *part = (log_bsv *)arg;
    os_socket sock = os_udp_open(part->host, part->port);
    // The socket was opened without the lock, so senders were not held up. The kept packet goes
    // out before opening drops to 0 and so precedes packets sent directly.
    pthread_mutex_lock(&part->lock);
    part->sock = sock;
    if (sock && part->first_len > 0) os_udp_send(sock, part->first_pkt, (uint64_t)part->first_len);
    part->first_len = 0;
    part->opening = 0;
    pthread_mutex_unlock(&part->lock);
    // Logged after the unlock, because the line may itself become a record and enter
    // log_bsv_udp_send, which takes the same lock.
    if (!sock) LOG_DBG(TAG, "os_udp_open %s:%d failed\n", part->host, part->port);
    return nullptr;
}

// Waits for an opener that was started and releases its handle.
static void opener_reap(log_bsv *part) {
    os_thread *t = part->opener;
    if (!t) return;
    os_thread_wait(t, -1, nullptr);
    os_thread_detach(t);
    part->opener = nullptr;
}

// The handle is taken out under the lock, so a sender has either finished with it or finds null
// when the socket is closed.
static void sock_close(log_bsv *part) {
    pthread_mutex_lock(&part->lock);
    os_socket s = part->sock;
    part->sock = nullptr;
    part->first_len = 0;
    part->opening = 0;
    pthread_mutex_unlock(&part->lock);
    if (s) os_udp_close(s);
}

int log_bsv_udp_open(log_bsv *part, const char *url) {
    if (!part || !url) return -1;
    str_url rec;
    char buf[URL_BUF_SIZE];
    if (url_parser(&rec, buf, url) != 0) {
        LOG_DBG(TAG, "url_parser%s failed\n", url);
        return -1;
    }
    // A target opened again starts afresh.
    opener_reap(part);
    sock_close(part);
    if (rec.port) part->port = rec.port;
    str_safecopy2(part->host, sizeof part->host, rec.host ? rec.host : "");
    if (rec.protocol && !strcasecmp(rec.protocol, "udps")) bsv_net_set_cipher(1);
    str_safecopy2(part->url, sizeof part->url, url);
    pthread_mutex_lock(&part->lock);
    // Raised before the hook is set, so that a packet arriving before the thread runs is kept
    // rather than dropped.
    part->opening = 1;
    pthread_mutex_unlock(&part->lock);
    bsv_log_set_net_proc(log_bsv_udp_send, part);
    part->opener = os_thread_init("bsvnet", net_open_thread, part, 0);
    if (!part->opener) {
        pthread_mutex_lock(&part->lock);
        part->opening = 0;
        pthread_mutex_unlock(&part->lock);
        LOG_DBG(TAG, "os_udp_open %s:%d failed\n", part->host, part->port);
    }
    return 0;
}

void log_bsv_udp_send(int level_arg, const void *packet, int length, void *arg) {
    log_bsv *part = (log_bsv *)arg;
    if (!part || !packet || length <= 0) return;
    pthread_mutex_lock(&part->lock);
    if (part->opening) {
        // A zero first_len marks the slot as free. A 9000-byte packet is too big and is dropped,
        // but a 100-byte one after it can still take the slot.
        if (part->first_len == 0 && length <= LOG_BSV_KEEP_SIZE) {
            memcpy(part->first_pkt, packet, (size_t)length);
            part->first_len = length;
            part->first_level = level_arg;
        }
    } else if (part->sock) {
        os_udp_send(part->sock, packet, (uint64_t)length);
    }
    pthread_mutex_unlock(&part->lock);
}

int log_bsv_close(log_bsv *part) {
    if (!part) return 0;
    // The hook goes first, whether or not a socket was opened, so that no log call
    // reaches this part once it is freed.
    if (bsv_log_get_net_arg() == part) bsv_log_set_net_proc(nullptr, nullptr);
    opener_reap(part);
    sock_close(part);
    part->url[0] = 0;
    return 0;
}

const char *log_bsv_get_url(log_bsv *part) { return part->url; }
