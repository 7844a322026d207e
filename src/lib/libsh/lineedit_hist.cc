// Line editor history: the ring of accepted lines, browsing within one read,
// the pattern search with numbered selection, listing, load and save.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "libpal/string/str_safe.h"
#include "libsh/lineedit_imp.h"

// Keeps accepted lines in a ring of 256 fixed slots and finds them again for browsing, searching,
// listing and files. g_hist_count grows with each stored line; its value modulo 256 is the next
// slot to fill, and the browsing index e->hidx runs on the same scale. Listing, saving and
// selecting walk from oldest to newest through le_hist_range. A search runs lineedit_history_dump
// twice with one pattern, first to print numbered matches and then to turn the chosen number into
// a slot, so the ring must not change in between.
static char g_hist[LINEEDIT_HIST_SLOTS][LINEEDIT_HIST_SIZE];
static uint32_t g_hist_count;
// Holds the accepted pattern, so that the listing and the later selection split the same text and
// number the matches alike.
static char g_search_pattern[LINEEDIT_HIST_SIZE];

uint32_t lineedit_history_count(void) {
    return g_hist_count;
}

// The pointer leads into the ring itself, so its text changes when the slot is refilled or the
// history is cleared. An unused slot gives an empty string.
const char *lineedit_history_get(int slot) {
    if (slot < 0 || slot >= LINEEDIT_HIST_SLOTS) return nullptr;
    return g_hist[slot];
}

void lineedit_history_clear(void) {
    memset(g_hist, 0, sizeof g_hist);
    g_hist_count = 0;
}

// Once the ring is full this overwrites the oldest line: with a count of 300 the line goes into
// slot 300 % 256 = 44.
static void le_hist_put(const char *line) {
    str_safecopy2(g_hist[g_hist_count % LINEEDIT_HIST_SLOTS], LINEEDIT_HIST_SIZE, line);
    g_hist_count++;
}

int lineedit_history_add(const char *line) {
    if (!line || !line[0] || strcmp(line, "history") == 0) return 0;
    // Only the newest line is compared, so a line may come back after a different one.
    if (g_hist_count > 0 &&
        strncmp(g_hist[(g_hist_count - 1) % LINEEDIT_HIST_SLOTS], line, LINEEDIT_HIST_SIZE) == 0)
        return 0;
    le_hist_put(line);
    return 1;
}

// Appends to what the ring holds, without the checks of lineedit_history_add; from a longer file
// the last 256 non-empty lines remain.
int lineedit_history_load(const char *path) {
    if (!path) return -1;
    FILE *f = fopen(path, "r");
    if (!f) return -1;
    char line[LINEEDIT_HIST_SIZE];
    while (fgets(line, sizeof line, f)) {
        size_t len = strlen(line);
        // The tail of an over-long line is dropped, not added as a line.
        if (len == sizeof line - 1 && line[len - 1] != '\n') {
            int c;
            while ((c = getc(f)) != EOF && c != '\n') {
            }
        }
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
        if (len > 0) le_hist_put(line);
    }
    fclose(f);
    return 0;
}

// First slot of the walk, oldest first, and the number of slots to walk.
static void le_hist_range(uint32_t *first, uint32_t *n) {
    // Until the ring has filled, slot 0 is the oldest. After that the next slot to overwrite is: a
    // count of 300 gives first 44 and n 256.
    if (g_hist_count < LINEEDIT_HIST_SLOTS) {
        *first = 0;
        *n = g_hist_count;
    } else {
        *first = g_hist_count % LINEEDIT_HIST_SLOTS;
        *n = LINEEDIT_HIST_SLOTS;
    }
}

int lineedit_history_save(const char *path) {
    if (!path) return -1;
    FILE *f = fopen(path, "w");
    if (!f) return -1;
    uint32_t first, n;
    le_hist_range(&first, &n);
    for (uint32_t i = 0; i < n; i++) {
        const char *line = g_hist[(first + i) % LINEEDIT_HIST_SLOTS];
        if (line[0]) fprintf(f, "%s\n", line);
    }
    // Buffered output may fail only when fclose writes it out, so both results count.
    int bad = ferror(f);
    if (fclose(f) != 0) bad = 1;
    return bad ? -1 : 0;
}

// Pattern words.

int lineedit_pattern_split(const char *pattern, char *store, char **words) {
    int count = 0;
    const char *p = pattern ? pattern : "";
    char *o = store;
    // Words after the sixteenth are ignored.
    while (count < LINEEDIT_PATTERN_WORDS) {
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) break;
        words[count++] = o;
        // The minus is kept in front of the quoted text, so -"git push" becomes the one word "-git
        // push", which lineedit_pattern_match reads as an exclusion.
        if (p[0] == '-' && p[1] == '"') *o++ = *p++;
        if (*p == '"') {
            // Blanks inside the quotes belong to the word; a missing closing quote lets it run to
            // the end of the pattern.
            p++;
            while (*p && *p != '"') *o++ = (char)tolower((unsigned char)*p++);
            if (*p == '"') p++;
        } else {
            while (*p && *p != ' ' && *p != '\t') *o++ = (char)tolower((unsigned char)*p++);
        }
        *o++ = 0;
    }
    return count;
}

// With the words "git" and "-push", "Git commit" matches and "git push" does not. A count of 0
// matches each line.
int lineedit_pattern_match(const char *line, char **words, int count) {
    char low[LINEEDIT_HIST_SIZE];
    int n = 0;
    for (; line[n] && n < LINEEDIT_HIST_SIZE - 1; n++) low[n] = (char)tolower((unsigned char)line[n]);
    low[n] = 0;
    for (int i = 0; i < count; i++) {
        const char *w = words[i];
        if (w[0] == '-') {
            // A lone "-" excludes nothing.
            if (w[1] && strstr(low, w + 1)) return 0;
        } else if (!strstr(low, w)) {
            return 0;
        }
    }
    return 1;
}

int lineedit_history_dump(FILE *stream, int numbered, const char *pattern, int select, int paged) {
    if (!stream) stream = le_out();
    char store[LINEEDIT_HIST_SIZE + LINEEDIT_PATTERN_WORDS];
    char *words[LINEEDIT_PATTERN_WORDS];
    int nwords = 0;
    if (pattern) {
        char pat[LINEEDIT_HIST_SIZE];
        // Cutting the pattern to 4095 characters keeps the split words within store.
        str_safecopy2(pat, sizeof pat, pattern);
        nwords = lineedit_pattern_split(pat, store, words);
    }
    uint32_t first, n;
    le_hist_range(&first, &n);
    if (paged && select == 0) lineedit_paging_start();
    int found = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t slot = (first + i) % LINEEDIT_HIST_SLOTS;
        const char *line = g_hist[slot];
        if (!line[0]) continue;
        if (pattern && !lineedit_pattern_match(line, words, nwords)) continue;
        found++;
        // Counts matches just as the listing does, so k means the number printed beside the line.
        if (select > 0) {
            if (found == select) return (int)slot + 1;
            continue;
        }
        int w = numbered ? fprintf(stream, "%4d  %s\n", found, line) : fprintf(stream, "%s\n", line);
        // The newline is left out of the width. Stopping here makes the return value the number of
        // lines shown, and le_hist_search accepts no higher id.
        if (paged && lineedit_paging_check(w > 0 ? w - 1 : 0)) break;
    }
    return select > 0 ? 0 : found;
}

void lineedit_history_show(void) {
    lineedit_history_dump(le_out(), 1, nullptr, 0, le_in_is_tty());
}

// Browsing within one read.

static void le_hist_show_index(le_edit *e) {
    if (e->hidx < g_hist_count) le_set_line(e, g_hist[e->hidx % LINEEDIT_HIST_SLOTS]);
    else le_set_line(e, e->saved);
}

// Saves the typed line once per browse; later steps would otherwise overwrite it with a history
// line.
static void le_hist_save(le_edit *e) {
    if (e->browsing) return;
    memcpy(e->saved, e->buf, (size_t)e->len);
    e->saved[e->len] = 0;
    e->browsing = 1;
}

// A running number rather than a slot: for a count of 300 it is 44, the oldest line still in the
// ring.
static uint32_t le_hist_oldest(void) {
    return g_hist_count > LINEEDIT_HIST_SLOTS ? g_hist_count - LINEEDIT_HIST_SLOTS : 0;
}

void le_hist_prev(le_edit *e) {
    // The count may have dropped below the index, for instance through lineedit_history_clear.
    if (e->hidx > g_hist_count) e->hidx = g_hist_count;
    if (e->hidx == 0 || e->hidx <= le_hist_oldest()) return;
    le_hist_save(e);
    e->hidx--;
    le_hist_show_index(e);
}

// Stepping from the newest line moves hidx to g_hist_count, where le_hist_show_index brings back
// the typed line.
void le_hist_next(le_edit *e) {
    if (e->hidx >= g_hist_count) return;
    le_hist_save(e);
    e->hidx++;
    le_hist_show_index(e);
}

void le_hist_first(le_edit *e) {
    if (g_hist_count == 0) return;
    le_hist_save(e);
    e->hidx = le_hist_oldest();
    le_hist_show_index(e);
}

void le_hist_last(le_edit *e) {
    e->hidx = g_hist_count;
    if (e->browsing) le_set_line(e, e->saved);
}

// Search.

void le_hist_search(le_edit *e, int with_line) {
    char saved[LINEEDIT_HIST_SIZE];
    memcpy(saved, e->buf, (size_t)e->len);
    saved[e->len] = 0;
    // Mode 0 only moves the cursor, here to the end, so that the output below does not run into
    // the line.
    lineedit_refresh(e->prompt, e->buf, e->pos, e->len, e->len, e->len, 0);
    le_puts(" \b\n");

    char pattern[LINEEDIT_HIST_SIZE];
    pattern[0] = 0;
    if (with_line) memcpy(pattern, saved, (size_t)e->len + 1);
    int matches = 0;
    const char *got = le_read_nested("Input Patterns <F1> help: ", pattern, sizeof pattern, with_line);
    if (got) {
        str_safecopy2(g_search_pattern, sizeof g_search_pattern, pattern);
        matches = lineedit_history_dump(le_out(), 1, g_search_pattern, 0, 1);
    }
    int chosen = 0;
    if (matches > 0) {
        char id[8];
        // A single match has its id filled in, so Enter alone accepts it.
        strcpy(id, matches == 1 ? "1" : "");
        if (le_read_nested("Input history id: ", id, sizeof id, matches == 1) && id[0]) {
            char *end = nullptr;
            // Text without a leading number gives 0 and is reported as invalid.
            long k = strtol(id, &end, 10);
            if (k < 1 || k > matches) {
                le_printf("Invalid history id: %s\n", id);
            } else {
                int slot = lineedit_history_dump(le_out(), 1, g_search_pattern, (int)k, 0);
                if (slot > 0) {
                    str_safecopy2(e->buf, (uint64_t)e->limit + 1, g_hist[slot - 1]);
                    chosen = 1;
                }
            }
        }
    }
    // Without a choice the line from before the search returns.
    if (!chosen) str_safecopy2(e->buf, (uint64_t)e->limit + 1, saved);
    e->len = e->pos = (int)strlen(e->buf);
    // The line now in the buffer is the one the next browse has to save.
    e->browsing = 0;
    le_redraw_fresh(e);
}
