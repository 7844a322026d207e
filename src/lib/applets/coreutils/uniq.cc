// uniq: reports or omits repeated adjacent lines.
#include "applets/coreutils/coreutils.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "applets/applib/ap_textio.h"
#include "applets/applib/libap.h"
#include "libpal/vfile/qvfile.h"

// Reads the input line by line, compares each line's key with that of the current group's first
// line, and writes that first line once the group ends. prev holds a copy of it, pkey points into
// the copy, and count is both the group's size and the sign that a group exists. The values follow
// the order of the letters in the ap_getopt string, so the two must change together.
enum { UNIQ_C = 1, UNIQ_D = 2, UNIQ_U = 4, UNIQ_F = 8, UNIQ_S = 16, UNIQ_W = 32, UNIQ_I = 64, UNIQ_Z = 128 };

struct uniq_cfg {
    int fields, chars, width, fold;
};

// The compared part of a line: after -f fields and -s characters, at most -w bytes.
static const char *uniq_key(const uniq_cfg *c, const char *s, size_t len, size_t *klen) {
    const char *end = s + len;
    // With one field and one character skipped, "a bcd" first moves to " bcd" and then to "bcd". A
    // short line ends with an empty key.
    for (int i = 0; i < c->fields; i++) {
        while (s < end && isblank((unsigned char)*s)) s++;
        while (s < end && !isblank((unsigned char)*s)) s++;
    }
    size_t skip = (size_t)c->chars;
    if (skip > (size_t)(end - s)) skip = (size_t)(end - s);
    s += skip;
    *klen = (size_t)(end - s);
    if (*klen > (size_t)c->width) *klen = (size_t)c->width;
    return s;
}

static int uniq_equal(const uniq_cfg *c, const char *a, size_t al, const char *b, size_t bl) {
    // Keys of different length differ; this also lets both comparisons use one length.
    if (al != bl) return 0;
    return c->fold ? strncasecmp(a, b, al) == 0 : memcmp(a, b, al) == 0;
}

int uniq_main(int argc, char **argv) {
    (void)argc;
    uniq_cfg cfg = {0, 0, 2147483647, 0};
    uint32_t opt = ap_getopt(argv, "cduf:+s:+w:+iz", &cfg.fields, &cfg.chars, &cfg.width);
    cfg.fold = (opt & UNIQ_I) != 0;
    argv += ap_optctx.optind;
    const char *in_name = "-";
    qvfile_stream *in = qv_stdin, *out = qv_stdout;
    if (argv[0]) {
        if (argv[1] && argv[2]) ap_show_usage();
        in_name = argv[0];
        in = xfopen_stdin(in_name);
        ap_track_stream(in);
        if (argv[1] && strcmp(argv[1], "-") != 0) out = xfopen_for_write(argv[1]);
        ap_track_stream(out);
    }
    char end_byte = (opt & UNIQ_Z) ? '\0' : '\n';
    ap_obuf ob;
    ap_obuf_init(&ob, out, out == qv_stdout ? nullptr : argv[1]);
    ap_line_reader rd;
    ap_line_reader_init(&rd, in, '\n');
    char *prev = nullptr;
    size_t prev_len = 0, prev_cap = 0;
    const char *pkey = nullptr;
    size_t pklen = 0;
    unsigned long count = 0;
    for (;;) {
        size_t len = 0;
        char *line = ap_read_line(&rd, &len);
        size_t klen = 0;
        const char *key = line ? uniq_key(&cfg, line, len, &klen) : nullptr;
        // While count is 0 there is no group and pkey is still null, so count is tested before the
        // keys.
        if (line && count && uniq_equal(&cfg, pkey, pklen, key, klen)) {
            count++;
            continue;
        }
        // Reached on a new key and at the end of input, which is how the last group gets written.
        // With -d and -u together a group of one fails the first test and a larger one the second,
        // so nothing is printed.
        if (count) {
            // The group of prev ends here.
            if (!((opt & UNIQ_D) && count == 1) && !((opt & UNIQ_U) && count > 1)) {
                if (opt & UNIQ_C) {
                    char num[32];
                    int n = snprintf(num, sizeof num, "%7lu ", count);
                    ap_obuf_write(&ob, num, (size_t)n);
                }
                ap_obuf_write(&ob, prev, prev_len);
                ap_obuf_putc(&ob, end_byte);
            }
        }
        if (!line) break;
        // The old text is not needed, so the buffer is replaced, not resized. From capacity 10, a
        // line of 19 bytes gives 20 + 5 = 25.
        if (len + 1 > prev_cap) {
            prev_cap = len + 1 + prev_cap / 2;
            ap_free(prev);
            prev = (char *)xmalloc(prev_cap);
        }
        memcpy(prev, line, len + 1);
        prev_len = len;
        // The key keeps its offset but must point into the copy, since line belongs to the reader.
        pkey = prev + (key - line);
        pklen = klen;
        count = 1;
    }
    ap_line_reader_free(&rd);
    ap_free(prev);
    ap_obuf_free(&ob);
    die_if_ferror(in, in_name);
    ap_close_stream(in);
    if (ap_close_stream(out) != 0) ap_perror_msg_and_die("%s", argv[1]);
    ap_exit(0);
}
