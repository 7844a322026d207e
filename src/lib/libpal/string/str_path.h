// Path texts: separator clean-up, last element, directory part and joins.
// Paths live in caller buffers of PL_MAX_PATH bytes unless a size is passed.
#pragma once

#include <stdint.h>

// Backslashes become "/", a text made only of "/" becomes "/", a leading "file://"
// is removed and runs of "/" collapse (in place); returns path.
char *path_normalize(char *path);
// Pointer after the last "/" or backslash (the whole text when there is none).
const char *path_basename(const char *path);
// Cut at the last separator, dropping it; unchanged when there is none.
char *path_dirname(char *path);
// Cut after the last separator, keeping it; empty when there is none.
char *path_dirname_sep(char *path);
// A text longer than one character loses one trailing "/".
char *path_del_sep_tail(char *path);
// Last character is a separator; 0 for an empty text.
int path_has_sep_tail(const char *path);
// out = dir, "/" unless dir ends in a separator, then name without one leading
// separator; strict copies (an overflow empties out and returns non-zero).
int path_build2(char *out, uint64_t size, const char *dir, const char *name);
int path_build_max(char *out, const char *dir, const char *name);
