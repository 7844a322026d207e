// The buffer module: sizes, copies, relative positions, clamping, the fit rule of
// memcpy, byte checks and light userdata.
#include "lib/liblue2/lua2_fixture.h"

namespace {

// Adds nothing to Lua2Test beyond a test group name. A case pairs a Lua script with the expected
// text of its return values, joined by '|', so three results might read "nil|0|bc".
class Buffer : public Lua2Test {};

// Size 0 and empty sources give nil instead of an empty buffer, while a negative size raises.
// Construction from another buffer copies the bytes: writing 65 ('A') into b turns it into "Ayz"
// and c stays "xyz". The NUL case compares inside Lua, so the zero byte stays out of the expected
// text.
TEST_F(Buffer, NewLenAndCopies) {
    const lua_case cases[] = {
        {"return buffer.len(buffer.new(4)), buffer.byte(buffer.new(4), 1, -1)", "4|0|0|0|0"},
        {"local b = buffer.new('abc') return buffer.len(b), buffer.tostring(b)", "3|abc"},
        {"return buffer.new(0), buffer.new(''), buffer.new({}), buffer.new(true)", "nil|nil|nil|nil"},
        {"local b = buffer.new('xyz') local c = buffer.new(b) buffer.byteset(b, 1, 65)"
         " return buffer.tostring(b), buffer.tostring(c)", "Ayz|xyz"},
        {"return buffer.tostring(buffer.new('a\\0b')) == 'a\\0b'", "true"},
        {"return buffer.tostring('str'), buffer.len('hello')", "nil|5"},
        {"return buffer._NAME, buffer._VERSION, package.loaded.buffer == buffer", "Lua buffer|0.2|true"},
        {"return pcall(buffer.new, -1)", "false|bad argument #1 to 'buffer.new' (invalid size)"},
        {"return type(buffer.new(3)), getmetatable(buffer.new(3))", "userdata|nil"},
    };
    LUA2_CHECK_CASES(cases);
}

// Positions start at 1 and negative ones count from the end, then the range is clamped to the
// block. For 'abcd', -10 to -3 becomes 1 to 2, giving 97 and 98. With no positions, byte reads one
// byte but sub reads through to the end. select('#') tells "no values" from a single nil.
TEST_F(Buffer, BytePositions) {
    const lua_case cases[] = {
        {"return buffer.byte(buffer.new('abcd'))", "97"},
        {"return buffer.byte(buffer.new('abcd'), -1)", "100"},
        {"return buffer.byte(buffer.new('abcd'), 0, 2)", "97|98"},
        {"return buffer.byte(buffer.new('abcd'), 3, 100)", "99|100"},
        {"return select('#', buffer.byte(buffer.new('abcd'), 3, 2))", "0"},
        {"return buffer.byte(buffer.new('abcd'), -10, -3)", "97|98"},
        {"return buffer.sub(buffer.new('abcd'), 3, 10)", "cd"},
        {"return buffer.sub(buffer.new('abcd'))", "abcd"},
        {"return buffer.sub(buffer.new('abcd'), -2)", "cd"},
        {"return '[' .. buffer.sub(buffer.new('abcd'), 3, 2) .. ']'", "[]"},
        {"return buffer.sub(buffer.new('abcd'), 0, 1)", "a"},
    };
    LUA2_CHECK_CASES(cases);
}

// Unlike the read side, a start of 0 is not moved to 1: 65 falls on position 0 and is dropped,
// then 66 lands on position 1, giving "Bbcd". Values must lie in 0 to 255. They are checked before
// the first write, which is why 'ab' is intact after a valid 1 followed by -1.
TEST_F(Buffer, BytesetAndMemset) {
    const lua_case cases[] = {
        {"local b = buffer.new('abcd') buffer.byteset(b, 4, 65, 66) return buffer.tostring(b)", "abcA"},
        {"local b = buffer.new('abcd') buffer.byteset(b, -2, 65) return buffer.tostring(b)", "abAd"},
        {"local b = buffer.new('abcd') buffer.byteset(b, 0, 65, 66) return buffer.tostring(b)", "Bbcd"},
        {"local b = buffer.new('ab') return pcall(buffer.byteset, b, 1, 256)",
         "false|bad argument #3 to 'buffer.byteset' (value out of range)"},
        {"local b = buffer.new('ab') local ok, e = pcall(buffer.byteset, b, 1, 1, -1)"
         " return ok, e, buffer.tostring(b)",
         "false|bad argument #4 to 'buffer.byteset' (value out of range)|ab"},
        {"local b = buffer.new(3) buffer.memset(b, 0x7a) return buffer.tostring(b)", "zzz"},
        {"return pcall(buffer.memset, buffer.new(3), 300)",
         "false|bad argument #2 to 'buffer.memset' (value out of range)"},
        {"return pcall(buffer.byte, 'abc')", "false|bad argument #1 to 'buffer.byte' (buffer expected, got string)"},
        {"return pcall(buffer.memset, nil, 1)", "false|bad argument #1 to 'buffer.memset' (buffer expected, got nil)"},
    };
    LUA2_CHECK_CASES(cases);
}

// The source range is clamped first, and then the copy happens whole or not at all. 'xyz' from 1
// to 10 shrinks to 3 bytes and fits at 2, whereas 'abcd' at 2 would need position 5 of 4 and is
// skipped silently. The overlapping copy must give "aabcde"; a naive forward byte loop would smear
// the first 'a'. math.maxinteger checks that the fit test does not wrap around.
TEST_F(Buffer, MemcpyFitRule) {
    const lua_case cases[] = {
        {"local b = buffer.new('....') buffer.memcpy(b, 1, 'abcde') return buffer.tostring(b)", "...."},
        {"local b = buffer.new('....') buffer.memcpy(b, 1, 'abcd') return buffer.tostring(b)", "abcd"},
        {"local b = buffer.new('....') buffer.memcpy(b, 1, 'abcd', 2, 4) return buffer.tostring(b)", "bcd."},
        {"local b = buffer.new('.....') buffer.memcpy(b, 2, 'xyz', 1, 10) return buffer.tostring(b)", ".xyz."},
        {"local b = buffer.new('....') buffer.memcpy(b, 2, 'abcd') return buffer.tostring(b)", "...."},
        {"local b = buffer.new('....') buffer.memcpy(b, -2, 'ab') return buffer.tostring(b)", "..ab"},
        {"local b = buffer.new('....') buffer.memcpy(b, 0, 'ab') return buffer.tostring(b)", "...."},
        {"local b = buffer.new('....') buffer.memcpy(b, 1, 'abcd', 3, 2) return buffer.tostring(b)", "...."},
        {"local b = buffer.new('....') buffer.memcpy(b, 1, {}) return buffer.tostring(b)", "...."},
        {"local b = buffer.new('....') buffer.memcpy(b, 1, 12) return buffer.tostring(b)", "12.."},
        // Another block as source, and a copy inside the same block.
        {"local b = buffer.new('....') buffer.memcpy(b, 3, buffer.new('XY')) return buffer.tostring(b)", "..XY"},
        {"local b = buffer.new('abcdef') buffer.memcpy(b, 2, b, 1, 5) return buffer.tostring(b)", "aabcde"},
        {"local b = buffer.new('....') buffer.memcpy(b, math.maxinteger, 'ab') return buffer.tostring(b)", "...."},
    };
    LUA2_CHECK_CASES(cases);
}

// A light pointer carries no length, so calls that depend on the size do nothing or report none:
// len is 0 and memset leaves 'abcd' alone. Explicit positions do work and reach the memory of b,
// hence "aXYZ". The scripts hold b in a local because a light userdata does not keep its block
// alive.
TEST_F(Buffer, LightUserdata) {
    const lua_case cases[] = {
        {"local b = buffer.new('abcd') local l = buffer.lighten(b)"
         " return buffer.tostring(l), buffer.len(l), select('#', buffer.byte(l)), buffer.sub(l, 2, 3)",
         "nil|0|0|bc"},
        {"local b = buffer.new('abcd') local l = buffer.lighten(b) buffer.byteset(l, 2, 88, 89)"
         " buffer.memcpy(l, 4, 'Z') return buffer.tostring(b)", "aXYZ"},
        {"local b = buffer.new('abcd') local l = buffer.lighten(b) buffer.memset(l, 0x41)"
         " return buffer.tostring(b), buffer.lighten(l) == l", "abcd|true"},
        {"return pcall(buffer.lighten, 'x')", "false|bad argument #1 to 'buffer.lighten' (buffer expected, got string)"},
    };
    LUA2_CHECK_CASES(cases);
}

}  // namespace
