// The tree applet. It changes into each directory it draws; a descriptor of the
// starting directory brings the process back on every way out, the die path included.
#include "applets/coreutils/tree.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "applets/applib/libap.h"
#include "libpal/os/os_fs.h"
#include "libpal/vfile/qvfile.h"

// Draws each operand by recursive descent, with the process's working directory as the cursor:
// tree_print enters a directory, collects and sorts its names, draws them, recurses into
// subdirectories and steps back up through "..". The lines to the left of the current level live
// in one shared buffer, G.prefix, which a deeper call extends and its caller cuts back. tree_main
// opens the starting directory and installs tree_go_back as the die hook before the first draw,
// because xchdir and xrealloc can end the process at any depth.
#define TREE_PREFIX_MAX 4079
#define BRANCH "\u251c\u2500\u2500 "
#define LAST_BRANCH "\u2514\u2500\u2500 "
#define BAR "\u2502   "
#define SPACE "    "

struct tree_globals {
    unsigned ndirs, nfiles;
    int start_fd;  // the starting directory, or -1
    char prefix[AP_GLOBALS_SIZE - 16];
};
static_assert(sizeof(tree_globals) <= AP_GLOBALS_SIZE, "tree state fits the applet block");
#define G (*(tree_globals *)ap_globals)

static void tree_go_back(void) {
    // The reset to -1 makes a second call do nothing. This also runs as the die hook, so a failing
    // fchdir is only reported.
    if (G.start_fd < 0) return;
    if (fchdir(G.start_fd) != 0) ap_simple_perror_msg("fchdir");
    close(G.start_fd);
    G.start_fd = -1;
}

static int cmp_names(const void *a, const void *b) {
    return strcoll(*(char *const *)a, *(char *const *)b);
}

// Draws the directory name (already behind its branch) and everything below it;
// prefix_end is where this level's drawing ends in G.prefix.
static void tree_print(const char *name, size_t prefix_end) {
    qvfputline(name, qv_stdout);
    xchdir(name);
    os_dir *d = os_opendir_imp(".", nullptr, OS_DIR_NAMES_ONLY);
    if (!d) ap_perror_msg_and_die("can't open '%s'", name);
    char **names = nullptr;
    int n = 0;
    os_dirent *e;
    while ((e = os_readdir(d)) != nullptr) {
        if (e->name[0] == '.') continue;
        names = (char **)xrealloc(names, sizeof(char *) * (size_t)(n + 1));
        names[n++] = xstrdup(e->name);
    }
    os_closedir(d);
    // Entries arrive in no useful order. An empty directory leaves names null and skips the sort.
    if (n > 1) qsort(names, (size_t)n, sizeof(char *), cmp_names);
    for (int i = 0; i < n; i++) {
        int last = i == n - 1;
        struct stat st;
        // lstat looks at the entry itself, so a link to a directory is drawn as a link and not
        // entered; link cycles cannot trap the recursion.
        int ok = lstat(names[i], &st) == 0;
        G.prefix[prefix_end] = 0;
        qvfputs(G.prefix, qv_stdout);
        qvfputs(last ? LAST_BRANCH : BRANCH, qv_stdout);
        if (ok && S_ISLNK(st.st_mode)) {
            char *target = xmalloc_readlink(names[i]);
            qvfprintf(qv_stdout, "%s -> %s\n", names[i], target ? target : "");
            ap_free(target);
            G.nfiles++;
        } else if (ok && S_ISDIR(st.st_mode)) {
            const char *add = last ? SPACE : BAR;
            // Counted in bytes, not columns: SPACE is 4, BAR is 6 because its line character takes
            // three bytes in UTF-8.
            size_t alen = strlen(add);
            if (prefix_end + alen <= TREE_PREFIX_MAX) {
                memcpy(G.prefix + prefix_end, add, alen + 1);
                tree_print(names[i], prefix_end + alen);
                G.prefix[prefix_end] = 0;
                // Counted by the parent, so the operand itself is not in the total.
                G.ndirs++;
            } else {
                qvfputline(names[i], qv_stdout);
                G.nfiles++;
            }
        } else {
            qvfputline(names[i], qv_stdout);
            G.nfiles++;
        }
        ap_free(names[i]);
    }
    ap_free(names);
    xchdir("..");
}

int tree_main(int argc, char **argv) {
    (void)argc;
    ap_globals_clear();
    G.start_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ap_die_hook = tree_go_back;
    char **ops = argv + 1;
    static char dot[] = ".";
    static char *dot_list[] = {dot, nullptr};
    if (!*ops) ops = dot_list;
    for (; *ops; ops++) {
        G.ndirs = G.nfiles = 0;
        G.prefix[0] = 0;
        tree_print(*ops, 0);
        // Back where the operand was named from, even when ".." leads elsewhere.
        if (G.start_fd >= 0 && fchdir(G.start_fd) != 0) ap_simple_perror_msg_and_die("fchdir");
        qvfprintf(qv_stdout, "\n%u directories, %u files\n", G.ndirs, G.nfiles);
    }
    ap_die_hook = nullptr;
    tree_go_back();
    ap_finish_stdout();
    return 0;
}
