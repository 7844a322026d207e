// split: cuts the input into pieces of N lines or N bytes named PREFIX + suffix.
#include "applets/coreutils/coreutils.h"

#include <string.h>

#include "applets/applib/ap_textio.h"
#include "applets/applib/libap.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_fs.h"

// Reads the input in blocks and shares each block out among output files that hold a fixed count
// of lines or bytes. The count left for the current piece outlives a block, so a piece can span
// many reads. A new file is opened only when that count is 0 and bytes are waiting, so empty input
// makes no file and an exact multiple leaves no empty last one.
enum { SPLIT_L = 1, SPLIT_B = 2, SPLIT_A = 4 };

static const suffix_mult split_suffixes[] = {
    {"b", 512}, {"k", 1024}, {"m", 1048576}, {"g", 1073741824}, {"", 0},
};

// Counts the suffix up like a base-26 number in letters; 0 when it was all "z".
static int next_suffix(char *sfx, int len) {
    // The last letter moves fastest, and a "z" wraps to "a" with a carry to its left: "ab" gives
    // "ac", "az" gives "ba".
    for (int i = len - 1; i >= 0; i--) {
        if (sfx[i] != 'z') {
            sfx[i]++;
            return 1;
        }
        sfx[i] = 'a';
    }
    return 0;
}

int split_main(int argc, char **argv) {
    (void)argc;
    const char *count_p = nullptr, *bytes_p = nullptr;
    int suffix_len = 2;
    uint32_t opt = ap_getopt(argv, "^l:b:a:+\0?2", &count_p, &bytes_p, &suffix_len);
    unsigned long long cnt = 1000;
    if (opt & SPLIT_L) cnt = xatoull_range(count_p, 0, 9223372036854775807ULL);
    // With both options given the byte count replaces the line count, matching the test in the
    // copy loop.
    if (opt & SPLIT_B) cnt = xatoull_sfx(bytes_p, split_suffixes);
    // A piece of nothing would never end the input.
    if (cnt == 0) ap_show_usage();
    argv += ap_optctx.optind;
    const char *input = "-";
    const char *prefix = "x";
    if (argv[0]) {
        input = argv[0];
        if (argv[1]) prefix = argv[1];
    }
    const char *in_name = strcmp(input, "-") == 0 ? "standard input" : input;
    int in_fd = xopen_stdin(input);
    ap_track_fd(in_fd);
    size_t plen = strlen(prefix);
    if (plen + (size_t)suffix_len > 255) ap_simple_error_msg_and_die("suffix too long");
    char *name = (char *)xzalloc(plen + (size_t)suffix_len + 1);
    memcpy(name, prefix, plen);
    memset(name + plen, 'a', (size_t)suffix_len);
    // The first name is "…aa"; each later piece counts it up, and after "…zz" the
    // next piece has no name.
    int started = 0;
    int out_fd = -1;
    unsigned long long remaining = 0;
    char buf[4096];
    for (;;) {
        ssize_t n = safe_read(in_fd, buf, sizeof buf - 1);
        if (n < 0) ap_perror_msg_and_die("%s", in_name);
        if (n == 0) break;
        const char *p = buf;
        size_t left = (size_t)n;
        while (left) {
            if (remaining == 0) {
                if (out_fd >= 0) {
                    // Unregistered before the close, so that cleanup at exit does not act on a
                    // closed descriptor.
                    ap_cleanup_remove((void *)(intptr_t)(out_fd + 1));
                    xclose(out_fd);
                    out_fd = -1;
                }
                if (started && !next_suffix(name + plen, suffix_len))
                    ap_simple_error_msg_and_die("suffixes exhausted");
                started = 1;
                out_fd = xopen(name, OS_O_WRONLY | OS_O_CREAT | OS_O_TRUNC);
                ap_track_fd(out_fd);
                remaining = cnt;
            }
            size_t take;
            if (opt & SPLIT_B) {
                // With a count of 1000, a block of 2500 bytes fills two pieces and puts 500 in a
                // third, leaving remaining at 500 for the next read.
                take = remaining < left ? (size_t)remaining : left;
                remaining -= take;
            } else {
                take = 0;
                while (take < left && remaining) {
                    const char *nl = (const char *)memchr(p + take, '\n', left - take);
                    if (!nl) {
                        // An unfinished line goes to the current piece without being counted; its
                        // newline is counted when a later block brings it.
                        take = left;
                        break;
                    }
                    take = (size_t)(nl - p) + 1;
                    remaining--;
                }
            }
            xwrite(out_fd, p, take);
            p += take;
            left -= take;
        }
    }
    if (out_fd >= 0) {
        ap_cleanup_remove((void *)(intptr_t)(out_fd + 1));
        xclose(out_fd);
    }
    ap_close_fd(in_fd);
    ap_free(name);
    return 0;
}
