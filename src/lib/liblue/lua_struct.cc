// The struct module: binary packing on the classic format letters.
//
//   ">" big endian, "<" little endian, "=" native, "!n" maximum alignment n (a power
//   of 2; "!" alone the native one), " " ignored, "x" a zero byte,
//   "b"/"B" char, "h"/"H" short, "l"/"L" long, "T" size_t, "in"/"In" an integer of n
//   bytes (default int), signed for lower-case letters, "f" float, "d" double,
//   "cn" n bytes of a string ("c0": the whole string when packing, the length taken
//   from the previous value when unpacking), "s" a zero-terminated string.
//
//   struct.pack(fmt, ...) -> string; struct.unpack(fmt, s [, pos]) -> values..., next
//   position; struct.size(fmt) -> bytes ("s" and "c0" have no fixed size).
#include <ctype.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "liblue/luabox.h"

// Turns Lua values into binary strings and back, driven by a format string that pack, unpack and
// size each walk one letter at a time. For each letter st_optsize gives the width and eats its
// digits, st_gettoalign gives the padding, and a switch then moves the value; letters that carry
// no data go to st_controloptions. Byte order and alignment live in an st_header local to one
// call, so a setting acts on the letters after it and is gone on return. Bad formats and short
// data raise Lua errors.
#define ST_MAXINTSIZE 8
#define ST_MAXALIGN 8

enum { ST_BIG = 0, ST_LITTLE = 1 };

struct st_header {
    int endian;
    // A power of two, which the masks in st_gettoalign need; it starts at 1, which means no
    // padding until a '!' sets it.
    int align;
};

static int st_native_endian(void) {
    const uint16_t one = 1;
    return *(const uint8_t *)&one ? ST_LITTLE : ST_BIG;
}

static int st_isp2(int x) { return x > 0 && (x & (x - 1)) == 0; }

static int st_getnum(const char **fmt, int df) {
    if (!isdigit((unsigned char)**fmt)) return df;
    int a = 0;
    do {
        // Stops before an int overflow: with a 32-bit int the largest value let through is
        // 214748354, and times 10 plus a digit's character code of at most 57 that is 2147483597.
        // The -1 makes each caller raise an error.
        if (a > (INT_MAX / 10) - 10) return -1;
        a = a * 10 + *((*fmt)++) - '0';
    } while (isdigit((unsigned char)**fmt));
    return a;
}

static size_t st_optsize(lua_State *L, char opt, const char **fmt) {
    // Widths of h, l, T and of i without digits are those of the host's C types, so a format can
    // give other lengths on another platform. A result of 0 stands for 's', 'c0' and the control
    // letters.
    switch (opt) {
    case 'B':
    case 'b': return sizeof(char);
    case 'H':
    case 'h': return sizeof(short);
    case 'L':
    case 'l': return sizeof(long);
    case 'T': return sizeof(size_t);
    case 'f': return sizeof(float);
    case 'd': return sizeof(double);
    case 'x': return 1;
    case 'c': {
        int n = st_getnum(fmt, 1);
        if (n < 0) luaL_error(L, "size too large in format");
        return (size_t)n;
    }
    case 'i':
    case 'I': {
        int sz = st_getnum(fmt, sizeof(int));
        if (sz < 1 || sz > ST_MAXINTSIZE)
            luaL_error(L, "integral size %d is out of the limits [1,%d]", sz, ST_MAXINTSIZE);
        return (size_t)sz;
    }
    default: return 0;
    }
}

static size_t st_gettoalign(size_t len, const st_header *h, int opt, size_t size) {
    if (size == 0 || opt == 'c' || opt == 's') return 0;
    // At offset 5 a 4-byte value under '!8' gets (4 - 1) & 3 = 3 bytes of padding, and at offset 8
    // it gets (4 - 0) & 3 = 0. A 3-byte integer under '!4' is no power of two and stays unaligned.
    if (size > (size_t)h->align) size = (size_t)h->align;
    if (!st_isp2((int)size)) return 0;
    return (size - (len & (size - 1))) & (size - 1);
}

static void st_controloptions(lua_State *L, int opt, const char **fmt, st_header *h) {
    switch (opt) {
    case ' ': return;
    case '>': h->endian = ST_BIG; return;
    case '<': h->endian = ST_LITTLE; return;
    case '=': h->endian = st_native_endian(); return;
    case '!': {
        int a = st_getnum(fmt, ST_MAXALIGN);
        if (!st_isp2(a)) luaL_error(L, "alignment %d is not a power of 2", a);
        h->align = a;
        return;
    }
    default: {
        const char *msg = lua_pushfstring(L, "invalid format option '%c'", opt);
        luaL_argerror(L, 1, msg);
    }
    }
}

// The value to pack as 64 bits: integers as they are, floats when they are whole and
// within the signed or unsigned 64-bit range.
static uint64_t st_checkint(lua_State *L, int arg) {
    if (lua_isinteger(L, arg)) return (uint64_t)lua_tointeger(L, arg);
    lua_Number d = luaL_checknumber(L, arg);
    // The bounds are powers of two that a double holds exactly. Going through int64_t keeps the
    // two's complement bits of negative numbers: -1.0 becomes 64 one bits. NaN fails both range
    // tests and reaches the error.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return (uint64_t)(int64_t)d;
    if (d >= 0 && d < 18446744073709551616.0) return (uint64_t)d;
    luaL_argerror(L, arg, "number has no integer representation");
    return 0;
}

static void st_putinteger(luaL_Buffer *b, uint64_t value, int endian, size_t size) {
    char buff[ST_MAXINTSIZE];
    for (size_t i = 0; i < size; i++) {
        // Bytes are taken from the low end, so a value wider than size loses its high part: 300 is
        // 0x12C and packs under 'b' as 0x2C. For 0x0102 in two big-endian bytes, i = 0 puts 02 at
        // index 1.
        uint8_t byte = (uint8_t)(value >> (8 * i));
        buff[endian == ST_LITTLE ? i : size - 1 - i] = (char)byte;
    }
    luaL_addlstring(b, buff, size);
}

// Copies size bytes (at most 16) into buff, reversed when endian is not the host's.
static void st_copy_endian(char *buff, const void *src, size_t size, int endian) {
    memcpy(buff, src, size);
    if (endian != st_native_endian()) {
        for (size_t i = 0; i < size / 2; i++) {
            char t = buff[i];
            buff[i] = buff[size - 1 - i];
            buff[size - 1 - i] = t;
        }
    }
}

static void st_putbytes(luaL_Buffer *b, const void *p, size_t size, int endian) {
    char buff[16];
    st_copy_endian(buff, p, size, endian);
    luaL_addlstring(b, buff, size);
}

static int st_pack(lua_State *L) {
    luaL_Buffer b;
    st_header h = {st_native_endian(), 1};
    const char *fmt = luaL_checkstring(L, 1);
    int arg = 2;
    size_t totalsize = 0;
    luaL_buffinit(L, &b);
    while (*fmt != '\0') {
        int opt = *fmt++;
        size_t size = st_optsize(L, (char)opt, &fmt);
        // Padding is counted from the start of the result, so totalsize has to grow by exactly
        // what is added to the buffer.
        size_t toalign = st_gettoalign(totalsize, &h, opt, size);
        totalsize += toalign;
        while (toalign-- > 0) luaL_addchar(&b, '\0');
        switch (opt) {
        case 'b':
        case 'B':
        case 'h':
        case 'H':
        case 'l':
        case 'L':
        case 'T':
        case 'i':
        case 'I': st_putinteger(&b, st_checkint(L, arg++), h.endian, size); break;
        case 'x': luaL_addchar(&b, '\0'); break;
        case 'f': {
            float f = (float)luaL_checknumber(L, arg++);
            st_putbytes(&b, &f, sizeof f, h.endian);
            break;
        }
        case 'd': {
            double d = (double)luaL_checknumber(L, arg++);
            st_putbytes(&b, &d, sizeof d, h.endian);
            break;
        }
        case 'c':
        case 's': {
            size_t l;
            const char *s = luaL_checklstring(L, arg, &l);
            if (size == 0 || opt == 's') size = l;
            luaL_argcheck(L, l >= size, arg, "string too short");
            luaL_addlstring(&b, s, size);
            if (opt == 's') {
                luaL_addchar(&b, '\0');
                // The terminator counts in size too, or the padding of later values would be off
                // by one.
                size++;
            }
            arg++;
            break;
        }
        default: st_controloptions(L, opt, &fmt, &h);
        }
        totalsize += size;
    }
    luaL_pushresult(&b);
    return 1;
}

static lua_Integer st_getinteger(const char *buff, int endian, int issigned, size_t size) {
    uint64_t l = 0;
    for (size_t i = 0; i < size; i++) {
        uint8_t byte = (uint8_t)buff[endian == ST_LITTLE ? size - 1 - i : i];
        l = (l << 8) | byte;
    }
    if (issigned && size < 8) {
        // For one byte 0xFF the mask is 0x80: 0xFF ^ 0x80 is 0x7F, and minus 0x80 that is -1.
        // Eight bytes fill the word and need no extension.
        uint64_t mask = (uint64_t)1 << (size * 8 - 1);
        l = (l ^ mask) - mask;  // sign extension
    }
    return (lua_Integer)l;
}

static void st_getbytes(void *p, const char *data, size_t size, int endian) {
    char buff[16];
    st_copy_endian(buff, data, size, endian);
    memcpy(p, buff, size);
}

static int st_unpack(lua_State *L) {
    st_header h = {st_native_endian(), 1};
    const char *fmt = luaL_checkstring(L, 1);
    size_t ld;
    const char *data = luaL_checklstring(L, 2, &ld);
    lua_Integer start = luaL_optinteger(L, 3, 1);
    // start may be one past the end, which leaves an empty rest; the position returned by an
    // earlier call can thus be passed back in once the data is used up.
    luaL_argcheck(L, start >= 1 && (size_t)(start - 1) <= ld, 3, "offset out of range");
    size_t pos = (size_t)start - 1;
    int n = 0;
    lua_settop(L, 2);
    while (*fmt) {
        int opt = *fmt++;
        size_t size = st_optsize(L, (char)opt, &fmt);
        pos += st_gettoalign(pos, &h, opt, size);
        // pos <= ld is tested first because ld - pos would wrap around otherwise. For 's' and 'c0'
        // size is still 0 here, so they check their length themselves.
        luaL_argcheck(L, pos <= ld && size <= ld - pos, 2, "data string too short");
        luaL_checkstack(L, 2, "too many results");
        switch (opt) {
        case 'b':
        case 'B':
        case 'h':
        case 'H':
        case 'l':
        case 'L':
        case 'T':
        case 'i':
        case 'I': {
            int issigned = islower(opt);
            lua_pushinteger(L, st_getinteger(data + pos, h.endian, issigned, size));
            n++;
            break;
        }
        case 'x': break;
        case 'f': {
            float f;
            st_getbytes(&f, data + pos, sizeof f, h.endian);
            lua_pushnumber(L, (lua_Number)f);
            n++;
            break;
        }
        case 'd': {
            double d;
            st_getbytes(&d, data + pos, sizeof d, h.endian);
            lua_pushnumber(L, (lua_Number)d);
            n++;
            break;
        }
        case 'c': {
            if (size == 0) {
                // On the byte 3 followed by "abcd", the format "Bc0" pushes 3, pops it again here
                // as the length and pushes "abc", so the results are "abc" and 5.
                if (n == 0 || !lua_isinteger(L, -1))
                    luaL_error(L, "format 'c0' needs a previous size");
                lua_Integer sz = lua_tointeger(L, -1);
                lua_pop(L, 1);
                n--;
                luaL_argcheck(L, sz >= 0 && (size_t)sz <= ld - pos, 2, "data string too short");
                size = (size_t)sz;
            }
            lua_pushlstring(L, data + pos, size);
            n++;
            break;
        }
        case 's': {
            // The search stops at the end of data. size takes in the zero byte so that pos moves
            // past it, while the pushed string leaves it out.
            const char *e = (const char *)memchr(data + pos, '\0', ld - pos);
            if (e == nullptr) luaL_error(L, "unfinished string in data");
            size = (size_t)(e - (data + pos)) + 1;
            lua_pushlstring(L, data + pos, size - 1);
            n++;
            break;
        }
        default: st_controloptions(L, opt, &fmt, &h);
        }
        pos += size;
    }
    lua_pushinteger(L, (lua_Integer)pos + 1);
    return n + 1;
}

static int st_size(lua_State *L) {
    st_header h = {st_native_endian(), 1};
    const char *fmt = luaL_checkstring(L, 1);
    size_t pos = 0;
    while (*fmt) {
        int opt = *fmt++;
        size_t size = st_optsize(L, (char)opt, &fmt);
        pos += st_gettoalign(pos, &h, opt, size);
        if (opt == 's') luaL_argerror(L, 1, "option 's' has no fixed size");
        else if (opt == 'c' && size == 0) luaL_argerror(L, 1, "option 'c0' has no fixed size");
        // Control letters have size 0, so "!4bi" with a 4-byte int counts 1 + 3 + 4 = 8, and "bi"
        // counts 5.
        if (!strchr("bBhHlLTiIfdxcs", opt)) st_controloptions(L, opt, &fmt, &h);
        pos += size;
    }
    lua_pushinteger(L, (lua_Integer)pos);
    return 1;
}

static const luaL_Reg st_funcs[] = {
    {"pack", st_pack},
    {"unpack", st_unpack},
    {"size", st_size},
    {nullptr, nullptr},
};

extern "C" int luaopen_struct(lua_State *L) {
    luaL_newlib(L, st_funcs);
    return 1;
}
