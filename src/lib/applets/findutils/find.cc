// The find applet: the expression parser, its tests and actions, and the walk.
//
// An expression is a list of OR-groups, each a list of actions joined by AND; a
// "( ... )" sub-expression is an action whose argument is a nested expression. The
// state lives in ap_globals; compiled expressions of -regex are freed on every way out.
#include "applets/findutils/find.h"

#include <errno.h>
#include <fnmatch.h>
#include <limits.h>
#include <regex.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "applets/applib/ap_ftree.h"
#include "applets/applib/libap.h"
#include "libpal/os/os_fs.h"
#include "libpal/vfile/qvfile.h"

// Parses a find command line into a tree of tests and actions, then evaluates that tree for the
// entries the walk delivers. find_main takes options, then paths, and gives the remaining words to
// parse_params, which builds the tree and also sets walk flags and depth limits in the shared
// state G. The walk starts only after that, because the parsed words decide how much of each entry
// it must read. recursive_action then calls find_visit, which applies the depth limits and runs
// the tree through eval_expr; printing and deleting happen during that evaluation.
struct find_expr;
struct find_action;
typedef int (*find_test_fn)(const char *path, const struct stat *st, const find_action *a);

// One record serves every kind of test, and each function reads only the fields its parser case
// filled in. The rest stay zero from new_action, apart from unit, which starts at 1.
struct find_action {
    find_test_fn fn;
    int invert;
    const char *text;   // pattern, or the file of -newer / -samefile
    int cmp;            // numbers: 1 more than, -1 less than, 0 equal
    unsigned long long num;
    unsigned long long unit;
    regex_t *re;
    dev_t dev;          // -samefile
    ino_t ino;
    time_t when;        // -newer: the file's modification time
    long when_ns;
    find_expr *sub;     // "( ... )"
};

struct find_group {
    find_action **acts;
    int n;
};

struct find_expr {
    find_group *groups;
    int n;
};

// Every compiled -regex, so that a die can free them.
struct find_re_node {
    find_re_node *next;
    // The re field of an action points at this member, so a node must stay in place while the
    // expression is in use.
    regex_t re;
};

struct find_globals {
    int mindepth, maxdepth;
    // Starts at 1; -print or -delete clears it wherever it stands in the expression, even inside
    // parentheses, and the implied print is then off for the whole run.
    int need_print;
    int need_status;  // a test reads more of an entry than its name and type
    int status;
    unsigned walk_flags;
    time_t now;
    find_expr *expr;
    find_re_node *res;
};
static_assert(sizeof(find_globals) <= AP_GLOBALS_SIZE, "find state fits the applet block");
// A view onto ap_globals, so find_main has to clear that block before any field is relied on.
#define G (*(find_globals *)ap_globals)

static void free_regexes(void) {
    for (find_re_node *r = G.res; r; r = r->next) regfree(&r->re);
    // Emptying the list makes a second call harmless.
    G.res = nullptr;
}

/* ---- evaluation ---- */

static int eval_expr(const find_expr *e, const char *path, const struct stat *st) {
    // Evaluation stops as early as it can, which matters because actions have side effects. For
    // "-name a -print -o -name b -print", an entry "a" passes the first group and returns, so it
    // is printed once; an entry "b" fails the first name test, skips that -print and goes on to
    // the second group. A group without actions is true, which is how an empty expression matches
    // everything.
    for (int g = 0; g < e->n; g++) {
        const find_group *grp = &e->groups[g];
        int ok = 1;
        for (int i = 0; i < grp->n && ok; i++) {
            const find_action *a = grp->acts[i];
            int r = a->fn(path, st, a) != 0;
            ok = a->invert ? !r : r;
        }
        if (ok) return 1;
    }
    return 0;
}

static int test_sub(const char *path, const struct stat *st, const find_action *a) {
    return eval_expr(a->sub, path, st);
}

// The last path component with trailing slashes ignored, into buf.
static const char *last_component(const char *path, char *buf, size_t size) {
    size_t n = strlen(path);
    while (n > 1 && path[n - 1] == '/') n--;
    // For "dir/sub/" the trailing slash brings n from 8 down to 7, and s then moves back to 4,
    // leaving "sub".
    size_t s = n;
    while (s > 0 && path[s - 1] != '/') s--;
    // For the root directory s would stay at 1 and give an empty name; starting at 0 gives "/".
    if (n == 1 && path[0] == '/') s = 0;
    size_t k = n - s;
    if (k >= size) k = size - 1;
    memcpy(buf, path + s, k);
    buf[k] = 0;
    return buf;
}

static int test_name(const char *path, const struct stat *, const find_action *a) {
    char buf[PATH_MAX];
    return fnmatch(a->text, last_component(path, buf, sizeof buf), 0) == 0;
}

static int test_iname(const char *path, const struct stat *, const find_action *a) {
    char buf[PATH_MAX];
    return fnmatch(a->text, last_component(path, buf, sizeof buf), FNM_CASEFOLD) == 0;
}

static int test_path(const char *path, const struct stat *, const find_action *a) {
    // No FNM_PATHNAME flag is passed, so a star also matches slashes: "a*c" matches "a/b/c".
    return fnmatch(a->text, path, 0) == 0;
}

static int test_ipath(const char *path, const struct stat *, const find_action *a) {
    return fnmatch(a->text, path, FNM_CASEFOLD) == 0;
}

static int test_regex(const char *path, const struct stat *, const find_action *a) {
    regmatch_t m;
    if (regexec(a->re, path, 1, &m, 0) != 0) return 0;
    // The expression has to cover the whole path, not just part of it: "b" is found in "a/b" at
    // offset 2 and is therefore rejected.
    return m.rm_so == 0 && (size_t)m.rm_eo == strlen(path);
}

static int cmp_num(unsigned long long v, const find_action *a) {
    // Sizes are compared in bytes without rounding to units: "+2k" becomes 2048, so 2049 bytes
    // match and 2048 do not.
    unsigned long long n = a->num * a->unit;
    if (a->cmp > 0) return v > n;
    if (a->cmp < 0) return v < n;
    return v == n;
}

// Ages in units: "+N" at least N+1 units, "-N" under N units, N in [N, N+1).
static int cmp_age(time_t t, const find_action *a) {
    long long age = (long long)(G.now - t);
    long long u = (long long)a->unit, n = (long long)a->num;
    // With days as the unit, "+1" needs an age of at least 172800 seconds, "-1" one under 86400,
    // and "1" anything from 86400 to 172799. A time in the future gives a negative age.
    if (a->cmp > 0) return age >= (n + 1) * u;
    if (a->cmp < 0) return age < n * u;
    return age >= n * u && age < (n + 1) * u;
}

static int test_mtime(const char *, const struct stat *st, const find_action *a) { return cmp_age(st->st_mtime, a); }
static int test_atime(const char *, const struct stat *st, const find_action *a) { return cmp_age(st->st_atime, a); }
static int test_ctime(const char *, const struct stat *st, const find_action *a) { return cmp_age(st->st_ctime, a); }
static int test_size(const char *, const struct stat *st, const find_action *a) {
    return cmp_num((unsigned long long)st->st_size, a);
}
static int test_links(const char *, const struct stat *st, const find_action *a) {
    return cmp_num((unsigned long long)st->st_nlink, a);
}

static int test_newer(const char *, const struct stat *st, const find_action *a) {
    // Nanoseconds decide only when the seconds are equal; a file with exactly the same time is not
    // newer.
    if (st->st_mtim.tv_sec != a->when) return st->st_mtim.tv_sec > a->when;
    return st->st_mtim.tv_nsec > a->when_ns;
}

static int test_samefile(const char *, const struct stat *st, const find_action *a) {
    // Both are compared because inode numbers are unique only within one device.
    return st->st_dev == a->dev && st->st_ino == a->ino;
}

static int test_empty(const char *path, const struct stat *st, const find_action *) {
    if (S_ISDIR(st->st_mode)) {
        os_dir *d = os_opendir_imp(path, nullptr, OS_DIR_NAMES_ONLY);
        if (!d) {
            // A directory that can't be opened counts as not empty; the walk goes on, but the exit
            // status becomes 1.
            ap_perror_msg("can't open '%s'", path);
            G.status = 1;
            return 0;
        }
        int empty = 1;
        os_dirent *e;
        while ((e = os_readdir(d)) != nullptr) {
            if (strcmp(e->name, ".") && strcmp(e->name, "..")) {
                empty = 0;
                // One real entry settles the answer, so a large directory is not read to its end.
                break;
            }
        }
        os_closedir(d);
        return empty;
    }
    return S_ISREG(st->st_mode) && st->st_size == 0;
}

static int test_print(const char *path, const struct stat *, const find_action *) {
    ap_puts(path);
    return 1;
}

static int test_delete(const char *path, const struct stat *st, const find_action *) {
    int rc;
    if (S_ISDIR(st->st_mode)) {
        // The current directory is passed over without an attempt to remove it, and the action
        // still counts as true.
        if (strcmp(path, ".") == 0) return 1;
        // rmdir removes only empty directories, which is why parsing -delete also turns on
        // depth-first order: the contents are visited before the directory itself.
        rc = rmdir(path);
    } else {
        rc = unlink(path);
    }
    if (rc != 0) {
        ap_perror_msg("%s", path);
        G.status = 1;
    }
    // True even after a failed removal, so later actions of the group still run; the failure shows
    // only in the exit status.
    return 1;
}

/* ---- parsing ---- */

enum {
    // The order carries meaning and must match k_words, since a word's position there is its value
    // here. Words from W_NAME on take an argument, W_NAME to W_REGEX need only the path, and the
    // time tests up to W_CTIME count days while the following ones count minutes.
    W_FOLLOW, W_DEPTH, W_A, W_O, W_NOT, W_PRINT, W_PRINT0, W_PRUNE, W_QUIT, W_DELETE, W_EMPTY,
    W_EXECUTABLE, W_PAREN, W_NAME, W_INAME, W_PATH, W_IPATH, W_REGEX, W_TYPE, W_MTIME, W_ATIME,
    W_CTIME, W_MMIN, W_AMIN, W_CMIN, W_NEWER, W_INUM, W_SAMEFILE, W_SIZE, W_LINKS, W_MINDEPTH,
    W_MAXDEPTH,
};

static const char k_words[] =
    "-follow\0-depth\0-a\0-o\0!\0-print\0-print0\0-prune\0-quit\0-delete\0-empty\0-executable\0(\0"
    "-name\0-iname\0-path\0-ipath\0-regex\0-type\0-mtime\0-atime\0-ctime\0-mmin\0-amin\0-cmin\0"
    "-newer\0-inum\0-samefile\0-size\0-links\0-mindepth\0-maxdepth\0";

[[noreturn]] static void unrecognized(const char *word) {
    ap_error_msg("unrecognized: %s", word);
    ap_show_usage();
}

static find_action *new_action(find_test_fn fn) {
    find_action *a = (find_action *)xzalloc(sizeof(find_action));
    a->fn = fn;
    a->unit = 1;
    return a;
}

static void add_action(find_expr *e, find_action *a, int *invert) {
    // Actions go to the newest group, so parse_params has to open one before the first word. The
    // pending "!" is used up here and applies to this action alone.
    find_group *g = &e->groups[e->n - 1];
    g->acts = (find_action **)xrealloc(g->acts, sizeof(find_action *) * (size_t)(g->n + 1));
    g->acts[g->n++] = a;
    a->invert = *invert;
    *invert = 0;
}

static void new_group(find_expr *e) {
    e->groups = (find_group *)xrealloc(e->groups, sizeof(find_group) * (size_t)(e->n + 1));
    e->groups[e->n].acts = nullptr;
    e->groups[e->n].n = 0;
    e->n++;
}

// "+N", "-N" or "N".
static void parse_num(find_action *a, const char *arg, const suffix_mult *sfx) {
    const char *p = arg;
    // Without a sign cmp keeps its zero from new_action, meaning equal.
    if (*p == '+') a->cmp = 1, p++;
    else if (*p == '-') a->cmp = -1, p++;
    a->num = sfx ? xatoull_sfx(p, sfx) : xatoull(p);
}

static const suffix_mult k_size_units[] = {
    {"c", 1}, {"w", 2}, {"b", 512}, {"k", 1024}, {"", 0},
};

// Works on a slice of the words bounded by argc, not by a null entry, so that it can call itself
// for the inside of parentheses. Options such as -depth or -maxdepth add no action; they change G
// for the whole walk, even from within a nested expression.
static find_expr *parse_params(char **argv, int argc) {
    find_expr *e = (find_expr *)xzalloc(sizeof(find_expr));
    new_group(e);
    int invert = 0;
    for (int i = 0; i < argc; i++) {
        const char *w = argv[i];
        int k = index_in_strings(k_words, w);
        if (k < 0) unrecognized(w);
        const char *arg = nullptr;
        if (k >= W_NAME) {
            if (i + 1 >= argc) ap_error_msg_and_die("%s requires an argument", w);
            arg = argv[++i];
        }
        find_action *a = nullptr;
        switch (k) {
        case W_FOLLOW:
            G.walk_flags |= ACTION_FOLLOWLINKS | ACTION_DANGLING_OK;
            break;
        case W_DEPTH:
            G.walk_flags |= ACTION_DEPTHFIRST;
            break;
        case W_A:
            break;
        case W_O:
            new_group(e);
            invert = 0;
            break;
        case W_NOT:
            invert = !invert;
            break;
        case W_PRINT:
            G.need_print = 0;
            a = new_action(test_print);
            break;
        case W_DELETE:
            G.need_print = 0;
            G.walk_flags |= ACTION_DEPTHFIRST;
            a = new_action(test_delete);
            break;
        case W_EMPTY:
            a = new_action(test_empty);
            break;
        case W_PAREN: {
            // Finds the matching ")" by counting: in "( -name a -o ( -name b ) )" depth goes 1, 2,
            // 1, 0. The slice passed on leaves out both outer parentheses, and setting i to j lets
            // the loop continue after the closing one.
            int depth = 1, j = i + 1;
            for (; j < argc; j++) {
                if (strcmp(argv[j], "(") == 0) depth++;
                else if (strcmp(argv[j], ")") == 0 && --depth == 0) break;
            }
            if (j >= argc) ap_simple_error_msg_and_die("unpaired '('");
            a = new_action(test_sub);
            a->sub = parse_params(argv + i + 1, j - i - 1);
            i = j;
            break;
        }
        case W_NAME:
        case W_INAME:
        case W_PATH:
        case W_IPATH:
            a = new_action(k == W_NAME ? test_name : k == W_INAME ? test_iname : k == W_PATH ? test_path : test_ipath);
            a->text = arg;
            break;
        case W_REGEX: {
            find_re_node *r = (find_re_node *)xzalloc(sizeof(find_re_node));
            xregcomp(&r->re, arg, 0);
            // Linked in only once xregcomp has returned, so the die hook never calls regfree on an
            // expression that did not compile.
            r->next = G.res;
            G.res = r;
            a = new_action(test_regex);
            a->re = &r->re;
            break;
        }
        case W_MTIME:
        case W_ATIME:
        case W_CTIME:
        case W_MMIN:
        case W_AMIN:
        case W_CMIN:
            a = new_action(k == W_MTIME || k == W_MMIN ? test_mtime : k == W_ATIME || k == W_AMIN ? test_atime : test_ctime);
            parse_num(a, arg, nullptr);
            // "-mmin 5" gets a unit of 60 and so matches ages from 300 to 359 seconds.
            a->unit = k <= W_CTIME ? 86400 : 60;
            break;
        case W_NEWER: {
            struct stat st;
            // The reference time is read once, while parsing; a later change to that file does not
            // affect the run.
            if (stat(arg, &st) != 0) ap_error_msg_and_die("can't stat '%s'", arg);
            a = new_action(test_newer);
            a->when = st.st_mtim.tv_sec;
            a->when_ns = st.st_mtim.tv_nsec;
            break;
        }
        case W_SAMEFILE: {
            struct stat st;
            // Follows a link only if -L or -follow has been seen by now, so a -follow placed after
            // -samefile does not change which file is looked up.
            int rc = (G.walk_flags & ACTION_FOLLOWLINKS) ? stat(arg, &st) : lstat(arg, &st);
            if (rc != 0) ap_error_msg_and_die("can't stat '%s'", arg);
            a = new_action(test_samefile);
            a->dev = st.st_dev;
            a->ino = st.st_ino;
            break;
        }
        case W_SIZE: {
            a = new_action(test_size);
            // A plain number counts 512-byte blocks.
            size_t n = strlen(arg);
            // "8" is stored as 8 with unit 512, giving 4096 bytes; "4k" is multiplied by the
            // suffix table and stored as 4096 with unit 1.
            if (n && arg[n - 1] >= '0' && arg[n - 1] <= '9') {
                parse_num(a, arg, nullptr);
                a->unit = 512;
            } else {
                parse_num(a, arg, k_size_units);
            }
            break;
        }
        case W_LINKS:
            a = new_action(test_links);
            parse_num(a, arg, nullptr);
            break;
        case W_MINDEPTH:
            G.mindepth = xatoi_positive(arg);
            break;
        case W_MAXDEPTH:
            G.maxdepth = xatoi_positive(arg);
            break;
        default:  // -print0, -prune, -quit, -executable, -type, -inum
            unrecognized(w);
        }
        if (a) {
            // Name, path and regex tests and -print use only the path. A parenthesis is left out
            // because parsing its inside has already set the flag if a test there needs it.
            if (k != W_PRINT && k != W_PAREN && !(k >= W_NAME && k <= W_REGEX)) G.need_status = 1;
            add_action(e, a, &invert);
        }
    }
    return e;
}

/* ---- the walk ---- */

static int find_visit(ap_walk *w, const char *path, const struct stat *st) {
    // Entries below the limit are neither tested nor printed; a directory there returns 2 so that
    // the walk does not go further down.
    if (w->depth > G.maxdepth) return S_ISDIR(st->st_mode) ? 2 : 1;
    if (w->depth >= G.mindepth) {
        // The expression is evaluated first even when need_print is 0, since its own actions do
        // their work during evaluation. Entries above mindepth skip this but are still walked
        // through.
        if (eval_expr(G.expr, path, st) && G.need_print) ap_puts(path);
    }
    // Stops at the last wanted level instead of reading a directory whose entries would all be
    // rejected. In depth-first order the contents come before the directory, so this would be too
    // late and the check at the top does the work.
    if (S_ISDIR(st->st_mode) && w->depth == G.maxdepth && !(w->flags & ACTION_DEPTHFIRST)) return 2;
    return 1;
}

static int is_option_arg(const char *a) {
    if (a[0] != '-' || !a[1]) return 0;
    // Every letter must be H, L or P: "-HL" is an option word, while "-name" is not and starts the
    // expression.
    for (const char *p = a + 1; *p; p++)
        if (*p != 'H' && *p != 'L' && *p != 'P') return 0;
    return 1;
}

int find_main(int argc, char **argv) {
    (void)argc;
    // Must come before the hook is set, so that a die during parsing finds either an empty regex
    // list or one built by this run.
    ap_globals_clear();
    ap_die_hook = free_regexes;
    G.maxdepth = INT_MAX;
    G.need_print = 1;
    G.walk_flags = ACTION_RECURSE;
    G.now = time(nullptr);
    int i = 1;
    for (; argv[i]; i++) {
        if (strcmp(argv[i], "--") == 0) {
            i++;
            break;
        }
        if (!is_option_arg(argv[i])) break;
        for (const char *p = argv[i] + 1; *p; p++) {
            if (*p == 'H') G.walk_flags |= ACTION_FOLLOWLINKS_L0 | ACTION_DANGLING_OK;
            else if (*p == 'L') G.walk_flags |= ACTION_FOLLOWLINKS | ACTION_DANGLING_OK;
        }
    }
    // Paths end at the first word that starts with "-" or is "!" or "(". For "find a b -name x",
    // first_path is 1, npaths 2 and nexpr 2.
    int first_path = i;
    while (argv[i] && argv[i][0] != '-' && strcmp(argv[i], "!") != 0 && strcmp(argv[i], "(") != 0) i++;
    int npaths = i - first_path;
    int nexpr = 0;
    while (argv[i + nexpr]) nexpr++;
    G.expr = parse_params(argv + i, nexpr);
    // Can be decided only after parsing. When no test needs sizes, times, links or inodes, the
    // walk may deliver just the type, which is enough for the directory checks in find_visit.
    if (!G.need_status) G.walk_flags |= ACTION_TYPE_ONLY;

    static char dot[] = ".";
    static char *dot_list[] = {dot, nullptr};
    char **paths = npaths ? argv + first_path : dot_list;
    if (!npaths) npaths = 1;
    for (int p = 0; p < npaths; p++) {
        // A failure under one path sets the exit status but does not keep the remaining paths from
        // being walked.
        if (!recursive_action(paths[p], G.walk_flags, find_visit, find_visit, nullptr)) G.status = 1;
    }
    free_regexes();
    ap_die_hook = nullptr;
    ap_finish_stdout();
    return G.status;
}
