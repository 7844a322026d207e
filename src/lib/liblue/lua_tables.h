// The Lua tables of the host (os additions, str, mlog, speed): helpers shared with tests.
#pragma once

#include <stdint.h>

// Caller location of a log call made from a script.
struct mlog_loc {
    char file[512];
    int32_t line;
    char func[128];
};

// Fills loc from the fourth line of a traceback text ("file:line: in ... 'name'"): file
// and line from the part before the first ": in ", the name from the quoted part after
// it. Fields that cannot be read keep the values the caller put there.
void mlog_parse_traceback(const char *traceback, mlog_loc *loc);
