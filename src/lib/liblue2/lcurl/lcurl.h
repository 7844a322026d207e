// The Lua modules "lcurl" and "lcurl.safe": URL transfers through libcurl with the
// interface of the Lua-cURLv3 binding.
//
//   lcurl.easy([options])       easy handle; options is a table of {name = value}
//                               (names as in setopt_NAME) or {[lcurl.OPT_X] = value}
//   e:setopt(opt, value) / e:setopt{...} / e:setopt_NAME(value)   -> e
//   e:unsetopt(opt) / e:unsetopt_NAME()                             -> e
//   e:perform()                 -> e
//   e:getinfo(lcurl.INFO_X) / e:getinfo_NAME()                       -> value
//   e:reset(), e:close(), e:escape(s), e:unescape(s), e:pause(lcurl.PAUSE_*)
//   lcurl.form()                multipart form: add_content, add_buffer, add_file,
//                               add_stream (a Lua reader), get, free; given to
//                               setopt_httppost
//   lcurl.multi(), lcurl.share()
//   lcurl.escape(s), lcurl.unescape(s), lcurl.version(), lcurl.version_info()
//   lcurl.error(category, no)   error object: no(), name(), msg(), category(),
//                               tostring "[CATEGORY][NAME] message (no)"
// Constants: OPT_*, INFO_*, E_* (easy codes) and the usual flag groups.
//
// Callbacks: writefunction(data), headerfunction(line), readfunction(size) -> string
// (nil or "" ends the upload), progressfunction(dltotal, dlnow, ultotal, ulnow),
// xferinfofunction(same, integers), seekfunction(offset, origin), debugfunction(type,
// data) with verbose on (type one of lcurl.INFO_TEXT ... INFO_SSL_DATA_OUT). A callback is a
// function, a function and a context value (called as f(ctx, ...)), or an object
// with the method of the same role (write, header, read, progress, seek, debug). Write and
// header callbacks return nothing or true to go on, a number of bytes consumed, or
// false to stop; a progress callback returns false to stop. An error raised inside a
// callback stops the transfer and comes back from perform.
//
// Errors: libcurl failures raise an error object in "lcurl"; in "lcurl.safe" the call
// returns nil and the error object instead. Argument errors always raise.
#pragma once

extern "C" {
#include <lua.h>
}

extern "C" int luaopen_lcurl(lua_State *L);
extern "C" int luaopen_lcurl_safe(lua_State *L);

// libcurl's global teardown, when the modules initialised it; run when the Lua runtime
// ends (the next open initialises it again).
void lcurl_global_cleanup(void);
