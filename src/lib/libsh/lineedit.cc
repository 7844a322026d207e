// Line editor: the plain read, raw key reads and their decoding, drawing, and
// the edit loop with its key bindings.
//
// Map of this file:
//   output          buffered writes to the terminal, window size, settings
//   raw key reads   one read with line mode, echo, signal keys and flow control off;
//                   escape sequences decoded to key codes (unbound ones swallowed whole)
//   characters      UTF-8 lengths and display columns, cursor moves by character
//   edit operations insert, remove, words, case, transpose, redraw
//   the edit loop   key bindings, search, completion, history; the plain read without a terminal
// History and completion are in lineedit_hist.cc and lineedit_comp.cc.
#include "libsh/lineedit.h"

#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "libpal/os/os_proc.h"
#include "libpal/string/str_safe.h"
#include "libpal/vfile/qvfile.h"
#include "libpal/libpal.h"
#include "libsh/lineedit_imp.h"

#include "applets/applib/ap_misc.h"

// State shared by the editor's functions. The initialisers are positional, so a field added to
// le_global needs its value at the same place here. cols and rows stay 0 until le_winsize_update
// runs, and the drawing code takes 160 columns until then.
le_global g_le = {
    " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",  // delims
    {0},                                     // cut
    nullptr,                                 // complete
    0,                                       // prompt_color
    0,                                       // paging: on
    0,                                       // cols
    0,                                       // rows
    0,                                       // winch
    STDIN_FILENO,                            // in_fd
    nullptr,                                 // out: standard output
    {0},
    0,
    0,
};

// Key codes (see le_key_read).
#define K_CTRL(c) ((c) & 0x1f)
// A code packs the bytes of a sequence into one number, so that a single switch can handle each
// key. ESC b gives 0x1C00 + 0x62 = 0x1C62, and ESC [ A gives 0x1B00 + 0x41 = 0x1B41.
// le_key_after_esc must build exactly these values.
#define K_ALT(c) (0x1C00 + (c))
#define K_UP 0x1B41
#define K_DOWN 0x1B42
#define K_RIGHT 0x1B43
#define K_LEFT 0x1B44
#define K_HOME 0x311B7E
#define K_INSERT 0x321B7E
#define K_DELETE 0x331B7E
#define K_END 0x341B7E
#define K_PGUP 0x351B7E
#define K_PGDN 0x361B7E
// With a modifier the top byte is the modifier digit: ESC [ 1 ; 5 A gives 0x35 for '5', 0x31 for
// '1', then 0x1B and 0x41. The Alt codes below have '3' (0x33) in that place.
#define K_CTRL_UP 0x35311B41
#define K_CTRL_DOWN 0x35311B42
#define K_CTRL_RIGHT 0x35311B43
#define K_CTRL_LEFT 0x35311B44
#define K_CTRL_HOME 0x35311B48
#define K_CTRL_END 0x35311B46
#define K_CTRL_DELETE 0x35331B7E
#define K_ALT_UP 0x33311B41
#define K_ALT_DOWN 0x33311B42
#define K_ALT_RIGHT 0x33311B43
#define K_ALT_LEFT 0x33311B44
#define K_ALT_HOME 0x33311B48
#define K_ALT_END 0x33311B46
#define K_ALT_DELETE 0x33331B7E
#define K_ALT_BS 0x1C7F
#define K_F1 0x4F1B50
#define K_F2 0x4F1B51
#define K_F3 0x4F1B52
#define K_F4 0x4F1B53

// Output.

FILE *le_out(void) {
    // The standard output is looked up at each call, so a null out follows whatever stdout is at
    // that moment.
    return g_le.out ? g_le.out : stdout;
}

void le_write(const char *s, int n) {
    // A count of zero or less writes nothing, so lineedit_refresh can pass an empty tail when the
    // text was cut at its end.
    if (n > 0) fwrite(s, 1, (size_t)n, le_out());
}

void le_puts(const char *s) {
    fputs(s, le_out());
}

void le_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(le_out(), fmt, ap);
    va_end(ap);
}

static void le_blanks(int n) {
    static const char k_blanks[] = "                                                                ";
    while (n > 0) {
        int k = n < (int)sizeof k_blanks - 1 ? n : (int)sizeof k_blanks - 1;
        le_write(k_blanks, k);
        n -= k;
    }
}

int le_in_is_tty(void) {
    return isatty(g_le.in_fd);
}

int le_out_is_tty(void) {
    return isatty(fileno(le_out()));
}

void le_winsize_update(void) {
    struct winsize ws;
    memset(&ws, 0, sizeof ws);
    // A failed query or a size of 0 or 1 is replaced by 160 by 24, for instance when the output is
    // no terminal. The column arithmetic divides by cols, so it must not become 0.
    if (ioctl(fileno(le_out()), TIOCGWINSZ, &ws) != 0 || ws.ws_col <= 1 || ws.ws_row <= 1) {
        g_le.cols = 160;
        g_le.rows = 24;
        return;
    }
    g_le.cols = ws.ws_col;
    g_le.rows = ws.ws_row;
}

void lineedit_term_set(int in_fd, FILE *out) {
    g_le.in_fd = in_fd;
    // A null out keeps the output set before; it does not go back to the standard output.
    if (out) g_le.out = out;
    // Bytes read ahead belong to the former descriptor and are dropped with it.
    g_le.in_pos = g_le.in_len = 0;
}

void lineedit_delimiter_set(const char *text) {
    if (text) str_safecopy2(g_le.delims, sizeof g_le.delims, text);
}

void lineedit_completion_register(lineedit_complete_proc proc) {
    g_le.complete = proc;
}

void lineedit_prompt_color_set(uint32_t attr) {
    g_le.prompt_color = attr;
}

int lineedit_paging_set(int on) {
    // Any value but -1 means paging is on. The old state is returned as 1 or 0, so a caller can
    // switch paging off and hand the result back later to restore it.
    int was = g_le.paging != -1;
    g_le.paging = on ? 0 : -1;
    return was;
}

void lineedit_screen_clear(void) {
    // Pending text goes out before the child process runs. The output of "clear" is read through a
    // pipe and written to le_out, so it also reaches an output other than the standard one.
    fflush(le_out());
    char *text = nullptr;
    os_popen_handle *h = os_popen_argv("clear", "r");
    if (h) {
        text = os_popen_read_out(h);
        os_perrno_wait(h, 1000);
        os_pclose(h);
    }
    // Without the command the terminal still gets cleared.
    le_puts(text && text[0] ? text : "\033[H\033[2J");
    pl_free(text);
}

// Raw key reads.

// One byte from the terminal. The canonical mode, echo and signal keys are
// off only while the read waits; whatever arrived with the first byte is kept
// for the next keys, so that a paste costs one read. -1 at end of input.
static int le_getc(void) {
    // Bytes left from the previous read are served first, without touching the terminal settings.
    if (g_le.in_pos < g_le.in_len) return g_le.inbuf[g_le.in_pos++];
    // The edit loop draws through a buffered stream, so the drawing must be pushed out before the
    // wait, or the user would type at a stale screen.
    fflush(le_out());
    struct termios old, raw;
    // If the settings cannot be read, the read still takes place, in whatever mode the descriptor
    // is in, and nothing is restored afterwards.
    int have = tcgetattr(g_le.in_fd, &old) == 0;
    if (!have) perror("tcsetattr");
    if (have) {
        raw = old;
        // Without ICANON each byte arrives at once instead of after Enter. Without ISIG Ctrl-C and
        // Ctrl-Z arrive as bytes 3 and 26, which the edit loop handles itself.
        raw.c_lflag &= (tcflag_t) ~(ICANON | ECHO | ISIG);
        // Flow control off too: Ctrl-S is the search key, not a freeze of the terminal.
        raw.c_iflag &= (tcflag_t) ~IXON;
        // The read waits with no time limit until at least one byte is there, then returns what
        // has arrived.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(g_le.in_fd, TCSANOW, &raw) != 0) perror("tcsetattr");
    }
    ssize_t n;
    do {
        // A signal such as a window size change interrupts the read, which is then started again.
        // The loop therefore sees the winch flag only after the next key.
        n = read(g_le.in_fd, g_le.inbuf, sizeof g_le.inbuf);
    } while (n < 0 && errno == EINTR);
    // The old settings come back before the byte is handled, so a handler that exits, stops the
    // process or runs a child leaves the terminal as it was found.
    if (have && tcsetattr(g_le.in_fd, TCSANOW, &old) != 0) perror("tcsetattr");
    if (n <= 0) return -1;
    // The first byte is returned directly, so reading goes on at index 1. On end of input the
    // positions stay equal, and the next call reads from the descriptor again.
    g_le.in_len = (int)n;
    g_le.in_pos = 1;
    return g_le.inbuf[0];
}

// The rest of a control sequence up to its final byte (0x40 to 0x7E): 0, the code
// of no key, or -1 at end of input.
static int32_t le_skip_csi(void) {
    int c;
    do {
        // For ESC [ 1 5 ~ the caller has used up "15"; the '~' read here is the final byte and the
        // result is 0. Stopping earlier would leave the rest to be inserted as typed text.
        c = le_getc();
    } while (c >= 0 && !(c >= 0x40 && c <= 0x7E));
    return c < 0 ? -1 : 0;
}

// The rest of an escape sequence after ESC and its first byte c1.
static int32_t le_key_after_esc(int c1, int *from_esc) {
    *from_esc = 1;
    if (c1 < 0) return -1;
    if (c1 == '[') {
        int c2 = le_getc();
        if (c2 < 0) return -1;
        if (c2 >= '0' && c2 <= '9') {
            // Only the digits up to '6' have codes of their own in the form ESC [ digit ~. For '7'
            // to '9' a '0' stands in for the next byte, which leads to the skip below: ESC [ 7 ~
            // is swallowed and gives 0.
            int c3 = c2 <= '6' ? le_getc() : '0';
            if (c3 < 0) return -1;
            // ESC [ 3 ~ gives 0x33 << 16 plus 0x1B7E, that is 0x331B7E, K_DELETE.
            if (c3 == '~') return ((int32_t)c2 << 16) + 0x1B7E;
            if (c3 == ';') {
                int m = le_getc();
                int x = le_getc();
                if (m < 0 || x < 0) return -1;
                // A second modifier digit or a further parameter has no key code, so the sequence
                // is read to its end.
                if ((x >= '0' && x <= '9') || x == ';') return le_skip_csi();
                // Modifiers other than 3 (Alt) and 5 (Ctrl) have no bindings. Shift-Up, ESC [ 1 ;
                // 2 A, is complete at this point and gives 0.
                if (m != '3' && m != '5') return 0;
                // Ctrl-Right, ESC [ 1 ; 5 C, becomes 0x35311B43, K_CTRL_RIGHT. The sum is unsigned
                // so that a large modifier byte cannot overflow a signed shift.
                return (int32_t)(((uint32_t)m << 24) + ((uint32_t)c2 << 16) + 0x1B00 + (uint32_t)x);
            }
            // A longer number (F5 to F12 as ESC [ 15 ~ and so on, with or without
            // modifiers, a paste mark ESC [ 200 ~): the whole sequence is one key that
            // nothing is bound to.
            if (c3 >= '0' && c3 <= '9') return le_skip_csi();
            // The result is a printable digit, but from_esc is set, which keeps the edit loop from
            // inserting it.
            return c2;
        }
        if (c2 == '[') {
            int c3 = le_getc();
            if (c3 < 0) return -1;
            // The Linux console sends its F1 as ESC [ [ A. It becomes 0x5B1B41 here and K_F1 in
            // le_key_translate.
            return 0x5B1B00 + c3;
        }
        return 0x1B00 + c2;
    }
    if (c1 == 'O') {
        int c2 = le_getc();
        if (c2 < 0) return -1;
        // ESC O with a modifier digit before the key (F1 to F4 on some terminals).
        if (c2 >= '0' && c2 <= '9') return le_getc() < 0 ? -1 : 0;
        return 0x4F1B00 + c2;
    }
    // Any other byte after ESC is the Alt form of that key. Upper and lower case stay apart, so
    // the edit loop binds both.
    return 0x1C00 + c1;
}

// Unifies the variants of one key.
static int32_t le_key_translate(int32_t k) {
    switch (k) {
    // Terminals send either 127 or 8 for Backspace; the edit loop has a case for 8 alone.
    // Alt-Backspace is not changed here, since its code is 0x1C7F, and has its own case.
    case 127: return 8;
    case 0x1B46: return K_END;
    case 0x1B48: return K_HOME;
    case 0x4F1B41: return K_CTRL_UP;
    case 0x4F1B42: return K_CTRL_DOWN;
    case 0x4F1B43: return K_CTRL_RIGHT;
    case 0x4F1B44: return K_CTRL_LEFT;
    case 0x5B1B41: return K_F1;
    case 0x5B1B42: return K_F2;
    case 0x5B1B43: return K_F3;
    case 0x5B1B44: return K_F4;
    default: return k;
    }
}

int32_t le_key_read(int *from_esc) {
    int dummy;
    // A caller that does not care about the escape flag may pass null; the decoding below can then
    // write through the pointer without a test.
    if (!from_esc) from_esc = &dummy;
    *from_esc = 0;
    int c = le_getc();
    if (c != 27) return c < 0 ? -1 : le_key_translate(c);
    // There is no time limit after ESC, so ESC pressed alone waits for the next key and joins with
    // it. This is what lets ESC followed by b stand for Alt-B.
    int c1 = le_getc();
    if (c1 != 27) {
        int32_t k = le_key_after_esc(c1, from_esc);
        return k < 0 ? -1 : le_key_translate(k);
    }
    // ESC before a key sequence: its Alt form.
    int32_t k = le_key_after_esc(le_getc(), from_esc);
    if (k < 0) return -1;
    k = le_key_translate(k);
    // ESC ESC [ A decodes to K_UP and is returned as K_ALT_UP. A key with no case here keeps its
    // plain code, so ESC ESC b is still Alt-B.
    switch (k) {
    case K_UP: return K_ALT_UP;
    case K_DOWN: return K_ALT_DOWN;
    case K_RIGHT: return K_ALT_RIGHT;
    case K_LEFT: return K_ALT_LEFT;
    case K_HOME: return K_ALT_HOME;
    case K_END: return K_ALT_END;
    case K_DELETE: return K_ALT_DELETE;
    default: return k;
    }
}

// Drawing. Positions in the line are bytes of UTF-8 text; the screen counts
// columns, which the last drawn copy of the line turns old positions into.

static char g_shown[LINEEDIT_HIST_SIZE];
// g_shown holds the text as last drawn, up to this length. Callers change the edit buffer before
// they draw, so the old cursor column can no longer be measured there.
static int g_shown_len;

int le_utf8_len(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    // Continuation bytes, the leads 0xC0 and 0xC1, and bytes from 0xF5 up start no character.
    // le_cols counts such a byte as one column, and the edit loop drops it when typed.
    return 0;
}

// Display columns of the first n bytes of s (a byte that is no UTF-8 counts one).
int le_cols(const char *s, int n) {
    int cols = 0;
    for (int i = 0; i < n;) {
        const unsigned char *b = (const unsigned char *)s + i;
        int k = le_utf8_len(b[0]);
        // A character cut off by n is also counted byte by byte, so the loop does not read past
        // the first n bytes.
        if (k <= 1 || i + k > n) {
            cols++;
            i++;
            continue;
        }
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. The bytes E2 82 AC give 2, then 0x82, then 0x20AC.
        uint32_t cp = b[0] & (0x7F >> k);
        for (int j = 1; j < k; j++) cp = (cp << 6) | (b[j] & 0x3F);
        int w = ap_wcwidth(cp);
        // A code point without a width counts as one column; a width of 0 adds nothing, so the
        // cursor does not move for it.
        cols += w < 0 ? 1 : w;
        i += k;
    }
    return cols;
}

static int le_is_cont(char c) { return ((unsigned char)c & 0xC0) == 0x80; }

// The character boundary after (before) position p.
static int le_next(const le_edit *e, int p) {
    // At the end of the line the result is the end itself, so deleting there removes an empty
    // range, which le_remove ignores.
    if (p >= e->len) return e->len;
    p++;
    while (p < e->len && le_is_cont(e->buf[p])) p++;
    return p;
}

static int le_prev(const le_edit *e, int p) {
    if (p <= 0) return 0;
    p--;
    while (p > 0 && le_is_cont(e->buf[p])) p--;
    return p;
}

// Relative cursor move between two columns of the prompt-and-line text.
static void le_move(int from, int to) {
    int w = g_le.cols > 1 ? g_le.cols : 160;
    // Both columns count from the start of the prompt and are split into row and column. With 80
    // columns, from 85 to 10 is row 1, column 5 to row 0, column 10: one up, five right. Equal
    // parts send nothing, because terminals take a count of 0 as 1.
    int r0 = from / w, c0 = from % w, r1 = to / w, c1 = to % w;
    if (r1 < r0) le_printf("\033[%dA", r0 - r1);
    else if (r1 > r0) le_printf("\033[%dB", r1 - r0);
    if (c1 > c0) le_printf("\033[%dC", c1 - c0);
    else if (c1 < c0) le_printf("\033[%dD", c0 - c1);
}

// cursor and length are the old positions, in the text last drawn; ncursor and nlength belong to
// line. Mode 0 just moves the cursor, mode 1 redraws prompt and line, and a larger mode redraws
// from byte mode - 1. An edit at byte p thus passes p + 1, and p = 0 becomes a full redraw.
void lineedit_refresh(const char *prompt, const char *line, int cursor, int length, int ncursor,
                      int nlength, int mode) {
    int w = g_le.cols > 1 ? g_le.cols : 160;
    int plen = le_cols(prompt, (int)strlen(prompt));
    // The old positions are in the text drawn last.
    int ocur = le_cols(g_shown, cursor < g_shown_len ? cursor : g_shown_len);
    // The old positions are limited to the stored copy, which may be shorter than the line.
    int olen = le_cols(g_shown, length < g_shown_len ? length : g_shown_len);
    int ncur = le_cols(line, ncursor), nlen = le_cols(line, nlength);
    if (mode == 0) {
        le_move(plen + ocur, plen + ncur);
        return;
    }
    int start = 0;
    if (mode == 1) {
        // The terminal cursor is still at the old position, which may be on a lower row of a
        // wrapped line. It goes up to the prompt's row before the carriage return.
        int r0 = (plen + ocur) / w;
        if (r0 > 0) le_printf("\033[%dA", r0);
        le_puts("\r");
        if (g_le.prompt_color) lineedit_color_set(g_le.prompt_color);
        le_puts(prompt);
        if (g_le.prompt_color) lineedit_color_set(0);
    } else {
        start = mode - 1;
        if (start > nlength) start = nlength;
        // The text before start is already on the screen, so writing begins there and long lines
        // are not redrawn whole for each key.
        le_move(plen + ocur, plen + le_cols(line, start));
    }
    le_write(line + start, nlength - start);
    int end = plen + nlen;
    // A shorter line leaves old characters behind. Going from 10 columns to 7 writes three blanks,
    // and the cursor then stands 10 columns after the prompt, which end must reflect for the move
    // back.
    if (olen > nlen) {
        le_blanks(olen - nlen);
        end = plen + olen;
    }
    // At the right margin the terminal holds the cursor in the last column:
    // a line feed and "\r" put it at the start of the next row.
    if (end > 0 && end % w == 0) le_puts("\n\r");
    le_move(end, plen + ncur);
    // The copy is updated after the old positions were measured, ready for the next call. Mode 0
    // returns before this, as the text has not changed.
    g_shown_len = nlength < (int)sizeof g_shown ? nlength : (int)sizeof g_shown - 1;
    memcpy(g_shown, line, (size_t)g_shown_len);
}

// Edit operations.

static void le_draw(le_edit *e, int ocur, int olen, int mode) {
    // The buffer, e->pos and e->len must hold the new state already; ocur and olen are the values
    // saved before the change.
    lineedit_refresh(e->prompt, e->buf, ocur, olen, e->pos, e->len, mode);
}

void le_redraw_fresh(le_edit *e) {
    // Old cursor and length of 0 tell the drawing that nothing of the line is on the screen, so
    // the caller must have put the cursor on an empty row first.
    lineedit_refresh(e->prompt, e->buf, 0, 0, e->pos, e->len, 1);
}

void le_set_line(le_edit *e, const char *text) {
    int ocur = e->pos, olen = e->len;
    // A text longer than the limit is cut, and the cursor goes to the end. The move below also
    // works when text lies inside the buffer.
    int n = (int)strnlen(text, (size_t)e->limit);
    memmove(e->buf, text, (size_t)n);
    e->buf[n] = 0;
    e->len = e->pos = n;
    le_draw(e, ocur, olen, 1);
}

static int le_is_delim(char c) {
    // With the default set, bytes of multi-byte characters are no delimiters, so a word boundary
    // does not fall inside a character.
    return c == 0 || strchr(g_le.delims, c) != nullptr;
}

static int le_is_blank(char c) {
    return c == ' ' || c == '\t';
}

static int le_word_left(const le_edit *e, int p) {
    while (p > 0 && le_is_delim(e->buf[p - 1])) p--;
    while (p > 0 && !le_is_delim(e->buf[p - 1])) p--;
    // Delimiters before the cursor are skipped first, then the word: from the end of "ls foo  "
    // (8) the result is 3, the start of "foo".
    return p;
}

static int le_word_right(const le_edit *e, int p) {
    while (p < e->len && !le_is_delim(e->buf[p])) p++;
    while (p < e->len && le_is_delim(e->buf[p])) p++;
    // The result is the start of the next word, not the end of this one: from 0 in "ls foo" it is
    // 3.
    return p;
}

// Removes [from, to) from the line; with cut, into the cut buffer.
static void le_remove(le_edit *e, int from, int to, int cut) {
    if (from < 0) from = 0;
    if (to > e->len) to = e->len;
    // An empty range changes neither the screen nor the cut buffer, so cutting at the end of the
    // line keeps the earlier cut for pasting.
    if (from >= to) return;
    if (cut) {
        int n = to - from;
        if (n > LINEEDIT_CUT_SIZE - 1) n = LINEEDIT_CUT_SIZE - 1;
        memcpy(g_le.cut, e->buf + from, (size_t)n);
        g_le.cut[n] = 0;
    }
    int ocur = e->pos, olen = e->len;
    // The extra byte carries the terminating NUL along.
    memmove(e->buf + from, e->buf + to, (size_t)(e->len - to) + 1);
    e->len -= to - from;
    // A cursor behind the range moves left by its length, one inside it goes to its start.
    // Removing [1, 3) with the cursor at 5 puts it at 3.
    if (e->pos >= to) e->pos -= to - from;
    else if (e->pos > from) e->pos = from;
    le_draw(e, ocur, olen, from + 1);
}

// Inserts n characters at the cursor when the line stays within the limit.
static void le_insert(le_edit *e, const char *s, int n) {
    // The text goes in whole or not at all, so no character is split at the limit. With a limit of
    // 255 and 250 bytes in the line, a paste of 10 bytes does nothing.
    if (n <= 0 || e->len + n > e->limit) return;
    int ocur = e->pos, olen = e->len;
    memmove(e->buf + e->pos + n, e->buf + e->pos, (size_t)(e->len - e->pos) + 1);
    memcpy(e->buf + e->pos, s, (size_t)n);
    e->len += n;
    e->pos += n;
    le_draw(e, ocur, olen, ocur + 1);
}

static void le_goto(le_edit *e, int p) {
    // Positions outside the line are moved to its nearest end, so callers may pass the result of
    // their arithmetic directly.
    if (p < 0) p = 0;
    if (p > e->len) p = e->len;
    int ocur = e->pos;
    e->pos = p;
    le_draw(e, ocur, e->len, 0);
}

// Upper-case (1), lower-case (2) or capitalise (3) the current or next word.
static void le_case(le_edit *e, int how) {
    int p = e->pos;
    while (p < e->len && le_is_delim(e->buf[p])) p++;
    int start = p;
    for (; p < e->len && !le_is_delim(e->buf[p]); p++) {
        unsigned char c = (unsigned char)e->buf[p];
        // Capitalising changes the first byte of the word and leaves the rest as typed.
        if (how == 1 || (how == 3 && p == start)) e->buf[p] = (char)toupper(c);
        else if (how == 2) e->buf[p] = (char)tolower(c);
    }
    int ocur = e->pos;
    // The cursor ends behind the word, so repeating the key goes on to the next one. In "foo bar"
    // with the cursor at 3, Alt-C gives "foo Bar" with the cursor at 7.
    e->pos = p;
    le_draw(e, ocur, e->len, start + 1);
}

// Exchanges the characters [a, m) and [m, z) of the line.
static void le_swap_chars(le_edit *e, int a, int m, int z) {
    // Room for one UTF-8 character. Callers must check that [a, m) is at most 4 bytes, since
    // le_prev can step back over a longer run of stray continuation bytes.
    char t[4];
    int k = m - a;
    memcpy(t, e->buf + a, (size_t)k);
    memmove(e->buf + a, e->buf + m, (size_t)(z - m));
    // The second character may have another length than the first, so the saved one goes to a + (z
    // - m), not to m.
    memcpy(e->buf + a + (z - m), t, (size_t)k);
}

static void le_transpose(le_edit *e) {
    char *b = e->buf;
    int p = e->pos;
    int ocur = e->pos;
    int q = le_prev(e, p), r = le_next(e, p);
    // Inside a word the characters before and under the cursor change places and the cursor moves
    // past both: "abcd" at 2 becomes "acbd" at 3.
    if (p > 0 && p < e->len && !le_is_delim(b[q]) && !le_is_delim(b[p]) && p - q <= 4) {
        le_swap_chars(e, q, p, r);
        e->pos = r;
        le_draw(e, ocur, e->len, q + 1);
    } else if (p > 0 && q > 0 && !le_is_delim(b[le_prev(e, q)]) && !le_is_delim(b[q]) &&
               q - le_prev(e, q) <= 4) {
        // Otherwise the two characters before the cursor change places and the cursor stays: "abc"
        // at 3 becomes "acb". Neither case exchanges a delimiter.
        int o = le_prev(e, q);
        le_swap_chars(e, o, q, p);
        le_draw(e, ocur, e->len, o + 1);
    }
}

// Up (-1) or down (1) one row of a wrapped line; 0 when the cursor is on the
// first (last) row already.
static int le_row_move(le_edit *e, int dir) {
    int w = g_le.cols > 1 ? g_le.cols : 160;
    int plen = le_cols(e->prompt, (int)strlen(e->prompt));
    // Rows are counted from the start of the prompt, because the prompt takes up part of the first
    // row.
    int cur = plen + le_cols(e->buf, e->pos);
    int row = cur / w;
    int last = (plen + le_cols(e->buf, e->len)) / w;
    // The 0 lets the plain Up and Down keys fall back to the history.
    if (dir < 0 ? row == 0 : row == last) return 0;
    // The character at the same column of the next (previous) row.
    int target = cur + dir * w - plen, p = 0;
    while (p < e->len && le_cols(e->buf, le_next(e, p)) <= target) p = le_next(e, p);
    // With 80 columns and a prompt of 2, going up from column 85 aims at line column 85 - 80 - 2 =
    // 3. A target under the prompt gives the start of the line, and one past a short last row
    // gives its end.
    le_goto(e, p);
    return 1;
}

// Moves the cursor to the end of the line and starts a new terminal line.
static void le_newline(le_edit *e) {
    // The cursor may be on an upper row of a wrapped line; output that follows would overwrite the
    // rows below it without this move.
    le_goto(e, e->len);
    le_puts(" \b\n");
}

// This text is not derived from the key switch in le_edit_loop, so a changed binding has to be
// changed here as well.
static const char *const k_key_help[] = {
    " Misc Commands",
    "+--------------------------+------------------------------------------------+",
    "| Enter, Ctrl-J            | Accept the line                                |",
    "| Ctrl-D                   | Delete the character under the cursor,         |",
    "|                          | or end the input on an empty line              |",
    "| F1                       | Show this help                                 |",
    "+--------------------------+------------------------------------------------+",
    " Move Commands",
    "+--------------------------+------------------------------------------------+",
    "| Ctrl-B, Left             | Back one character                             |",
    "| Ctrl-F, Right            | Forward one character                          |",
    "| Ctrl-A, Home             | Start of the line                              |",
    "| Ctrl-E, End              | End of the line                                |",
    "| Alt-B, ESC+Left,         | Back one word                                  |",
    "| Ctrl-Left, Alt-Left      |                                                |",
    "| Alt-F, ESC+Right,        | Forward one word                               |",
    "| Ctrl-Right, Alt-Right    |                                                |",
    "| ESC+Up, Ctrl-Up, Alt-Up  | Up one row of a wrapped line                   |",
    "| ESC+Down, Ctrl-Down,     | Down one row of a wrapped line                 |",
    "| Alt-Down                 |                                                |",
    "+--------------------------+------------------------------------------------+",
    " Edit Commands",
    "+--------------------------+------------------------------------------------+",
    "| Printable keys           | Insert at the cursor (not on a full line)      |",
    "| Delete                   | Delete the character under the cursor          |",
    "| Ctrl-H, Backspace        | Delete the character before the cursor         |",
    "| Ctrl-T                   | Transpose two characters                       |",
    "| Alt-U                    | Upper-case the word                            |",
    "| Alt-L                    | Lower-case the word                            |",
    "| Alt-C                    | Capitalise the word                            |",
    "| Alt-\\                    | Delete the blanks around the cursor            |",
    "| Alt-R                    | Revert: empty the line                         |",
    "+--------------------------+------------------------------------------------+",
    " Cut&Paste Commands",
    "+--------------------------+------------------------------------------------+",
    "| Ctrl-K, Ctrl-End,        | Cut to the end of the line                     |",
    "| Alt-End, ESC+End         |                                                |",
    "| Ctrl-U, Ctrl-Home,       | Cut to the start of the line                   |",
    "| Alt-Home, ESC+Home       |                                                |",
    "| Ctrl-X                   | Cut the whole line                             |",
    "| Ctrl-W                   | Cut to the previous blank                      |",
    "| Alt-Backspace, Ctrl-_,   | Cut the word before the cursor                 |",
    "| ESC+Backspace            |                                                |",
    "| Alt-D, Alt-Delete,       | Cut the word after the cursor                  |",
    "| Ctrl-Delete, ESC+Delete  |                                                |",
    "| Ctrl-Y, Ctrl-V, Insert   | Paste the last cut                             |",
    "+--------------------------+------------------------------------------------+",
    " Complete Commands",
    "+--------------------------+------------------------------------------------+",
    "| Tab                      | Complete the word                              |",
    "| Alt-=, Alt-?             | List the possible completions                  |",
    "|                          | (with the cursor at the end of the line)       |",
    "+--------------------------+------------------------------------------------+",
    " History Commands",
    "+--------------------------+------------------------------------------------+",
    "| Ctrl-P, Up               | Previous history line                          |",
    "| Ctrl-N, Down             | Next history line                              |",
    "| Alt-<, PgUp              | First history line                             |",
    "| Alt->, PgDn              | Back to the line being edited                  |",
    "| Ctrl-R, Ctrl-S           | Search the history                             |",
    "| F4                       | Search with the line as the pattern            |",
    "| F2                       | Show the history                               |",
    "| F3                       | Clear the history                              |",
    "+--------------------------+------------------------------------------------+",
    " Control Commands",
    "+--------------------------+------------------------------------------------+",
    "| Ctrl-C                   | Exit the program                               |",
    "| Ctrl-G                   | Abort the line                                 |",
    "| Ctrl-L                   | Clear the screen                               |",
    "| Ctrl-Z                   | Suspend the program                            |",
    "| Ctrl-^                   | Keyboard debug mode                            |",
    "+--------------------------+------------------------------------------------+",
    "",
    " Notes:",
    "   ESC stands in for Alt: press ESC, release it, then the key (ESC b = Alt-B).",
    "   In a line that wraps, Up and Down move one row; on the first or last row,",
    "   or with the cursor at the end of the line, they fetch history lines.",
};

// Shown by F1 when the line is read without history, as le_read_nested does.
static const char *const k_search_help[] = {
    "Patterns are separated by ' ', patter match is case insensitive:",
    "  (Hint: use Ctrl-Y/Ctrl-V/Insert to paste last paterns)",
    "    select:   choose line including 'select'",
    "    -select:  choose line excluding 'select'",
    "    \"select from\":  choose line including \"select from\"",
    "    -\"select from\": choose line excluding \"select from\"",
    "Example:",
    "    \"select from\" where -\"order by\" -limit:  ",
    "         choose line including \"select from\" and 'where'",
    "         and excluding \"order by\" or 'limit'",
};

static void le_help(int search) {
    const char *const *lines = search ? k_search_help : k_key_help;
    int n = search ? (int)(sizeof k_search_help / sizeof *k_search_help)
                   : (int)(sizeof k_key_help / sizeof *k_key_help);
    lineedit_paging_start();
    for (int i = 0; i < n; i++) {
        le_printf("%s\n", lines[i]);
        // The pager is told the length of the line just written; a non-zero answer ends the
        // listing early.
        if (lineedit_paging_check((int)strlen(lines[i]))) break;
    }
}

static void le_key_debug(void) {
    le_puts(" \b\nEnter keyboard debug mode, <Ctrl-C> to exit debug\n");
    for (;;) {
        // Bytes are read undecoded, so an arrow key shows up as its separate bytes. Ctrl-C arrives
        // as byte 3 because signal keys are off during the read.
        int c = le_getc();
        if (c < 0 || c == 3) break;
        le_printf("%3d 0x%02x (%c)\n", c, c, (c >= 32 && c < 127) ? c : ' ');
    }
}

static void le_history_clear_ask(void) {
    le_puts(" \b\n!!! Confirm to clear history [y]: ");
    int32_t k = le_key_read(nullptr);
    // Any other key, an upper-case Y and the end of input leave the history as it is.
    if (k == 'y') {
        le_puts(" \b\nHistory are cleared!");
        lineedit_history_clear();
    }
    le_puts(" \b\n");
}

static void le_on_winch(int sig) {
    (void)sig;
    // The handler sets a flag and nothing more: it may interrupt a half-written drawing, and stdio
    // must not be used from a signal handler.
    g_le.winch = 1;
}

// The edit loop. Returns buf, or null when the read ended without a line.
static char *le_edit_loop(const char *prompt, char *buf, int size, int init, int hist_on) {
    le_edit ed;
    memset(&ed, 0, sizeof ed);
    le_edit *e = &ed;
    e->prompt = prompt ? prompt : "";
    e->plen = (int)strlen(e->prompt);
    e->buf = buf;
    // One byte stays reserved for the terminating NUL, which the edit operations move along with
    // the text.
    e->limit = size - 1;
    e->hist_on = hist_on;
    e->hidx = lineedit_history_count();
    // With init the text already in buf is the starting line, cut to the limit; otherwise buf may
    // hold anything and is emptied.
    if (init) {
        e->len = (int)strnlen(buf, (size_t)e->limit);
        buf[e->len] = 0;
    } else {
        buf[0] = 0;
    }
    e->pos = e->len;

    le_winsize_update();
    struct sigaction sa, old_sa;
    // The flags stay 0, so SA_RESTART is not set and a size change interrupts the waiting read.
    // The former handler is kept and put back when the loop ends.
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = le_on_winch;
    sigemptyset(&sa.sa_mask);
    int have_old = sigaction(SIGWINCH, &sa, &old_sa) == 0;
    // The zeros keep the text of the previous line, still in g_shown, from being measured or
    // blanked out.
    le_draw(e, 0, 0, 1);

    char *result = nullptr;
    int aborted = 0;
    for (;;) {
        int from_esc = 0;
        int32_t k = le_key_read(&from_esc);
        if (k < 0) {
            // End of input on the terminal.
            le_puts("\n");
            // Clearing errno sets the end of input apart from Ctrl-G, for which EAGAIN is set
            // after the loop.
            errno = 0;
            if (g_le.in_fd == STDIN_FILENO) {
                // Lets the caller see the end of input on standard input.
                int c = getc(stdin);
                // If there is input after all, the byte goes back so that the next reader gets it.
                if (c != EOF) ungetc(c, stdin);
            }
            break;
        }
        if (g_le.winch) {
            g_le.winch = 0;
            le_winsize_update();
            // With the new width the cursor first goes to the start of the line; everything from
            // that row down is then erased and drawn again. The key that ended the wait is handled
            // afterwards.
            lineedit_refresh(e->prompt, e->buf, e->pos, e->len, 0, e->len, 0);
            le_puts("\r\033[J");
            le_redraw_fresh(e);
        }
        int done = 0;  // 1 accept, -1 abort
        if (k >= 32 && k < 127) {
            // A printable code that came out of an escape sequence is part of an unknown key, not
            // text.
            if (!from_esc) {
                e->browsing = 0;
                char ch = (char)k;
                le_insert(e, &ch, 1);
            }
        } else if (k >= 0x80 && k <= 0xFF) {
            // A UTF-8 character, typed or pasted: its bytes are inserted together; a
            // byte that starts no valid sequence is dropped.
            char ch[4] = {(char)k};
            // For the bytes C3 A9 the length is 2: A9 is fetched and both go in with one insert,
            // so no half character is drawn or left at the limit.
            int n = le_utf8_len((unsigned char)k), got = 1;
            while (got < n) {
                int c = le_getc();
                if (c < 0) break;
                if ((c & 0xC0) != 0x80) {
                    // Stepping back is possible because le_getc has just taken this byte out of
                    // inbuf, so in_pos is at least 1.
                    g_le.in_pos--;  // not part of it: read again as the next key
                    break;
                }
                ch[got++] = (char)c;
            }
            if (n > 1 && got == n) {
                e->browsing = 0;
                le_insert(e, ch, n);
            }
        } else {
            switch (k) {
            case 13:
            case 10:
                le_newline(e);
                done = 1;
                break;
            case K_CTRL('C'):
                le_puts("\n");
                fflush(le_out());
                // Signal keys are off while a key is read, so Ctrl-C raises no signal and the
                // program is ended here. le_getc has already restored the terminal settings.
                exit(1);
            case K_CTRL('G'):
                le_newline(e);
                // The line is emptied as well, so the caller finds no abandoned text in buf; the
                // read returns null with errno EAGAIN.
                e->len = e->pos = 0;
                buf[0] = 0;
                done = -1;
                break;
            case K_CTRL('D'):
                // On an empty line Ctrl-D ends the read with null, but aborted stays 0, so EAGAIN
                // is not set as it is for Ctrl-G.
                if (e->len == 0) {
                    le_puts(" \b\n");
                    done = -1;
                } else {
                    le_remove(e, e->pos, le_next(e, e->pos), 0);
                }
                break;
            case K_DELETE: le_remove(e, e->pos, le_next(e, e->pos), 0); break;
            case 8:
                if (e->pos > 0) le_remove(e, le_prev(e, e->pos), e->pos, 0);
                break;
            case K_CTRL('B'):
            case K_LEFT: le_goto(e, le_prev(e, e->pos)); break;
            case K_CTRL('F'):
            case K_RIGHT: le_goto(e, le_next(e, e->pos)); break;
            case K_CTRL('A'):
            case K_HOME: le_goto(e, 0); break;
            case K_CTRL('E'):
            case K_END: le_goto(e, e->len); break;
            case K_ALT('B'):
            case K_ALT('b'):
            case K_ALT_LEFT:
            case K_CTRL_LEFT: le_goto(e, le_word_left(e, e->pos)); break;
            case K_ALT('F'):
            case K_ALT('f'):
            case K_ALT_RIGHT:
            case K_CTRL_RIGHT: le_goto(e, le_word_right(e, e->pos)); break;
            case K_UP:
                // At the end of the line Up goes straight to the history. le_set_line leaves the
                // cursor there, so repeated presses are not held up by the rows of a long wrapped
                // line.
                if (e->pos == e->len || !le_row_move(e, -1)) {
                    if (hist_on) le_hist_prev(e);
                }
                break;
            case K_DOWN:
                if (e->pos == e->len || !le_row_move(e, 1)) {
                    if (hist_on) le_hist_next(e);
                }
                break;
            case K_ALT_UP:
            case K_CTRL_UP: le_row_move(e, -1); break;
            case K_ALT_DOWN:
            case K_CTRL_DOWN: le_row_move(e, 1); break;
            case K_CTRL('P'):
                if (hist_on) le_hist_prev(e);
                break;
            case K_CTRL('N'):
                if (hist_on) le_hist_next(e);
                break;
            case K_ALT('<'):
            case K_PGUP:
                if (hist_on) le_hist_first(e);
                break;
            case K_ALT('>'):
            case K_PGDN:
                if (hist_on) le_hist_last(e);
                break;
            case K_CTRL('R'):
            case K_CTRL('S'):
                if (hist_on) le_hist_search(e, 0);
                break;
            case K_F4:
                if (hist_on) le_hist_search(e, 1);
                break;
            case K_F1:
                le_newline(e);
                // A read without history is a nested one, so it gets the help on search patterns
                // instead of the key table.
                le_help(!hist_on);
                le_redraw_fresh(e);
                break;
            case K_F2:
                if (lineedit_history_count() > 0) {
                    le_newline(e);
                    lineedit_history_show();
                    le_redraw_fresh(e);
                }
                break;
            case K_F3:
                // The question is written below the line, so the cursor has to leave a wrapped
                // line by its end first.
                le_goto(e, e->len);
                le_history_clear_ask();
                le_redraw_fresh(e);
                break;
            case K_CTRL('I'): le_complete(e, 0); break;
            case K_ALT('='):
            case K_ALT('?'): le_complete(e, 1); break;
            case K_CTRL('K'):
            case K_CTRL_END:
            case K_ALT_END: le_remove(e, e->pos, e->len, 1); break;
            case K_CTRL('U'):
            case K_CTRL_HOME:
            case K_ALT_HOME: le_remove(e, 0, e->pos, 1); break;
            case K_CTRL('X'): le_remove(e, 0, e->len, 1); break;
            case K_CTRL('W'): {
                // Words are bounded by blanks here, not by the delimiter set: at the end of "cat
                // /usr/lib" this cuts "/usr/lib", while Alt-Backspace cuts "lib".
                int p = e->pos;
                while (p > 0 && le_is_blank(buf[p - 1])) p--;
                while (p > 0 && !le_is_blank(buf[p - 1])) p--;
                le_remove(e, p, e->pos, 1);
                break;
            }
            case K_ALT_BS:
            // Alt-Backspace arrives as ESC 127 or ESC 8, depending on the terminal; 31 is Ctrl-_.
            case K_ALT(8):
            case 31: le_remove(e, le_word_left(e, e->pos), e->pos, 1); break;
            case K_ALT('D'):
            case K_ALT('d'):
            case K_ALT_DELETE:
            case K_CTRL_DELETE: {
                // Unlike le_word_right this stops at the end of the word, so the delimiter behind
                // it stays: at the start of "ls foo" it cuts "ls".
                int p = e->pos;
                while (p < e->len && le_is_delim(buf[p])) p++;
                while (p < e->len && !le_is_delim(buf[p])) p++;
                le_remove(e, e->pos, p, 1);
                break;
            }
            case K_CTRL('Y'):
            case K_CTRL('V'):
            case K_INSERT: le_insert(e, g_le.cut, (int)strlen(g_le.cut)); break;
            case K_ALT('U'):
            case K_ALT('u'): le_case(e, 1); break;
            case K_ALT('L'):
            case K_ALT('l'): le_case(e, 2); break;
            case K_ALT('C'):
            case K_ALT('c'): le_case(e, 3); break;
            case K_ALT('\\'): {
                int a = e->pos, b = e->pos;
                while (a > 0 && le_is_blank(buf[a - 1])) a--;
                while (b < e->len && le_is_blank(buf[b])) b++;
                // Blanks on both sides of the cursor go, without replacing the last cut.
                le_remove(e, a, b, 0);
                break;
            }
            case K_CTRL('T'): le_transpose(e); break;
            case K_ALT('R'):
            // The emptied line is not put into the cut buffer, in contrast to Ctrl-X.
            case K_ALT('r'): le_remove(e, 0, e->len, 0); break;
            case K_CTRL('L'):
                lineedit_screen_clear();
                le_redraw_fresh(e);
                break;
            case K_CTRL('Z'):
                le_newline(e);
                fflush(le_out());
                // The process stops here, as the terminal sends no stop signal while signal keys
                // are off. The lines below run once it is continued, when the window may have
                // another size and other output on it.
                raise(SIGSTOP);
                le_winsize_update();
                le_redraw_fresh(e);
                break;
            case 30:
                le_key_debug();
                le_redraw_fresh(e);
                break;
            default: break;
            }
        }
        fflush(le_out());
        if (done > 0) {
            // One trailing blank is dropped, so "ls " is returned as "ls" and "ls  " as "ls ". It
            // happens before the history is updated, so history and caller get the same text.
            if (e->len > 0 && buf[e->len - 1] == ' ') e->len--;
            buf[e->len] = 0;
            if (hist_on) lineedit_history_add(buf);
            result = buf;
            break;
        }
        if (done < 0) {
            aborted = k == K_CTRL('G');
            break;
        }
    }
    fflush(le_out());
    if (have_old) sigaction(SIGWINCH, &old_sa, nullptr);
    // errno is set last, because the flush and the sigaction call above may change it.
    if (!result && aborted) errno = EAGAIN;
    return result;
}

char *le_read_nested(const char *prompt, char *buf, int size, int init) {
    // Without history the nested line is not recorded and cannot open a search itself. It draws
    // through the same g_shown, so the outer line needs le_redraw_fresh afterwards.
    return le_edit_loop(prompt, buf, size, init, 0);
}

// Plain read: no prompt, no editing. A line longer than the buffer keeps its
// head; the rest of it is read and dropped, so that it never comes back as a
// line of its own.
static char *lineedit_read_plain(char *buf, int size) {
    buf[0] = 0;
    if (!fgets(buf, size, stdin)) return nullptr;
    size_t len = strlen(buf);
    // A full buffer without a newline means the line goes on. With a size of 8, "abcdefghij" keeps
    // "abcdefg", and "hij" is read up to the newline and dropped.
    if (len > 0 && buf[len - 1] != '\n' && len == (size_t)size - 1) {
        int c;
        while ((c = getc(stdin)) != EOF && c != '\n') {
        }
    }
    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) buf[--len] = 0;
    return buf;
}

// The terminal is too simple for the editor's escape sequences.
static int le_term_is_simple(void) {
    const char *term = getenv("TERM");
    // An unset TERM counts as a capable terminal.
    if (!term) return 0;
    return strcasecmp(term, "dumb") == 0 || strcasecmp(term, "cons25") == 0 ||
           strcasecmp(term, "emacs") == 0;
}

static char *lineedit_read_imp(const char *prompt, char *buf, int size, int init) {
    if (!buf || size < 2) return nullptr;
    // Input from a pipe or file takes the plain read, which shows no prompt and adds nothing to
    // the history.
    if (!le_in_is_tty() || le_term_is_simple()) return lineedit_read_plain(buf, size);
    // What the shell wrote must be on the screen before the prompt.
    if (qv_stdout) qvfflush(qv_stdout);
    return le_edit_loop(prompt, buf, size, init, 1);
}

char *lineedit_read(const char *prompt, char *buf, int size) {
    return lineedit_read_imp(prompt, buf, size, 0);
}

char *lineedit_read_init(const char *prompt, char *buf, int size) {
    // The starting text matters to the editor alone: the plain read empties buf first.
    return lineedit_read_imp(prompt, buf, size, 1);
}
