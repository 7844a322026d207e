// Line editor internals shared by its editing, history and completion files.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <stdio.h>

#include "libsh/lineedit.h"

#define LE_TAG "mish"

// Editor-wide state (one reader at a time).
struct le_global {
    char delims[LINEEDIT_DELIM_MAX + 1];
    char cut[LINEEDIT_CUT_SIZE];
    lineedit_complete_proc complete;
    uint32_t prompt_color;
    int paging;  // -1 off, else rows written since the last stop
    int cols;
    int rows;
    volatile sig_atomic_t winch;
    int in_fd;
    FILE *out;  // null: standard output
    // Bytes read from the terminal but not yet used as keys.
    unsigned char inbuf[256];
    int in_pos;
    int in_len;
};

extern le_global g_le;

// One read in progress.
struct le_edit {
    const char *prompt;
    int plen;
    char *buf;
    int limit;  // most characters in the line
    int pos;
    int len;
    int hist_on;  // history, search and completion enabled
    // History browsing.
    int browsing;
    uint32_t hidx;
    char saved[LINEEDIT_HIST_SIZE];
};

FILE *le_out(void);
void le_puts(const char *s);
void le_write(const char *s, int n);
void le_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int le_in_is_tty(void);
int le_out_is_tty(void);
// Reads the terminal size into g_le.cols and g_le.rows.
void le_winsize_update(void);
// One key: the byte or the decoded escape sequence; -1 at end of input.
// from_esc (may be null) tells whether the code came from an escape sequence.
int32_t le_key_read(int *from_esc);

// UTF-8: the length of the sequence a lead byte starts (0 for no lead byte), and
// the display columns of the first n bytes of a text.
int le_utf8_len(unsigned char lead);
int le_cols(const char *s, int n);
// Starts a listing: the pager counts its rows from here.
void lineedit_paging_start(void);

// Drawing: the prompt and the line at the terminal; mode 0 moves the cursor,
// 1 redraws everything, n > 1 redraws from line position n - 1.
void lineedit_refresh(const char *prompt, const char *line, int cursor, int length, int ncursor,
                      int nlength, int mode);

// History browsing and search of one read.
void le_hist_prev(le_edit *e);
void le_hist_next(le_edit *e);
void le_hist_first(le_edit *e);
void le_hist_last(le_edit *e);
void le_hist_search(le_edit *e, int with_line);
// Replaces the line by text (cut to the limit), cursor at the end, redrawn.
void le_set_line(le_edit *e, const char *text);

// Completion of one read (Tab: list_only 0; Alt-=, Alt-?: 1).
void le_complete(le_edit *e, int list_only);

// Runs the nested edit loop (history and completion off).
char *le_read_nested(const char *prompt, char *buf, int size, int init);
// Redraws the prompt and the line on a fresh terminal line.
void le_redraw_fresh(le_edit *e);
