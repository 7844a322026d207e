// The shell's completion proc: command names, then the command's completer.
#include "libsh/libsh_complete.h"

#include <string.h>

#include "libsh/libsh_builtin.h"
#include "libsh/libsh_imp.h"

#define LIBSH_COLOR_WORD_FIRST 132
#define LIBSH_COLOR_WORD_LATER 135
#define LIBSH_COLOR_WORD_PLAIN 134

static int begins_with(const char *s, const char *prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// The row index n, not the number of matches so far, picks the colours, so a command keeps its
// colours however much is typed: row 9 gets word colour 135 and help colour 8 even as the sole
// match.
static void add_row_word(lineedit_comp_list *list, const char *word, const char *help, int n) {
    lineedit_completion_add_color(list, word, n < 8 ? LIBSH_COLOR_WORD_FIRST : LIBSH_COLOR_WORD_LATER,
                                  help, (n & 1) ? 8 : 7);
}

int libsh_complete_cmds(const libsh_cmd *rows, const char *typed, lineedit_comp_list *list) {
    // A null table counts as an empty one, so the caller need not test for it. The scan ends at
    // the row whose name is null.
    if (!rows || !list) return 0;
    if (!typed) typed = "";
    int added = 0;
    for (int n = 0; rows[n].name; n++) {
        if (!begins_with(rows[n].name, typed)) continue;
        add_row_word(list, rows[n].name, rows[n].help, n);
        added++;
    }
    return added;
}

static int list_has(const lineedit_comp_list *list, const char *word) {
    // At most LINEEDIT_COMP_WORD - 1 characters are compared, so two words that differ only after
    // that count as the same.
    for (int i = 0; i < list->count; i++)
        if (strncmp(list->words[i], word, LINEEDIT_COMP_WORD - 1) == 0) return 1;
    return 0;
}

int libsh_complete_words(lineedit_comp_list *list, const char *typed, const char *const *words,
                         const char *const *helps) {
    if (!list || !words) return 0;
    if (!typed) typed = "";
    int added = 0;
    for (int n = 0; words[n]; n++) {
        // The duplicate test covers the whole list, including words added before this call. A
        // skipped word still advances n, and with it the colours of the next ones.
        if (!begins_with(words[n], typed) || list_has(list, words[n])) continue;
        if (helps) add_row_word(list, words[n], helps[n], n);
        else lineedit_completion_add_color(list, words[n], LIBSH_COLOR_WORD_PLAIN, nullptr, 0);
        added++;
    }
    return added;
}

int libsh_complete_proc(const char *line, lineedit_comp_list *list) {
    if (!line || !list) return 0;
    char store[LIBSH_COMPLETE_WORDS][LIBSH_COMPLETE_WORD_SIZE];
    libsh_complete_req req;
    memset(&req, 0, sizeof req);
    req.list = list;
    const char *p = line;
    while (req.count < LIBSH_COMPLETE_WORDS) {
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) break;
        const char *s = p;
        while (*p && *p != ' ' && *p != '\t') p++;
        size_t n = (size_t)(p - s);
        // The word is cut to 255 bytes, but p already stands behind all of it, so the rest is not
        // taken for another word.
        if (n > LIBSH_COMPLETE_WORD_SIZE - 1) n = LIBSH_COMPLETE_WORD_SIZE - 1;
        memcpy(store[req.count], s, n);
        store[req.count][n] = 0;
        req.count++;
    }
    // The words point into store on this stack frame, so a completer must not keep them after it
    // returns. For "show " the request is "show" and three empty words, count 1, last a blank.
    for (int i = 0; i < LIBSH_COMPLETE_WORDS; i++) req.words[i] = i < req.count ? store[i] : "";
    size_t len = strlen(line);
    req.last = len ? line[len - 1] : 0;
    int new_word = req.last == ' ' || req.last == '\t';

    const libsh_cmd *row = req.count > 0 ? libsh_cmd_find(req.words[0]) : nullptr;
    if (!row) {
        // Command names only while the first word is being typed: after a blank
        // they would be appended as a second word.
        if (req.count == 0 || (req.count == 1 && !new_word)) {
            libsh_complete_cmds(g_libsh.app_cmds, req.words[0], list);
            libsh_complete_cmds(g_libsh_builtin_cmds, req.words[0], list);
        }
        return 0;
    }
    if (row->complete) return row->complete(&req);
    return 0;
}
