// cmp: compares two files byte by byte.
#include "applets/coreutils/coreutils.h"

#include <string.h>

#include "applets/applib/ap_textio.h"
#include "applets/applib/libap.h"
#include "libpal/vfile/qvfile.h"

// Compares two inputs in blocks of up to CMP_BLOCK bytes and ends through ap_exit with 0 for
// equal, 1 for different and 2 for trouble. Standard input is a shared stream of the process, so
// its binary flag is saved by cmp_open and put back by cmp_restore. That function runs as the die
// hook or by hand before a normal end.
enum { CMP_S = 1, CMP_L = 2, CMP_N = 4 };

#define CMP_BLOCK 65536

static const char cmp_longopts[] =
    "bytes\0" "\1" "n"
    "quiet\0" "\0" "s"
    "silent\0" "\0" "s"
    "verbose\0" "\0" "l";

// State to put back however the run ends: the log mode and standard input's text mode.
static uint32_t g_cmp_stdin_flags;
static int g_cmp_stdin_used;

static void cmp_restore(void) {
    ap_log_mode |= AP_LOG_STDERR;
    // Only the QVF_BIN bit goes back; other flag bits that the reads changed stay as they are.
    if (g_cmp_stdin_used) qv_stdin->flags = (qv_stdin->flags & ~QVF_BIN) | (g_cmp_stdin_flags & QVF_BIN);
    g_cmp_stdin_used = 0;
}

// Inputs are read in binary mode, so that CR bytes count like any other.
static qvfile_stream *cmp_open(const char *name) {
    if (strcmp(name, "-") == 0 || strcmp(name, "standard input") == 0) {
        // Saved once per run: a second "-" would otherwise record the bit that the first one has
        // already set.
        if (!g_cmp_stdin_used) {
            g_cmp_stdin_flags = qv_stdin->flags;
            g_cmp_stdin_used = 1;
        }
        qv_stdin->flags |= QVF_BIN;
        return qv_stdin;
    }
    qvfile_stream *f = qvfopen(name, "rb");
    if (!f) ap_perror_msg_and_die("can't open '%s'", name);
    ap_track_stream(f);
    return f;
}

// Fills buf from f (up to want bytes); dies on a read error.
static size_t cmp_fill(qvfile_stream *f, const char *name, unsigned char *buf, size_t want) {
    int64_t n = qvfread(buf, 1, want, f);
    if (n < 0 || qvferror(f)) ap_error_msg_and_die("%s: I/O error", name);
    return (size_t)n;
}

int cmp_main(int argc, char **argv) {
    (void)argc;
    // A die from here on returns 2. ap_exit replaces it only after standard output is flushed, so
    // a failed flush also ends with 2.
    ap_exit_code = 2;
    int limit = -1;
    uint32_t opt = ap_getopt_long(argv, "^sln:+\0-1:?2:l--s:s--l", cmp_longopts, &limit);
    argv += ap_optctx.optind;
    const char *name1 = argv[0];
    const char *name2 = argv[1] ? argv[1] : "-";
    g_cmp_stdin_used = 0;
    ap_die_hook = cmp_restore;
    if (opt & CMP_S) ap_log_mode &= ~AP_LOG_STDERR;  // open failures are only logged
    qvfile_stream *f1 = cmp_open(name1);
    qvfile_stream *f2 = cmp_open(name2);
    // Back on before the reads, so that a read error is printed even with -s.
    ap_log_mode |= AP_LOG_STDERR;
    int status = 0;
    // One stream cannot differ from itself, and reading it in turns would split its data between
    // the two sides.
    if (f1 == qv_stdin && f2 == qv_stdin) {
        cmp_restore();
        ap_die_hook = nullptr;
        ap_exit(0);
    }
    unsigned char *b1 = (unsigned char *)xmalloc(CMP_BLOCK);
    unsigned char *b2 = (unsigned char *)xmalloc(CMP_BLOCK);
    unsigned long byte_no = 1;
    unsigned line_no = 1;
    // With a limit of 0 the loop never runs and the files count as equal.
    uint64_t left = limit < 0 ? UINT64_MAX : (uint64_t)limit;
    while (left) {
        size_t want = left < CMP_BLOCK ? (size_t)left : CMP_BLOCK;
        size_t n1 = cmp_fill(f1, name1, b1, want);
        size_t n2 = cmp_fill(f2, name2, b2, want);
        size_t n = n1 < n2 ? n1 : n2;
        size_t i = 0;
        int stop = 0;
        while (i < n) {
            if (b1[i] == b2[i]) {
                // Skip the equal run, counting its lines.
                size_t j = i;
                while (j < n && b1[j] == b2[j]) j++;
                for (const unsigned char *p = b1 + i; (p = (const unsigned char *)memchr(p, '\n', (size_t)(b1 + j - p)));
                     p++)
                    line_no++;
                byte_no += j - i;
                i = j;
                continue;
            }
            status = 1;
            if (opt & CMP_S) {
                stop = 1;
                break;
            }
            if (opt & CMP_L) {
                qvprintf("%.0s%.0s%lu %3o %3o\n", name1, name2, byte_no, b1[i], b2[i]);
            } else {
                qvprintf("%s %s differ: char %lu, line %u\n", name1, name2, byte_no, line_no);
                stop = 1;
                break;
            }
            // Lines are counted by the newlines of the first file.
            if (b1[i] == '\n') line_no++;
            byte_no++;
            i++;
        }
        if (stop) break;
        left -= n;
        // With 10 and 7 bytes, the first 7 are compared and then the second file is named as
        // ended. A limit of 7 asks both for 7 and never gets here.
        if (n1 != n2) {
            // One file ended first.
            ap_flush_all();
            if (!(opt & CMP_S)) qvfprintf(qv_stderr, "cmp: EOF on %s\n", n1 < n2 ? name1 : name2);
            status = 1;
            break;
        }
        // When both sizes are the same multiple of CMP_BLOCK, one more round reads 0 bytes from
        // each and ends here.
        if (n1 < want) break;  // both ended together
    }
    ap_free(b1);
    ap_free(b2);
    ap_close_stream(f1);
    ap_close_stream(f2);
    cmp_restore();
    ap_die_hook = nullptr;
    ap_exit(status);
}
