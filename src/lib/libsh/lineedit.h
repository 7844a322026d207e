// Line editor: reads one line for the interactive session.
#pragma once

#include <stdint.h>

// Reads one line into buf (at most size - 1 characters, trailing "\n" and "\r"
// stripped). Returns buf, or null when no line was read (end of input, or a
// null buffer or a size below 2).
char *lineedit_read(const char *prompt, char *buf, int size);
// Colour attribute of the prompt.
void lineedit_prompt_color_set(uint32_t attr);
