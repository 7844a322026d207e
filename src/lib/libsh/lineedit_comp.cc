// Line editor completion, paging of long listings and colour attributes.
#include <string.h>

#include "libpal/string/str_safe.h"
#include "libsh/lineedit_imp.h"

// One completion request at a time: static rather than on the reader's stack,
// which may be a thread's small one.
static lineedit_comp_list g_comp;

// A null list or word, or a list already holding 1024 candidates, drops the call silently. A null
// help is stored as empty text, which le_comp_list_show treats as no help.
void lineedit_completion_add_color(lineedit_comp_list *list, const char *word, uint32_t word_color,
                                   const char *help, uint32_t help_color) {
    if (!list || !word || list->count < 0 || list->count >= LINEEDIT_COMP_MAX) return;
    int i = list->count++;
    str_safecopy2(list->words[i], LINEEDIT_COMP_WORD, word);
    str_safecopy2(list->helps[i], LINEEDIT_COMP_HELP, help ? help : "");
    list->word_colors[i] = word_color;
    list->help_colors[i] = help_color;
}

void lineedit_completion_add(lineedit_comp_list *list, const char *word, const char *help) {
    lineedit_completion_add_color(list, word, 0, help, 0);
}

// A null text empties the hint, and le_complete then leaves out its "Please input" line.
void lineedit_hints_set_color(lineedit_comp_list *list, const char *text, uint32_t color) {
    if (!list) return;
    str_safecopy2(list->hint, sizeof list->hint, text ? text : "");
    list->hint_color = color;
}

void lineedit_hints_set(lineedit_comp_list *list, const char *text) {
    lineedit_hints_set_color(list, text, 0);
}

void lineedit_color_set(uint32_t attr) {
    if (!le_out_is_tty()) return;
    // Goes back to the defaults first, so that an earlier colour or underline does not carry over;
    // for attr 0 this is the whole output.
    le_puts("\033[m");
    uint32_t f = attr & 0x7f;
    uint32_t b = (attr >> 8) & 0x7f;
    // Adding 29 maps 1..8 to the codes 30..37, and the bright bit adds 60: attribute 0x82 gives f
    // = 2 and 2 + 29 + 60 = 91.
    if (f) le_printf("\033[%um", f + 29 + ((attr & 0x80) ? 60 : 0));
    if (b) le_printf("\033[%um", b + 39 + ((attr & 0x8000) ? 60 : 0));
    if (attr & 0x10000) le_puts("\033[4m");
}

// A text in a colour (none for 0), the colour reset after it.
static void le_put_colored(const char *text, uint32_t color) {
    if (color) lineedit_color_set(color);
    le_puts(text);
    if (color) lineedit_color_set(0);
}

// A pager switched off holds -1 and has to keep it, so only a running count goes back to 0.
void lineedit_paging_start(void) {
    if (g_le.paging > 0) g_le.paging = 0;
}

int lineedit_paging_check(int written) {
    if (g_le.paging < 0 || !le_in_is_tty() || !le_out_is_tty()) return 0;
    // The screen may have changed since the last read.
    le_winsize_update();
    // The width turns characters into rows, rounded up: at 80 columns, 80 characters take one row
    // and 81 take two.
    int w = g_le.cols;
    // Even an empty line takes a row.
    int rows = written <= 0 ? 1 : (written + w - 1) / w;
    g_le.paging += rows;
    // On a 24-row terminal the stop comes once 23 rows are counted, which leaves the last row for
    // the prompt.
    if (g_le.paging < g_le.rows - 1) return 0;
    le_puts("*** Press <Space> or <Enter> to continue . . .");
    int32_t k = le_key_read(nullptr);
    if (k == 0) k = le_key_read(nullptr);
    static const char k_bs[] = "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";
    static const char k_sp[] = "                                              ";
    // Backs over the prompt, blanks it and backs over it again, so the next row of the listing
    // starts where the prompt stood.
    le_puts(k_bs);
    le_puts(k_sp);
    le_puts(k_bs);
    g_le.paging = 0;
    return (k == ' ' || k == 13 || k == 10) ? 0 : 1;
}

static void le_comp_pad(int n) {
    while (n-- > 0) fputc(' ', le_out());
}

static void le_comp_list_show(const lineedit_comp_list *l) {
    lineedit_paging_start();
    int longest = 0, helps = 0;
    for (int i = 0; i < l->count; i++) {
        int n = (int)strlen(l->words[i]);
        if (n > longest) longest = n;
        if (l->helps[i][0]) helps = 1;
    }
    if (helps) {
        for (int i = 0; i < l->count; i++) {
            le_put_colored(l->words[i], l->word_colors[i]);
            le_comp_pad(longest + 4 - (int)strlen(l->words[i]));
            le_put_colored(l->helps[i], l->help_colors[i]);
            le_puts("\n");
            if (lineedit_paging_check((int)strlen(l->helps[i]) + longest + 5)) return;
        }
        return;
    }
    int w = g_le.cols > 1 ? g_le.cols : 160;
    // Columns are longest + 4 wide, but the last needs no gap: with w 80 and longest 12, 67 / 16 +
    // 1 = 5 columns, using 4 * 16 + 12 = 76 cells.
    int cols = (w - 1 - longest) / (longest + 4) + 1;
    if (cols < 1) cols = 1;
    for (int i = 0; i < l->count; i++) {
        int col = i % cols;
        le_put_colored(l->words[i], l->word_colors[i]);
        if (col == cols - 1) {
            le_puts("\n");
            if (lineedit_paging_check(cols * (longest + 4))) return;
        } else if (i == l->count - 1) {
            le_puts("\n");
        } else {
            le_comp_pad(longest + 4 - (int)strlen(l->words[i]));
        }
    }
}

// Longest prefix common to every candidate, into out (64 bytes).
static int le_comp_common(const lineedit_comp_list *l, char *out) {
    // Needs at least one candidate. Each further word can only shorten n: "print", "printf",
    // "private" give 5, 5 and then 3.
    int n = (int)strlen(l->words[0]);
    for (int i = 1; i < l->count && n > 0; i++) {
        int k = 0;
        while (k < n && l->words[i][k] == l->words[0][k]) k++;
        n = k;
    }
    memcpy(out, l->words[0], (size_t)n);
    out[n] = 0;
    return n;
}

void le_complete(le_edit *e, int list_only) {
    // Nested reads run with hist_on 0 and so never complete; the cursor must be at the end because
    // the new text is put there.
    if (!e->hist_on || !g_le.complete || e->pos != e->len) return;
    lineedit_comp_list *l = &g_comp;
    // Resetting the count and the hint is enough, as adding a candidate rewrites its word, help
    // and colours.
    l->count = 0;
    l->hint[0] = 0;
    l->hint_color = 0;
    e->buf[e->len] = 0;
    g_le.complete(e->buf, l);
    if (l->count > LINEEDIT_COMP_MAX) l->count = LINEEDIT_COMP_MAX;
    if (!list_only && l->count > 0) {
        char prefix[LINEEDIT_COMP_WORD];
        int plen = le_comp_common(l, prefix);
        if (plen > 0) {
            // The part of the word already typed: the longest end of the line
            // that begins the prefix.
            int k = plen < e->len ? plen : e->len;
            while (k > 0 && memcmp(e->buf + e->len - k, prefix, (size_t)k) != 0) k--;
            int one = l->count == 1;
            // For "ls pri" and the single candidate "print", k is 3, so nlen = 6 - 3 + 5 + 1 = 9
            // and the line becomes "ls print " with its closing blank.
            int nlen = e->len - k + plen + one;
            if (nlen <= e->limit) {
                int ocur = e->pos, olen = e->len, base = e->len - k;
                memcpy(e->buf + base, prefix, (size_t)plen);
                if (one) e->buf[base + plen] = ' ';
                e->buf[nlen] = 0;
                e->len = e->pos = nlen;
                lineedit_refresh(e->prompt, e->buf, ocur, olen, e->pos, e->len, base + 1);
            }
        }
        // A single candidate needs no list, even when it did not fit within the limit.
        if (l->count == 1) return;
    }
    if (!l->hint[0] && l->count == 0) return;
    le_puts(" \b\n");
    if (l->hint[0]) {
        le_puts("Please input: ");
        le_put_colored(l->hint, l->hint_color);
        le_puts("\n");
    }
    le_comp_list_show(l);
    le_redraw_fresh(e);
}
