// Tokenizer for configuration-style files (crontabs and the like).
#include <string.h>

#include "applets/applib/ap_misc.h"
#include "applets/applib/ap_xfuncs.h"
#include "libpal/vfile/qvfile.h"

// Reads a stream line by line and cuts each line in place into tokens. A caller opens a parser,
// calls config_read until it returns 0, and then calls config_close. The tokens point into the
// parser's line buffer, so they hold only until the next config_read or the close. The line
// counter advances per physical line, so after joined lines a message names the last of them. No
// parser is allocated when the opener returns null.
parser_t *config_open2(const char *path, qvfile_stream *(*opener)(const char *path)) {
    qvfile_stream *fp = opener(path);
    if (!fp) return nullptr;
    parser_t *parser = (parser_t *)xzalloc(sizeof *parser);
    parser->fp = fp;
    return parser;
}

parser_t *config_open(const char *path) { return config_open2(path, fopen_or_warn_stdin); }

void config_close(parser_t *parser) {
    if (!parser) return;
    if (parser->fp) fclose_if_not_stdin(parser->fp);
    ap_free(parser->line);
    ap_free(parser->nline);
    ap_free(parser);
}

// One logical line into parser->line: "\n" stripped, backslash continuations joined.
// The length, or -1 at end of input with nothing read.
static ssize_t config_get_line(parser_t *P) {
    ssize_t len = getline_from_stream(&P->line, &P->line_alloc, P->fp);
    if (len < 0) return -1;
    P->lineno++;
    if (len && P->line[len - 1] == '\n') P->line[--len] = '\0';
    // The joined line is tested again, so a chain of continuations becomes one line. A backslash
    // on the last line of the input is dropped and the text before it kept.
    while (len && P->line[len - 1] == '\\') {
        P->line[--len] = '\0';
        ssize_t n = getline_from_stream(&P->nline, &P->nline_alloc, P->fp);
        if (n < 0) break;
        P->lineno++;
        if (n && P->nline[n - 1] == '\n') P->nline[--n] = '\0';
        // The extra byte is for the terminator: 3 bytes joined with 4 need room for 8.
        if ((size_t)(len + n + 1) > P->line_alloc) {
            P->line_alloc = (size_t)(len + n + 1);
            P->line = (char *)xrealloc(P->line, P->line_alloc);
        }
        memcpy(P->line + len, P->nline, (size_t)n + 1);
        len += n;
    }
    return len;
}

// The low byte of flags is the most tokens to store, the next byte the fewest accepted: 0x0206
// means two to six. The first character of delims is the comment character, and the delimiters
// follow it.
int config_read(parser_t *P, char **tokens, unsigned flags, const char *delims) {
    int ntokens = (int)(flags & 0xFF);
    int mintokens = (int)((flags >> 8) & 0xFF);
    char comment = *delims++;
    char alt_comment = (flags & PARSE_ALT_COMMENTS) ? delims[0] : comment;
    // Delimiters, and with PARSE_EOL_COMMENTS the comment character that ends a token.
    char stops[64];
    // One byte less than the array is offered, which leaves room to append the comment character.
    safe_strncpy(stops, delims, sizeof stops - 1);
    if (flags & PARSE_EOL_COMMENTS) {
        size_t n = strlen(stops);
        stops[n] = comment;
        stops[n + 1] = '\0';
    }

    for (;;) {
        // Cleared for each line, so slots without a token are null and nothing remains from a
        // rejected line.
        for (int i = 0; i < ntokens; i++) tokens[i] = nullptr;
        if (config_get_line(P) < 0) return 0;
        char *line = P->line;
        if (flags & PARSE_TRIM) line += strspn(line, delims);
        if (flags & PARSE_WS_COMMENTS) line = skip_whitespace(line);
        if (*line == '\0' || *line == comment || *line == alt_comment) continue;

        int t = 0;
        while (*line && t < ntokens) {
            if ((flags & PARSE_EOL_COMMENTS) && *line == comment) break;
            // Without PARSE_COLLAPSE, adjacent delimiters give empty tokens: "a::b" split at ':'
            // yields "a", "" and "b".
            tokens[t++] = line;
            if (t == ntokens && (flags & PARSE_GREEDY)) {
                // The rest of the line, up to a comment with PARSE_EOL_COMMENTS.
                if (flags & PARSE_EOL_COMMENTS) {
                    char *c = strchr(line, comment);
                    if (c) *c = '\0';
                }
                if (flags & PARSE_TRIM) {
                    size_t n = strlen(line);
                    while (n && strchr(delims, line[n - 1])) line[--n] = '\0';
                }
                break;
            }
            line += strcspn(line, stops);
            // Kept because the next write replaces this character with the terminator, and the
            // code below must know whether a comment began here.
            char ended = *line;
            if (ended == '\0') break;
            *line++ = '\0';
            if ((flags & PARSE_EOL_COMMENTS) && ended == comment) break;
            if (flags & PARSE_COLLAPSE) line += strspn(line, delims);
        }
        if (t < mintokens) {
            ap_error_msg("bad line %u: %d tokens found, %d needed", (unsigned)P->lineno, t, mintokens);
            if (flags & PARSE_MIN_DIE) ap_die();
            continue;
        }
        // At least 1 when ntokens is not 0, since empty lines were skipped above; 0 therefore
        // means end of input.
        return t;
    }
}
