// Line editor. The editing terminal loop is not in this build: every line is read
// with the plain read that the editor uses when standard input is no terminal or
// TERM names a simple terminal.
#include "libsh/lineedit.h"

#include <stdio.h>
#include <string.h>

static uint32_t g_lineedit_prompt_color;

void lineedit_prompt_color_set(uint32_t attr) {
    g_lineedit_prompt_color = attr;
}

// Plain read: no prompt, no editing. A line longer than the buffer keeps its
// head; the rest of it is read and dropped, so that it never comes back as a
// line of its own.
static char *lineedit_read_plain(char *buf, int size) {
    buf[0] = 0;
    if (!fgets(buf, size, stdin)) return nullptr;
    size_t len = strlen(buf);
    if (len > 0 && buf[len - 1] != '\n' && len == (size_t)size - 1) {
        int c;
        while ((c = getc(stdin)) != EOF && c != '\n') {
        }
    }
    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) buf[--len] = 0;
    return buf;
}

char *lineedit_read(const char *prompt, char *buf, int size) {
    (void)prompt;
    if (!buf || size < 2) return nullptr;
    return lineedit_read_plain(buf, size);
}
