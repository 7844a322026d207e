// Line editor: reads one line for the interactive session. On a terminal it
// reads raw keys, edits with Emacs-style keys, browses and searches the
// history and completes words through a completion proc; otherwise (no
// terminal, or TERM "dumb", "cons25", "emacs") it reads a plain line.
#pragma once

#include <stdint.h>
#include <stdio.h>

#define LINEEDIT_DELIM_MAX 63     // word delimiter characters
#define LINEEDIT_CUT_SIZE 4096    // cut buffer, with its NUL
#define LINEEDIT_HIST_SLOTS 256   // lines kept in the history ring
#define LINEEDIT_HIST_SIZE 4096   // one history line, with its NUL
#define LINEEDIT_COMP_MAX 1024    // candidates of one completion list
#define LINEEDIT_COMP_WORD 64     // a candidate word, with its NUL
#define LINEEDIT_COMP_HELP 256    // a candidate's help text, with its NUL
#define LINEEDIT_HINT_SIZE 128    // the hint text, with its NUL
#define LINEEDIT_PATTERN_WORDS 16 // words of a history search pattern

// Candidates of one completion request.
struct lineedit_comp_list {
    int count;
    char words[LINEEDIT_COMP_MAX][LINEEDIT_COMP_WORD];
    char helps[LINEEDIT_COMP_MAX][LINEEDIT_COMP_HELP];
    uint32_t word_colors[LINEEDIT_COMP_MAX];
    uint32_t help_colors[LINEEDIT_COMP_MAX];
    char hint[LINEEDIT_HINT_SIZE];
    uint32_t hint_color;
};

// Completion proc: adds the candidates for the typed line (the text up to the
// cursor) to the list.
typedef int (*lineedit_complete_proc)(const char *line, lineedit_comp_list *list);

// Reads one line into buf (at most size - 1 characters). lineedit_read starts
// with an empty line, lineedit_read_init with buf's text. Returns buf, or null
// when no line was read: end of input, Ctrl-D on an empty line, Ctrl-G (errno
// EAGAIN), or a null buffer or a size below 2. The plain read strips every
// trailing "\n" and "\r"; the editor drops one trailing blank.
char *lineedit_read(const char *prompt, char *buf, int size);
char *lineedit_read_init(const char *prompt, char *buf, int size);

// Word delimiters (at most 63 characters); null is ignored.
void lineedit_delimiter_set(const char *text);
void lineedit_completion_register(lineedit_complete_proc proc);
// Colour attribute of the prompt.
void lineedit_prompt_color_set(uint32_t attr);
// Paging of long listings on (1) or off (0); returns whether it was on.
int lineedit_paging_set(int on);
// Clears the screen with the command "clear".
void lineedit_screen_clear(void);

// The descriptor keys are read from and the stream the editor draws on
// (standard input and standard output unless set; null out keeps it). Lets a
// caller run the editor on another terminal.
void lineedit_term_set(int in_fd, FILE *out);

// History.
void lineedit_history_clear(void);
// Lines of the file (up to 4095 characters, trailing "\n"/"\r" stripped; empty
// lines skipped) go into the next slots. 0, or -1 for a null path or a file
// that cannot be opened.
int lineedit_history_load(const char *path);
// Every non-empty slot, oldest first, as "%s\n". 0, or -1 when the file cannot
// be written.
int lineedit_history_save(const char *path);
// The numbered list on the editor's output, paged on a terminal.
void lineedit_history_show(void);
// Walks the slots oldest first, skipping empty ones and, with a pattern, the
// lines that do not match. select 0: writes each line ("%4d  %s\n" numbered,
// else "%s\n"), paged when asked, and returns how many were written. select
// k >= 1: writes nothing and returns the ring slot + 1 of the k-th match (0
// when there are fewer).
int lineedit_history_dump(FILE *stream, int numbered, const char *pattern, int select, int paged);
// Splits a search pattern into at most 16 lower-cased words (a word may be
// double-quoted, "-" before it excludes it); the words point into store
// (pattern length + 1 bytes at least). Returns the word count.
int lineedit_pattern_split(const char *pattern, char *store, char **words);
// 1 when the line contains every word without a leading "-" and none of the
// texts after a leading "-" (case-insensitive; words lower-cased), else 0.
int lineedit_pattern_match(const char *line, char **words, int count);
// Lines ever added (the newest is in slot (count - 1) mod 256); the text of a
// slot, or null for a slot number out of range.
uint32_t lineedit_history_count(void);
const char *lineedit_history_get(int slot);
// Adds a line as an accepted one would be: not when empty, "history" or equal
// to the newest line. 1 when added, else 0.
int lineedit_history_add(const char *line);

// Completion lists.
void lineedit_completion_add(lineedit_comp_list *list, const char *word, const char *help);
void lineedit_completion_add_color(lineedit_comp_list *list, const char *word, uint32_t word_color,
                                   const char *help, uint32_t help_color);
void lineedit_hints_set(lineedit_comp_list *list, const char *text);
void lineedit_hints_set_color(lineedit_comp_list *list, const char *text, uint32_t color);

// Paging: called with the number of characters just written; 1 when the
// listing should stop, else 0.
int lineedit_paging_check(int written);
// Writes the colour attribute's escape sequences (bits 0-6 foreground 1..8, 7
// bright, 8-14 background, 15 bright background, 16 underline; 0 the default)
// when the output is a terminal.
void lineedit_color_set(uint32_t attr);
