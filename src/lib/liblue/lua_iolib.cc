// Lua's io library on virtual-file streams. A file handle is Lua's luaL_Stream
// (metatable "FILE*") whose stream pointer holds a qvfile_stream.
//
// No stream lock is held across a Lua call that can raise: line input copies the
// buffered bytes chunk by chunk under the lock, then hands each chunk to Lua.
#include <ctype.h>
#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include "libpal/vfile/qvfile.h"
#include "liblue/lua_imp.h"
#include "liblue/luabox.h"

#define IO_PREFIX "_IO_"
// Skips the prefix in messages: "_IO_input" + 4 is "input".
#define IOPREF_LEN (sizeof(IO_PREFIX) / sizeof(char) - 1)
#define IO_INPUT (IO_PREFIX "input")
#define IO_OUTPUT (IO_PREFIX "output")

// Formats become upvalues of the lines iterator next to three fixed ones. 250 + 3 stays within the
// 255 upvalues that Lua allows a C closure.
#define LB_MAXARGLINE 250
#define LB_MAXLENNUM 200

typedef luaL_Stream LStream;

// The field is declared FILE * but holds a qvfile_stream, so it must not be passed to the C
// library's stdio functions.
static inline qvfile_stream *lb_qvf(LStream *p) { return (qvfile_stream *)(void *)p->f; }

#define tolstream(L) ((LStream *)luaL_checkudata(L, 1, LUA_FILEHANDLE))
// closef alone decides whether a handle is closed. The stream pointer can be null while closef is
// set, as after a failed open.
#define isclosed(p) ((p)->closef == nullptr)

// A failure that left errno at 0 is reported as EIO, so the script does not get a message that
// says success. Callers clear errno before the operation so that an older value is not reported.
static int lb_fileresult(lua_State *L, int stat, const char *fname) {
    if (!stat && errno == 0) errno = EIO;
    return luaL_fileresult(L, stat, fname);
}

static int io_type(lua_State *L) {
    luaL_checkany(L, 1);
    LStream *p = (LStream *)luaL_testudata(L, 1, LUA_FILEHANDLE);
    if (p == nullptr) luaL_pushfail(L);
    else if (isclosed(p)) lua_pushliteral(L, "closed file");
    else lua_pushliteral(L, "file");
    return 1;
}

static int f_tostring(lua_State *L) {
    LStream *p = tolstream(L);
    if (isclosed(p)) lua_pushliteral(L, "file (closed)");
    else lua_pushfstring(L, "file (%p)", p->f);
    return 1;
}

static qvfile_stream *tofile(lua_State *L) {
    LStream *p = tolstream(L);
    if (isclosed(p)) luaL_error(L, "attempt to use a closed file");
    return lb_qvf(p);
}

// The handle starts in the closed state, and both fields are set before the metatable is attached.
// A collection or an error from then on finds nothing to close.
static LStream *newprefile(lua_State *L) {
    LStream *p = (LStream *)lua_newuserdatauv(L, sizeof(LStream), 0);
    p->f = nullptr;
    p->closef = nullptr;
    luaL_setmetatable(L, LUA_FILEHANDLE);
    return p;
}

// Clears closef before calling it, so the handle already counts as closed while the close function
// runs and is not closed twice. The function finds the handle at index 1.
static int aux_close(lua_State *L) {
    LStream *p = tolstream(L);
    lua_CFunction cf = p->closef;
    p->closef = nullptr;
    return (*cf)(L);
}

static int f_close(lua_State *L) {
    tofile(L);
    return aux_close(L);
}

static int io_close(lua_State *L) {
    // Without arguments the stack is empty, so the default output lands at index 1, where f_close
    // looks.
    if (lua_isnone(L, 1)) lua_getfield(L, LUA_REGISTRYINDEX, IO_OUTPUT);
    return f_close(L);
}

// Serves both __gc and __close. The null test covers handles whose open failed, which have a close
// function but no stream.
static int f_gc(lua_State *L) {
    LStream *p = tolstream(L);
    if (!isclosed(p) && p->f != nullptr) aux_close(L);
    return 0;
}

static int io_fclose(lua_State *L) {
    LStream *p = tolstream(L);
    errno = 0;
    int res = qvfclose(lb_qvf(p));
    p->f = nullptr;
    return lb_fileresult(L, (res == 0), nullptr);
}

// The handle is made before the stream is opened, so running out of memory for it cannot leave an
// open stream without an owner.
static LStream *newfile(lua_State *L) {
    LStream *p = newprefile(L);
    p->f = nullptr;
    p->closef = &io_fclose;
    return p;
}

// Opens a file and leaves its handle on the stack, raising an error on failure where io.open would
// return nil and a message.
static void opencheckfile(lua_State *L, const char *fname, const char *mode) {
    LStream *p = newfile(L);
    errno = 0;
    p->f = (FILE *)(void *)qvfopen(fname, mode);
    if (p->f == nullptr)
        luaL_error(L, "cannot open file '%s' (%s)", fname, strerror(errno ? errno : ENOENT));
}

// Accepts one of r, w or a, then an optional "+", then "b" characters. "r+b" passes; "rb+" fails
// because "+" remains after the "b". The test for an empty string is needed because strchr also
// finds the terminator.
static int lb_checkmode(const char *mode) {
    return (*mode != '\0' && strchr("rwa", *(mode++)) != nullptr &&
            (*mode != '+' || ((void)(++mode), 1)) && (strspn(mode, "b") == strlen(mode)));
}

static int io_open(lua_State *L) {
    const char *filename = luaL_checkstring(L, 1);
    const char *mode = luaL_optstring(L, 2, "r");
    LStream *p = newfile(L);
    const char *md = mode;
    luaL_argcheck(L, lb_checkmode(md), 2, "invalid mode");
    errno = 0;
    p->f = (FILE *)(void *)qvfopen(filename, mode);
    if (p->f == nullptr) {
        if (!errno) errno = ENOENT;
        return luaL_fileresult(L, 0, filename);
    }
    return 1;
}

static int io_pclose(lua_State *L) {
    LStream *p = tolstream(L);
    errno = 0;
    int stat = qvpclose(lb_qvf(p));
    p->f = nullptr;
    // A wait status: "exit" with the code, or "signal" with the signal number.
    return luaL_execresult(L, stat);
}

static int io_popen(lua_State *L) {
    const char *filename = luaL_checkstring(L, 1);
    const char *mode = luaL_optstring(L, 2, "r");
    LStream *p = newprefile(L);
    // Exactly "r" or "w" is allowed, so "rb" is refused here although io.open takes it.
    luaL_argcheck(L, ((mode[0] == 'r' || mode[0] == 'w') && mode[1] == '\0'), 2, "invalid mode");
    qvfflush(nullptr);
    errno = 0;
    p->f = (FILE *)(void *)qvpopen(filename, mode);
    p->closef = &io_pclose;
    if (p->f == nullptr) {
        if (!errno) errno = ENOENT;
        return luaL_fileresult(L, 0, filename);
    }
    return 1;
}

static int io_tmpfile(lua_State *L) {
    LStream *p = newfile(L);
    errno = 0;
    p->f = (FILE *)(void *)qvtmpfile();
    return (p->f == nullptr) ? lb_fileresult(L, 0, nullptr) : 1;
}

// Leaves the handle on the stack as well as returning the stream. g_read and g_write count on that
// extra value when they compute the number of arguments.
static qvfile_stream *getiofile(lua_State *L, const char *findex) {
    lua_getfield(L, LUA_REGISTRYINDEX, findex);
    LStream *p = (LStream *)lua_touserdata(L, -1);
    if (p == nullptr || isclosed(p)) luaL_error(L, "default %s file is closed", findex + IOPREF_LEN);
    return lb_qvf(p);
}

// A name (or number) is opened, and something else must be an open handle. Both paths can raise
// before the registry is changed, so a failure keeps the old default. The previous default file is
// not closed here.
static int g_iofile(lua_State *L, const char *f, const char *mode) {
    if (!lua_isnoneornil(L, 1)) {
        const char *filename = lua_tostring(L, 1);
        if (filename) {
            opencheckfile(L, filename, mode);
        } else {
            tofile(L);
            lua_pushvalue(L, 1);
        }
        lua_setfield(L, LUA_REGISTRYINDEX, f);
    }
    lua_getfield(L, LUA_REGISTRYINDEX, f);
    return 1;
}

static int io_input(lua_State *L) { return g_iofile(L, IO_INPUT, "r"); }
static int io_output(lua_State *L) { return g_iofile(L, IO_OUTPUT, "w"); }

static int io_readline(lua_State *L);

// Makes the iterator with the upvalues file, n, toclose and then the n formats. The rotation moves
// the three values pushed last to slots 2 to 4, in front of the formats. The original file stays
// at index 1, which io_lines uses afterwards.
static void aux_lines(lua_State *L, int toclose) {
    int n = lua_gettop(L) - 1;
    luaL_argcheck(L, n <= LB_MAXARGLINE, LB_MAXARGLINE + 2, "too many arguments");
    lua_pushvalue(L, 1);
    lua_pushinteger(L, n);
    lua_pushboolean(L, toclose);
    lua_rotate(L, 2, 3);
    lua_pushcclosure(L, io_readline, 3 + n);
}

static int f_lines(lua_State *L) {
    tofile(L);
    aux_lines(L, 0);
    return 1;
}

static int io_lines(lua_State *L) {
    int toclose;
    if (lua_isnone(L, 1)) lua_pushnil(L);
    if (lua_isnil(L, 1)) {
        lua_getfield(L, LUA_REGISTRYINDEX, IO_INPUT);
        lua_replace(L, 1);
        tofile(L);
        toclose = 0;
    } else {
        const char *filename = luaL_checkstring(L, 1);
        opencheckfile(L, filename, "r");
        lua_replace(L, 1);
        toclose = 1;
    }
    aux_lines(L, toclose);
    // The fourth value is the loop's to-be-closed variable in Lua 5.4, so a file opened here is
    // also closed when the loop ends by break or an error.
    if (toclose) {
        lua_pushnil(L);
        lua_pushnil(L);
        lua_pushvalue(L, 1);
        return 4;
    }
    return 1;
}

/* ---- reading ---- */

// Number reading (the "n" format): at most LB_MAXLENNUM characters.
struct lb_rn {
    qvfile_stream *f;
    int c;
    int n;
    char buff[LB_MAXLENNUM + 1];
};

static int nextc(lb_rn *rn) {
    if (rn->n >= LB_MAXLENNUM) {
        // A number that is too long becomes an empty string, which does not convert, so
        // read_number gives nil. n stays at the limit, so later calls store nothing either.
        rn->buff[0] = '\0';
        return 0;
    }
    rn->buff[rn->n++] = (char)rn->c;
    rn->c = qvfgetc(rn->f);
    return 1;
}

static int test2(lb_rn *rn, const char *set) {
    if (rn->c == set[0] || rn->c == set[1]) return nextc(rn);
    return 0;
}

static int readdigits(lb_rn *rn, int hex) {
    int count = 0;
    // The -1 test comes before nextc, so the end of input is not stored as a character.
    while ((hex ? isxdigit((unsigned char)rn->c) : isdigit((unsigned char)rn->c)) && rn->c != -1 &&
           nextc(rn))
        count++;
    return count;
}

// Collects the longest text that looks like a numeral and lets Lua convert it. For "0x1Fz" it
// stores "0x", sets hex, adds the two digits, puts back "z" and converts "0x1F" to 31. It pushes
// one value in either case: the number or nil.
static int read_number(lua_State *L, qvfile_stream *f) {
    lb_rn rn;
    int count = 0;
    int hex = 0;
    char decp[2];
    rn.f = f;
    rn.n = 0;
    // Both the locale's decimal point and "." are accepted.
    decp[0] = localeconv()->decimal_point[0];
    decp[1] = '.';
    do {
        rn.c = qvfgetc(rn.f);
    } while (rn.c != -1 && isspace((unsigned char)rn.c));
    test2(&rn, "-+");
    if (test2(&rn, "00")) {
        if (test2(&rn, "xX")) hex = 1;
        else count = 1;
    }
    count += readdigits(&rn, hex);
    if (test2(&rn, decp)) count += readdigits(&rn, hex);
    if (count > 0 && test2(&rn, (hex ? "pP" : "eE"))) {
        test2(&rn, "-+");
        // The exponent is read as decimal digits for hexadecimal numerals too.
        readdigits(&rn, 0);
    }
    // Just the one character read ahead goes back. After "1e+x" the "1e+" stays consumed and the
    // result is nil.
    qvungetc(rn.c, rn.f);
    rn.buff[rn.n] = '\0';
    if (lua_stringtonumber(L, rn.buff)) return 1;
    lua_pushnil(L);
    return 0;
}

// Serves read(0): peeks at one character and puts it back. The empty string is the result unless
// the input has ended, when g_read replaces it with nil.
static int test_eof(lua_State *L, qvfile_stream *f) {
    int c = qvfgetc(f);
    qvungetc(c, f);
    lua_pushliteral(L, "");
    return (c != -1);
}

// Copies bytes of the current line into dst (at most cap bytes), stopping after the
// line end. *state: 1 line end copied, 2 end of input or error, 0 more to come.
static size_t lb_line_chunk(qvfile_stream *f, char *dst, size_t cap, int *state) {
    size_t len = 0;
    *state = 0;
    QVLOCK(f);
    int text = !(f->flags & QVF_BIN);
    while (len < cap) {
        if (f->rpos && f->rpos < f->rend) {
            size_t k = (size_t)(f->rend - f->rpos);
            // The limit applies before the search for the newline, so a line longer than the space
            // left is cut here and continues in the next call with state 0.
            if (k > cap - len) k = cap - len;
            const uint8_t *nl = (const uint8_t *)memchr(f->rpos, '\n', k);
            if (nl) k = (size_t)(nl - f->rpos) + 1;
            // Text streams lose their "\r" bytes: "ab\r\n" is k = 4 in the buffer but adds just
            // the 3 bytes "ab\n" to dst. len can therefore grow by less than k, while rpos moves
            // by the full k.
            if (text && memchr(f->rpos, '\r', k)) {
                for (size_t i = 0; i < k; i++)
                    if (f->rpos[i] != '\r') dst[len++] = (char)f->rpos[i];
            } else {
                memcpy(dst + len, f->rpos, k);
                len += k;
            }
            f->rpos += k;
            if (nl) {
                *state = 1;
                break;
            }
            continue;
        }
        // The buffer is empty: the byte reader refills it (or reports the end).
        int c = qvfgetc_unlocked(f);
        if (c < 0) {
            *state = 2;
            break;
        }
        dst[len++] = (char)c;
        if (c == '\n') {
            *state = 1;
            break;
        }
    }
    QVUNLOCK(f);
    return len;
}

// Gathers chunks until the line or the input ends. An empty line succeeds with "", and a last line
// without a newline also succeeds; the result is a failure when the input ended with nothing read.
// The chop needs state 1, which guarantees that the last byte is the newline.
static int read_line(lua_State *L, qvfile_stream *f, int chop) {
    luaL_Buffer b;
    int state;
    luaL_buffinit(L, &b);
    do {
        char *buff = luaL_prepbuffer(&b);
        size_t n = lb_line_chunk(f, buff, LUAL_BUFFERSIZE, &state);
        luaL_addsize(&b, n);
    } while (state == 0);
    if (state == 1 && chop) luaL_buffsub(&b, 1);
    luaL_pushresult(&b);
    return (state == 1 || lua_rawlen(L, -1) > 0);
}

// Stops at the first read that does not fill the buffer. At end of input it pushes "", which
// g_read counts as success, so a loop on read("a") does not end by getting nil.
static void read_all(lua_State *L, qvfile_stream *f) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    int64_t nr;
    do {
        char *p = luaL_prepbuffer(&b);
        nr = qvfread(p, 1, LUAL_BUFFERSIZE, f);
        if (nr < 0) nr = 0;
        luaL_addsize(&b, (size_t)nr);
    } while (nr == (int64_t)LUAL_BUFFERSIZE);
    luaL_pushresult(&b);
}

// Reserves room for all n bytes before reading. Fewer bytes than asked for still succeed; none at
// all is a failure.
static int read_chars(lua_State *L, qvfile_stream *f, size_t n) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    char *p = luaL_prepbuffsize(&b, n);
    int64_t nr = qvfread(p, 1, n, f);
    if (nr < 0) nr = 0;
    luaL_addsize(&b, (size_t)nr);
    luaL_pushresult(&b);
    return (nr > 0);
}

// first is the index of the first format. For io.read the handle pushed by getiofile sits above
// the formats, for file:read it sits below them; one slot is taken either way, hence the - 1.
static int g_read(lua_State *L, qvfile_stream *f, int first) {
    int nargs = lua_gettop(L) - 1;
    int n, success;
    // Clears an error left by an earlier call, so the qvferror test at the end concerns this read.
    qvclearerr(f);
    errno = 0;
    if (nargs == 0) {
        success = read_line(L, f, 1);
        n = first + 1;
    } else {
        luaL_checkstack(L, nargs + LUA_MINSTACK, "too many arguments");
        success = 1;
        // Stops after the first format that fails, with n one past it. For file:read("l", "n")
        // where the number fails, n ends at 4 and 2 values are returned: the line and nil.
        for (n = first; nargs-- && success; n++) {
            if (lua_type(L, n) == LUA_TNUMBER) {
                size_t l = (size_t)luaL_checkinteger(L, n);
                success = (l == 0) ? test_eof(L, f) : read_chars(L, f, l);
            } else {
                const char *p = luaL_checkstring(L, n);
                // The older spelling with a star, such as "*l", means the same as "l".
                if (*p == '*') p++;
                switch (*p) {
                case 'n': success = read_number(L, f); break;
                case 'l': success = read_line(L, f, 1); break;
                case 'L': success = read_line(L, f, 0); break;
                case 'a':
                    read_all(L, f);
                    success = 1;
                    break;
                default: return luaL_argerror(L, n, "invalid format");
                }
            }
        }
    }
    if (qvferror(f)) return lb_fileresult(L, 0, nullptr);
    if (!success) {
        // The failed format has pushed a value too; it is replaced by nil so that the count stays
        // right.
        lua_pop(L, 1);
        luaL_pushfail(L);
    }
    return n - first;
}

static int io_read(lua_State *L) { return g_read(L, getiofile(L, IO_INPUT), 1); }
static int f_read(lua_State *L) { return g_read(L, tofile(L), 2); }

static int io_readline(lua_State *L) {
    LStream *p = (LStream *)lua_touserdata(L, lua_upvalueindex(1));
    int n = (int)lua_tointeger(L, lua_upvalueindex(2));
    if (isclosed(p)) return luaL_error(L, "file is already closed");
    // Keeps one slot in the place of the file handle, so the formats start at index 2 as in
    // f_read.
    lua_settop(L, 1);
    luaL_checkstack(L, n, "too many arguments");
    for (int i = 1; i <= n; i++) lua_pushvalue(L, lua_upvalueindex(3 + i));
    n = g_read(L, lb_qvf(p), 2);
    if (lua_toboolean(L, -n)) return n;
    // A plain end of input gives a single nil. More values after a nil come from lb_fileresult:
    // with n = 3, index -2 is the message.
    if (n > 1) return luaL_error(L, "%s", lua_tostring(L, -n + 1));
    if (lua_toboolean(L, lua_upvalueindex(3))) {
        // aux_close expects the handle at index 1, so the stack is emptied before it is pushed.
        lua_settop(L, 0);
        lua_pushvalue(L, lua_upvalueindex(1));
        aux_close(L);
    }
    return 0;
}

/* ---- writing and control ---- */

static int g_write(lua_State *L, qvfile_stream *f, int arg) {
    int nargs = lua_gettop(L) - arg;
    int status = 1;
    errno = 0;
    for (; nargs--; arg++) {
        if (lua_type(L, arg) == LUA_TNUMBER) {
            char num[64];
            int len = lua_isinteger(L, arg)
                          ? snprintf(num, sizeof num, LUA_INTEGER_FMT, (LUAI_UACINT)lua_tointeger(L, arg))
                          : snprintf(num, sizeof num, LUA_NUMBER_FMT, (LUAI_UACNUMBER)lua_tonumber(L, arg));
            status = status && len > 0 && qvfwrite(num, 1, (uint64_t)len, f) == (uint64_t)len;
        } else {
            size_t l;
            const char *s = luaL_checklstring(L, arg, &l);
            // An empty string counts as written without a call to qvfwrite.
            status = status && (l == 0 || qvfwrite(s, 1, l, f) == l);
        }
    }
    if (status) return 1;
    return lb_fileresult(L, status, nullptr);
}

static int io_write(lua_State *L) { return g_write(L, getiofile(L, IO_OUTPUT), 1); }

static int f_write(lua_State *L) {
    qvfile_stream *f = tofile(L);
    // Copies the handle above the arguments, giving g_write the layout that getiofile gives
    // io_write.
    lua_pushvalue(L, 1);
    return g_write(L, f, 2);
}

// The two arrays run in parallel, so the option's index picks the constant. Without arguments it
// moves by 0 from the current position and so just returns that position.
static int f_seek(lua_State *L) {
    static const int mode[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    static const char *const modenames[] = {"set", "cur", "end", nullptr};
    qvfile_stream *f = tofile(L);
    int op = luaL_checkoption(L, 2, "cur", modenames);
    lua_Integer offset = luaL_optinteger(L, 3, 0);
    errno = 0;
    if (qvfseeko(f, (int64_t)offset, mode[op]) != 0) return lb_fileresult(L, 0, nullptr);
    int64_t pos = qvftello(f);
    if (pos < 0) return lb_fileresult(L, 0, nullptr);
    lua_pushinteger(L, (lua_Integer)pos);
    return 1;
}

static int f_setvbuf(lua_State *L) {
    static const int mode[] = {QV_IONBF, QV_IOFBF, QV_IOLBF};
    static const char *const modenames[] = {"no", "full", "line", nullptr};
    qvfile_stream *f = tofile(L);
    int op = luaL_checkoption(L, 2, nullptr, modenames);
    lua_Integer sz = luaL_optinteger(L, 3, LUAL_BUFFERSIZE);
    errno = 0;
    // A negative size becomes 0; the cast to unsigned would otherwise make it huge.
    int res = qvsetvbuf(f, nullptr, mode[op], (uint64_t)(sz < 0 ? 0 : sz));
    return lb_fileresult(L, res == 0, nullptr);
}

static int io_flush(lua_State *L) {
    qvfile_stream *f = getiofile(L, IO_OUTPUT);
    errno = 0;
    return lb_fileresult(L, qvfflush(f) == 0, nullptr);
}

static int f_flush(lua_State *L) {
    qvfile_stream *f = tofile(L);
    errno = 0;
    return lb_fileresult(L, qvfflush(f) == 0, nullptr);
}

static const luaL_Reg iolib[] = {
    {"close", io_close},   {"flush", io_flush},   {"input", io_input},
    {"lines", io_lines},   {"open", io_open},     {"output", io_output},
    {"popen", io_popen},   {"read", io_read},     {"tmpfile", io_tmpfile},
    {"type", io_type},     {"write", io_write},   {nullptr, nullptr},
};

static const luaL_Reg meth[] = {
    {"read", f_read},   {"write", f_write},     {"lines", f_lines}, {"flush", f_flush},
    {"seek", f_seek},   {"close", f_close},     {"setvbuf", f_setvbuf}, {nullptr, nullptr},
};

// The null __index entry reserves a place that createmeta fills with the method table.
static const luaL_Reg metameth[] = {
    {"__index", nullptr},
    {"__gc", f_gc},
    {"__close", f_gc},
    {"__tostring", f_tostring},
    {nullptr, nullptr},
};

static void createmeta(lua_State *L) {
    luaL_newmetatable(L, LUA_FILEHANDLE);
    luaL_setfuncs(L, metameth, 0);
    luaL_newlibtable(L, meth);
    luaL_setfuncs(L, meth, 0);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

// Puts back the closef that aux_close has just cleared, so the standard file stays open and
// usable. Collection of the handle also ends here and leaves the stream alone.
static int io_noclose(lua_State *L) {
    LStream *p = tolstream(L);
    p->closef = &io_noclose;
    luaL_pushfail(L);
    lua_pushliteral(L, "cannot close standard file");
    return 2;
}

// Expects the library table on top of the stack and stores the handle there as fname. With a key k
// the handle also becomes that default file; stderr has none.
static void createstdfile(lua_State *L, qvfile_stream *f, const char *k, const char *fname) {
    LStream *p = newprefile(L);
    p->f = (FILE *)(void *)f;
    p->closef = f ? &io_noclose : nullptr;  // a missing stream reads as closed
    if (k != nullptr) {
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, k);
    }
    lua_setfield(L, -2, fname);
}

int luabox_open_io(lua_State *L) {
    luaL_newlib(L, iolib);
    // Must come before the standard files are made, because newprefile attaches the metatable by
    // name.
    createmeta(L);
    createstdfile(L, qv_stdin, IO_INPUT, "stdin");
    createstdfile(L, qv_stdout, IO_OUTPUT, "stdout");
    createstdfile(L, qv_stderr, nullptr, "stderr");
    return 1;
}
