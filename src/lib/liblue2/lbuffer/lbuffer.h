// The Lua module "buffer": fixed-size mutable byte blocks owned by Lua (plain full
// userdata, one user value, no metatable), addressed by 1-based positions (negative
// ones count from the end), convertible to and from strings and passable to other
// native modules as light userdata (buffer.lighten), which carries no length and does
// not keep the block alive.
//
//   new(size | data)                 new block (zero-filled), or a copy of a string or
//                                    block; nil for size 0 or no data
//   len(v)                           raw length (0 for a light userdata)
//   lighten(b)                       light userdata on b's bytes
//   tostring(b)                      string copy of b; nil unless b is a full userdata
//   byte(b [, i [, j]])              bytes i..j as integers
//   sub(b [, i [, j]])               bytes i..j as a string
//   byteset(b, i, v...)              writes v... from i (positions outside b skipped)
//   memset(b, v)                     every byte := v
//   memcpy(dst, i, src [, i2 [, j2]]) copies src bytes i2..j2 to dst at i, only when
//                                    the whole range fits
//
// Byte values outside 0..255 raise "value out of range". For a light userdata the
// caller guarantees that the addressed bytes exist.
#pragma once

extern "C" {
#include <lua.h>
}

extern "C" int luaopen_buffer(lua_State *L);
