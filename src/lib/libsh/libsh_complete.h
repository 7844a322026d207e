// The shell's word completion for the line editor: command names first, then
// the command's own completer.
#pragma once

#include "libsh/libsh.h"
#include "libsh/lineedit.h"

#define LIBSH_COMPLETE_WORDS 4       // words of the typed line handed to a completer
#define LIBSH_COMPLETE_WORD_SIZE 256 // one of them, with its NUL

// A completion request handed to a command's completer.
struct libsh_complete_req {
    const char *words[LIBSH_COMPLETE_WORDS];  // the first words of the line ("" when not typed)
    int count;                                // how many words were typed (0 to 4)
    char last;                                // last character of the line (a blank: a new word starts)
    lineedit_comp_list *list;                 // the list to add to
};

// The line editor's completion proc (libsh_init registers it).
int libsh_complete_proc(const char *line, lineedit_comp_list *list);
// Adds the names of the table's rows that begin with typed; the row index n
// gives the colours (word 132 below 8, else 135; help 8 for odd n, else 7).
// Returns how many were added.
int libsh_complete_cmds(const libsh_cmd *rows, const char *typed, lineedit_comp_list *list);
// Adds once every word of the null-terminated list that begins with typed (all
// for null or ""): with its help and the command colours when helps is given,
// else in the colour 134. Returns how many were added.
int libsh_complete_words(lineedit_comp_list *list, const char *typed, const char *const *words,
                         const char *const *helps);

// Completers of the builtins show, set and call (their registries' names; set
// also the value list of a variable for the third word).
int builtin_show_complete(libsh_complete_req *req);
int builtin_set_complete(libsh_complete_req *req);
int builtin_call_complete(libsh_complete_req *req);
