// The ls applet.
//
// Map: options and globals; entries (examined with lstat or stat); sorting; names
// (printable, quoted, coloured, with indicators); the column and long layouts; the
// directory listing with -R.
#include "applets/coreutils/ls.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "applets/applib/libap.h"
#include "libpal/os/os_fs.h"
#include "libpal/vfile/qvfile.h"

// Lists operands and directory contents. ls_main settles the options, examines every operand into
// an ls_ent, prints the files first and hands each directory to list_dir. list_dir stops loops and
// prints the header, then list_dir_contents reads, sorts and prints the entries and, with -R,
// calls list_dir again. Options, width, colour and status live in G, which must be set up before
// entries are examined or printed. The bits follow the order of the letters given to
// ap_getopt_long, with the long-only options last.
enum : uint32_t {
    OPT_C = 1u << 0, OPT_a = 1u << 1, OPT_d = 1u << 2, OPT_i = 1u << 3, OPT_1 = 1u << 4,
    OPT_l = 1u << 5, OPT_g = 1u << 6, OPT_n = 1u << 7, OPT_s = 1u << 8, OPT_x = 1u << 9,
    OPT_A = 1u << 10, OPT_k = 1u << 11, OPT_F = 1u << 12, OPT_p = 1u << 13, OPT_R = 1u << 14,
    OPT_Q = 1u << 15, OPT_c = 1u << 16, OPT_t = 1u << 17, OPT_u = 1u << 18, OPT_S = 1u << 19,
    OPT_X = 1u << 20, OPT_r = 1u << 21, OPT_v = 1u << 22, OPT_L = 1u << 23, OPT_H = 1u << 24,
    OPT_h = 1u << 25, OPT_T = 1u << 26, OPT_w = 1u << 27, OPT_full_time = 1u << 28,
    OPT_group_dirs = 1u << 29, OPT_color = 1u << 30,
};

// One entry with the parts of its stat result used later. For operands name and fullname are the
// same pointer; for directory entries they are separate allocations.
struct ls_ent {
    char *name;      // as shown
    char *fullname;  // path to examine
    ls_ent *next;
    mode_t mode;
    off_t size;
    time_t time;
    ino_t ino;
    dev_t dev;
    nlink_t nlink;
    uid_t uid;
    gid_t gid;
    blkcnt_t blocks;
};

// One node in a chain of the directories being listed, from the innermost up. The nodes live on
// the stack of list_dir, so they are valid just while that call runs.
struct ls_dir_chain {
    dev_t dev;
    ino_t ino;
    const ls_dir_chain *up;
};

struct ls_globals {
    uint32_t opt;
    int color;
    int status;
    unsigned width;
    int show_headers;
    // Set once something is printed, so that the first header gets no blank line above it.
    int any_output;
    time_t now;
};
static_assert(sizeof(ls_globals) <= AP_GLOBALS_SIZE, "ls state fits the applet block");
#define G (*(ls_globals *)ap_globals)

/* ---- entries ---- */

// Fills e from lstat, or stat when links are followed; 0, or -1 after a report.
static int examine(ls_ent *e, int follow) {
    struct stat st;
    int rc = follow ? stat(e->fullname, &st) : lstat(e->fullname, &st);
    if (rc != 0 && follow && errno == ENOENT) rc = lstat(e->fullname, &st);  // a dangling link
    if (rc != 0) {
        ap_perror_msg("%s", e->fullname);
        G.status = 1;
        return -1;
    }
    e->mode = st.st_mode;
    e->size = st.st_size;
    e->time = (G.opt & OPT_c) ? st.st_ctime : (G.opt & OPT_u) ? st.st_atime : st.st_mtime;
    e->ino = st.st_ino;
    e->dev = st.st_dev;
    e->nlink = st.st_nlink;
    e->uid = st.st_uid;
    e->gid = st.st_gid;
    e->blocks = st.st_blocks;
    return 0;
}

static void free_ent(ls_ent *e) {
    ap_free(e->name);
    // Operands share one string between both fields, and freeing it twice would corrupt the heap.
    if (e->fullname != e->name) ap_free(e->fullname);
    ap_free(e);
}

/* ---- sorting ---- */

static const char *extension(const char *name) {
    // The first dot counts: a.tar.gz gives .tar.gz. A name without a dot gives the empty string,
    // which sorts ahead of the others.
    const char *dot = strchr(name, '.');
    return dot ? dot : "";
}

static int cmp_ent(const void *pa, const void *pb) {
    const ls_ent *a = *(const ls_ent *const *)pa, *b = *(const ls_ent *const *)pb;
    int r = 0;
    if (G.opt & OPT_group_dirs) {
        int da = S_ISDIR(a->mode), db = S_ISDIR(b->mode);
        if (da != db) r = db - da;
    }
    if (!r) {
        // Sizes and times are compared, not subtracted, as a 64-bit difference may not fit in an
        // int. Larger and newer come first.
        if (G.opt & OPT_S) r = a->size < b->size ? 1 : a->size > b->size ? -1 : 0;
        else if (G.opt & OPT_t) r = a->time < b->time ? 1 : a->time > b->time ? -1 : 0;
        else if (G.opt & OPT_v) r = strverscmp(a->name, b->name);
        else if (G.opt & OPT_X) r = strcoll(extension(a->name), extension(b->name));
    }
    // Equal keys fall back to the name, which is also the key when no sort option is given.
    if (!r) r = strcoll(a->name, b->name);
    return (G.opt & OPT_r) ? -r : r;
}

static void sort_ents(ls_ent **v, int n) {
    // An empty directory arrives with v null; the test keeps that from qsort.
    if (n > 1) qsort(v, (size_t)n, sizeof(ls_ent *), cmp_ent);
}

/* ---- names ---- */

static char indicator(mode_t mode) {
    if (G.opt & OPT_F) {
        if (S_ISDIR(mode)) return '/';
        if (S_ISLNK(mode)) return '@';
        if (S_ISFIFO(mode)) return '|';
        if (S_ISSOCK(mode)) return '=';
        if (S_ISREG(mode) && (mode & 0111)) return '*';
    } else if ((G.opt & OPT_p) && S_ISDIR(mode)) {
        return '/';
    }
    return 0;
}

static void color_of(mode_t mode, unsigned *attr, unsigned *col) {
    *attr = 1;
    // The numbers are terminal foreground colours, with attr 1 for bold. A mode of 0, which
    // put_long passes for a link target that cannot be examined, matches no type and ends as 31,
    // red.
    if (S_ISDIR(mode)) *col = 34;
    else if (S_ISLNK(mode)) *col = 36;
    else if (S_ISFIFO(mode)) *attr = 0, *col = 35;
    else if (S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode)) *col = 35;
    else if (S_ISREG(mode)) {
        if (mode & 0111) *col = 32;
        else *attr = 0, *col = 0;
    } else {
        *col = 31;
    }
}

// Printed width of a name (quotes and escapes included).
static unsigned name_width(const char *name) {
    uni_stat_t us;
    // Must agree with put_name, since list_ents sizes the columns by it: under -Q the name a"b
    // takes 3 + 2 quotes + 1 backslash = 6.
    const char *p = printable_string2(&us, name);
    unsigned w = (unsigned)us.unicode_width;
    if (G.opt & OPT_Q) {
        w += 2;
        for (; *p; p++)
            if (*p == '"' || *p == '\\') w++;
    }
    return w;
}

// Writes the name (quoted, coloured by mode); the printed width.
static unsigned put_name(const char *name, mode_t mode) {
    uni_stat_t us;
    const char *p = printable_string2(&us, name);
    unsigned w = (unsigned)us.unicode_width;
    if (G.color) {
        unsigned attr, col;
        color_of(mode, &attr, &col);
        // Colour sequences take no room on the screen, so they are left out of w.
        qvfprintf(qv_stdout, "\33[%u;%um", attr, col);
    }
    if (G.opt & OPT_Q) {
        qvfputc('"', qv_stdout);
        for (; *p; p++) {
            if (*p == '"' || *p == '\\') {
                qvfputc('\\', qv_stdout);
                w++;
            }
            qvfputc(*p, qv_stdout);
        }
        qvfputc('"', qv_stdout);
        w += 2;
    } else {
        qvfputs(p, qv_stdout);
    }
    if (G.color) qvfputs("\033[m", qv_stdout);
    return w;
}

// [inode] [blocks] name [indicator]; the printed width.
static unsigned put_prefix_cols(const ls_ent *e) {
    unsigned w = 0;
    // Seven digits and a space make the 8 columns that list_ents reserves for -i.
    if (G.opt & OPT_i) w += (unsigned)qvfprintf(qv_stdout, "%7llu ", (unsigned long long)e->ino);
    if (G.opt & OPT_s) {
        // st_blocks counts 512-byte units: -h scales the bytes, otherwise half the count gives
        // kibibytes, so 8 blocks show as 4.
        if (G.opt & OPT_h)
            w += (unsigned)qvfprintf(qv_stdout, "%7s ",
                                     make_human_readable_str((unsigned long long)e->blocks * 512, 1, 0));
        else
            w += (unsigned)qvfprintf(qv_stdout, "%6lu ", (unsigned long)(e->blocks / 2));
    }
    return w;
}

static unsigned put_short(const ls_ent *e) {
    unsigned w = put_prefix_cols(e);
    w += put_name(e->name, e->mode);
    char ind = indicator(e->mode);
    if (ind) {
        qvfputc(ind, qv_stdout);
        w++;
    }
    return w;
}

/* ---- layouts ---- */

static void put_time(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[64];
    if (G.opt & OPT_full_time) {
        strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &tm);
        qvfprintf(qv_stdout, "%s ", buf);
        return;
    }
    // The ctime text, "Www Mmm dd hh:mm:ss yyyy".
    strftime(buf, sizeof buf, "%a %b %e %H:%M:%S", &tm);
    // Recent means from 899 seconds ahead of now to 15767999 seconds ago, just under half of 365
    // days. A time further ahead makes the sum negative, which becomes a huge unsigned value and
    // fails the same single test.
    if ((unsigned long)(G.now - t + 899) <= 15768898ul) {
        // Skipping 4 characters drops the weekday; 12 more and a space take 13 columns.
        qvfprintf(qv_stdout, "%.12s ", buf + 4);
    } else {
        char year[16];
        snprintf(year, sizeof year, "%lld ", (long long)tm.tm_year + 1900);
        // Seven characters of month and day plus six for the year, blanks included, again take 13,
        // so the names stay aligned.
        qvfprintf(qv_stdout, "%.7s%6s", buf + 4, year);
    }
}

static void put_long(const ls_ent *e) {
    put_prefix_cols(e);
    qvfprintf(qv_stdout, "%4lu ", (unsigned long)e->nlink);
    if (G.opt & OPT_n) {
        if (G.opt & OPT_g) qvfprintf(qv_stdout, "%-8u ", (unsigned)e->gid);
        else qvfprintf(qv_stdout, "%-8u %-8u ", (unsigned)e->uid, (unsigned)e->gid);
    } else if (G.opt & OPT_g) {
        qvfprintf(qv_stdout, "%-8s ", get_cached_groupname(e->gid));
    } else {
        qvfprintf(qv_stdout, "%-8s ", get_cached_username(e->uid));
        qvfprintf(qv_stdout, "%-8s ", get_cached_groupname(e->gid));
    }
    put_time(e->time);
    put_name(e->name, e->mode);
    if (S_ISLNK(e->mode)) {
        char *target = xmalloc_readlink(e->fullname);
        if (target) {
            qvfputs(" -> ", qv_stdout);
            struct stat st;
            mode_t m = stat(e->fullname, &st) == 0 ? st.st_mode : 0;
            put_name(target, m);
            ap_free(target);
        }
    } else {
        char ind = indicator(e->mode);
        if (ind) qvfputc(ind, qv_stdout);
    }
    qvfputc('\n', qv_stdout);
}

static void list_ents(ls_ent **v, int n) {
    // Returning before any_output is set avoids a blank line above the first header when no files
    // were listed.
    if (n == 0) return;
    G.any_output = 1;
    if (G.opt & OPT_l) {
        for (int i = 0; i < n; i++) put_long(v[i]);
        return;
    }
    if (G.opt & OPT_1) {
        for (int i = 0; i < n; i++) {
            put_short(v[i]);
            qvfputc('\n', qv_stdout);
        }
        return;
    }
    unsigned maxw = 0;
    for (int i = 0; i < n; i++) {
        unsigned w = name_width(v[i]->name) + (indicator(v[i]->mode) ? 1 : 0);
        if (w > maxw) maxw = w;
    }
    unsigned colw = maxw + 2 + ((G.opt & OPT_i) ? 8 : 0) + ((G.opt & OPT_s) ? 5 : 0);
    unsigned cols = G.width / colw;
    if (cols < 1) cols = 1;
    // Rounded up: 5 entries in 4 columns need (5 + 3) / 4 = 2 rows. Filling downwards then uses (5
    // + 1) / 2 = 3 columns, holding 2, 2 and 1 entries.
    unsigned rows = ((unsigned)n + cols - 1) / cols;
    if (!(G.opt & OPT_x)) cols = ((unsigned)n + rows - 1) / rows;  // no empty column down
    for (unsigned r = 0; r < rows; r++) {
        unsigned col_pos = 0, used = 0;
        for (unsigned c = 0; c < cols; c++) {
            // With -x entries run along the rows, otherwise down the columns: 5 entries in 2 rows
            // give 0, 2, 4 and then 1, 3.
            unsigned idx = (G.opt & OPT_x) ? r * cols + c : c * rows + r;
            if (idx >= (unsigned)n) break;
            // Padding is written ahead of the next entry, so a row ends without column padding.
            if (used < col_pos) qvfprintf(qv_stdout, "%*s", (int)(col_pos - used), "");
            used = col_pos + put_short(v[idx]);
            col_pos += colw;
        }
        qvfputc('\n', qv_stdout);
    }
}

/* ---- directories ---- */

static int hidden(const char *name) {
    if (name[0] != '.') return 0;
    if (G.opt & OPT_a) return 0;
    // -A still hides the two dot entries; -a, tested first, shows them.
    if (G.opt & OPT_A) return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
    return 1;
}

static void list_dir(const char *path, const ls_dir_chain *up);

// Entries of a directory: listed, then (with -R) its subdirectories, depth first.
static void list_dir_contents(const char *path, const ls_dir_chain *self) {
    os_dir *d = os_opendir_imp(path, nullptr, OS_DIR_NAMES_ONLY);
    if (!d) {
        ap_perror_msg("can't open '%s'", path);
        G.status = 1;
        return;
    }
    ls_ent **v = nullptr;
    int n = 0;
    os_dirent *de;
    while ((de = os_readdir(d)) != nullptr) {
        if (hidden(de->name)) continue;
        ls_ent *e = (ls_ent *)xzalloc(sizeof(ls_ent));
        e->name = xstrdup(de->name);
        e->fullname = concat_path_file(path, de->name);
        if (examine(e, (G.opt & OPT_L) != 0) != 0) {
            free_ent(e);
            continue;
        }
        v = (ls_ent **)xrealloc(v, sizeof(ls_ent *) * (size_t)(n + 1));
        v[n++] = e;
    }
    // Closed before the recursion, so -R does not hold one open directory per level.
    os_closedir(d);
    sort_ents(v, n);
    list_ents(v, n);
    if (G.opt & OPT_R) {
        for (int i = 0; i < n; i++) {
            if (!S_ISDIR(v[i]->mode)) continue;
            // With -a these are in the list, and descending into them would meet this directory
            // again or climb to its parent.
            if (strcmp(v[i]->name, ".") == 0 || strcmp(v[i]->name, "..") == 0) continue;
            list_dir(v[i]->fullname, self);
        }
    }
    // Freed after the recursion, which still reads each fullname.
    for (int i = 0; i < n; i++) free_ent(v[i]);
    ap_free(v);
}

static void list_dir(const char *path, const ls_dir_chain *up) {
    struct stat st;
    ls_dir_chain self = {0, 0, up};
    // A failed stat is not reported here: the path goes on to list_dir_contents, which reports it
    // if the directory cannot be opened.
    if (stat(path, &st) == 0) {
        self.dev = st.st_dev;
        self.ino = st.st_ino;
        // Links followed can lead back into a directory being listed: skip the cycle.
        for (const ls_dir_chain *c = up; c; c = c->up) {
            if (c->dev == st.st_dev && c->ino == st.st_ino) {
                ap_error_msg("recursive directory loop: '%s'", path);
                G.status = 1;
                return;
            }
        }
    }
    if (G.show_headers) {
        if (G.any_output) qvfputc('\n', qv_stdout);
        qvfprintf(qv_stdout, "%s:\n", path);
        G.any_output = 1;
    }
    list_dir_contents(path, &self);
}

/* ---- the applet ---- */

static const char ls_longopts[] =
    "full-time\0\0\xfd"
    "group-directories-first\0\0\xfe"
    "color\0\2\xff";

static int color_default(void) {
    const char *term = getenv("TERM");
    if (term && strcmp(term, "dumb") == 0) return 0;
    const char *lsc = getenv("LS_COLORS");
    // LS_COLORS set to nothing or to "none" turns colour off; when unset it leaves the choice to
    // the terminal test.
    if (lsc && (!*lsc || strcmp(lsc, "none") == 0)) return 0;
    int fd = qvfileno(qv_stdout);
    return fd >= 0 && isatty(fd);
}

int ls_main(int argc, char **argv) {
    (void)argc;
    ap_globals_clear();
    char *tabsize = nullptr, *when = nullptr;
    int width = 0;
    G.opt = ap_getopt_long(argv,
                           "^Cadi1lgnsxAkFpRQctuSXrvLHhT:w:+\0"
                           "C-xl1:x-Cl1:l-Cx1:1-Cxl:t-S:S-t:H-L:L-H:c-u:u-c",
                           ls_longopts, &tabsize, &width, &when);
    (void)tabsize;
    if (G.opt & (OPT_n | OPT_g | OPT_full_time)) {
        G.opt |= OPT_l;
        G.opt &= ~(OPT_C | OPT_x | OPT_1);
    }
    if (G.opt & OPT_d) G.opt &= ~OPT_R;
    // -c and -u also sort by their time when the long form does not show it.
    if ((G.opt & (OPT_c | OPT_u)) && !(G.opt & OPT_l)) G.opt |= OPT_t;

    G.now = time(nullptr);
    // One column of the measured terminal is left free; a width from -w is taken as given.
    G.width = (G.opt & OPT_w) ? (unsigned)width : (unsigned)get_terminal_width(-1) - 1;
    G.color = color_default();
    if (G.opt & OPT_color) {
        // A bare --color counts as "always"; further down, a word starting with n turns colour
        // off.
        if (!when || strcmp(when, "always") == 0 || strcmp(when, "yes") == 0 || strcmp(when, "force") == 0) {
            G.color = 1;
        } else if (when[0] == 'n') {
            G.color = 0;
        } else if (strcmp(when, "auto") == 0 || strcmp(when, "tty") == 0 || strcmp(when, "if-tty") == 0) {
            int fd = qvfileno(qv_stdout);
            G.color = !is_TERM_dumb() && fd >= 0 && isatty(fd);
        } else {
            ap_show_usage();
        }
    }
    // With no layout chosen, a terminal gets columns, while a pipe or file gets one name per line.
    if (!(G.opt & (OPT_C | OPT_x | OPT_1 | OPT_l))) {
        int fd = qvfileno(qv_stdout);
        G.opt |= (fd >= 0 && isatty(fd)) ? OPT_C : OPT_1;
    }

    char **ops = argv + ap_optctx.optind;
    static char dot[] = ".";
    static char *dot_list[] = {dot, nullptr};
    if (!*ops) ops = dot_list;
    int nops = (int)string_array_len(ops);
    if (nops > 1 || (G.opt & OPT_R)) G.show_headers = 1;

    // By default a link named as an operand is followed, so a link to a directory lists its
    // contents. With -l, -s, -i or -F the link itself is shown, unless -H or -L is given.
    int follow = (G.opt & (OPT_H | OPT_L)) || !(G.opt & (OPT_l | OPT_s | OPT_i | OPT_F));
    // Both arrays have room for every operand, as all may be files or all directories.
    ls_ent **files = (ls_ent **)xzalloc(sizeof(ls_ent *) * (size_t)nops);
    ls_ent **dirs = (ls_ent **)xzalloc(sizeof(ls_ent *) * (size_t)nops);
    int nf = 0, nd = 0;
    for (int i = 0; i < nops; i++) {
        ls_ent *e = (ls_ent *)xzalloc(sizeof(ls_ent));
        e->name = xstrdup(ops[i]);
        e->fullname = e->name;
        if (examine(e, follow) != 0) {
            free_ent(e);
            continue;
        }
        if (S_ISDIR(e->mode) && !(G.opt & OPT_d)) dirs[nd++] = e;
        else files[nf++] = e;
    }
    sort_ents(files, nf);
    list_ents(files, nf);
    sort_ents(dirs, nd);
    for (int i = 0; i < nd; i++) list_dir(dirs[i]->fullname, nullptr);
    for (int i = 0; i < nf; i++) free_ent(files[i]);
    for (int i = 0; i < nd; i++) free_ent(dirs[i]);
    ap_free(files);
    ap_free(dirs);
    ap_finish_stdout();
    return G.status;
}
