// Path texts: separator clean-up, Windows forms to Unix forms, last element and
// directory part, extension removal, joins, the absolute and device tests and the
// canonical absolute path. "/" and backslash both count as separators wherever a
// test looks for one. Paths live in caller buffers of PL_MAX_PATH bytes unless a
// size is passed.
#pragma once

#include <stdint.h>
#include <wchar.h>

/* ---- separators ---- */

// Every backslash becomes "/", then runs of "/" collapse to one (in place).
char *path_collapse_slashes(char *path);
// The other separator becomes sep, then runs of sep collapse to one (in place).
char *path_unify_sep(char *path, char sep);
// On a text of 32-bit characters: "/" becomes backslash and runs of backslashes collapse.
wchar_t *path_wide_to_win(wchar_t *path);
// Backslashes become "/", a text made only of "/" becomes "/", a leading "file://"
// is removed and runs of "/" collapse (in place); returns path.
char *path_normalize(char *path);
// Strict copy (dst emptied on overflow, non-zero returned), then path_normalize.
int path_normalize_copy(const char *src, char *dst, uint64_t size);
// Backslashes become "/", runs collapse, trailing "/" go (unless the text is "/");
// "/c:..." becomes "/c_..." and "c:..." becomes "/c_...". The text grows by one
// byte in the second form: when that does not fit in PL_MAX_PATH it is emptied.
char *path_win_to_unix(char *path);
// Strict copy, then the same conversion within size bytes; 0, or non-zero with
// dst emptied.
int path_win_to_unix_copy(const char *src, char *dst, uint64_t size);
// Number of separators of either kind.
int path_count_sep(const char *path);

/* ---- parts ---- */

// Pointer after the last "/" or backslash (the whole text when there is none).
const char *path_basename(const char *path);
// Cut at the last separator, dropping it; unchanged when there is none.
char *path_dirname(char *path);
// Cut after the last separator, keeping it; empty when there is none.
char *path_dirname_sep(char *path);
// path_dirname_sep of a copy in one process-wide buffer (not re-entrant).
const char *path_dirname_static(const char *path);
// Cuts the last element at its last "."; returns path.
char *path_del_ext(char *path);
// A text longer than one character loses one trailing "/".
char *path_del_sep_tail(char *path);
// Last / first character is a separator; 0 for an empty text.
int path_has_sep_tail(const char *path);
int path_has_sep_head(const char *path);
// 1 when neither "/" nor backslash occurs.
int path_has_no_sep(const char *path);

/* ---- tests ---- */

// 1 for a text beginning with a separator or with a letter and ":", or containing
// "://" or ":" and two backslashes; a null path is logged and gives 0.
int path_is_absolute(const char *path);
// 1 when the text (with "/" read as backslash) is one of the device-namespace roots
// \\.\  \\?\  \\\  \\  and  \ .
int path_is_device(const char *path);
// 1 when both are equal after path_normalize.
int path_equal(const char *a, const char *b);
// 1 when their directory parts (path_dirname_sep) are equal after path_normalize.
int path_same_dir(const char *a, const char *b);

/* ---- joins ---- */

// An empty text becomes "/"; a text not ending in a separator gets "/" when it fits
// in PL_MAX_PATH (else logged and left unchanged); returns path.
char *path_add_sep_not_exist_tail(char *path);
// Strictly appends (PL_MAX_PATH) "/" unless path ends in a separator, then name
// without one leading separator; 0 or non-zero with path emptied.
int path_cat(char *path, const char *name);
// out = dir, "/" unless dir ends in a separator, then name without one leading
// separator; strict copies (an overflow empties out and returns non-zero).
int path_build2(char *out, uint64_t size, const char *dir, const char *name);
int path_build_max(char *out, const char *dir, const char *name);
// out (PL_MAX_PATH) = dir and a separator as in path_build2, then the bytes of the
// name with its backslash escapes decoded. Too long: logged, out empty, -1.
int path_build_unescape_name(char *out, const char *dir, const char *escaped_name);

/* ---- canonical and system forms ---- */

// Canonical absolute path into out (PL_MAX_PATH): a relative path is joined to base,
// or to the working directory when base is null; "." and ".." are resolved as text
// (a relative result keeps leading "../"; an empty one is "./"); a trailing "/" is
// kept. 0, or -1 with out empty.
int path_get_absolute(const char *path, const char *base, char *out);
// str_dquote_if_need within PL_MAX_PATH bytes; return out / path.
char *path_dquote_if_need(const char *path, char *out);
char *path_dquote_if_need_inplace(char *path);
// out (PL_MAX_PATH) = path without its extension followed by a new GUID text;
// 0 or non-zero with out empty.
int path_make_temp_name(const char *path, char *out);
// The system library's realpath into out (PL_MAX_PATH); out, or null with out empty.
char *path_realpath(const char *path, char *out);
