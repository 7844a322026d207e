// The stand-alone interpreter of the lua applet: options, LUA_INIT, -e and -l, the
// script and the read-eval-print loop. Prompts, the banner and the interpreter's own
// messages use the system library's standard streams; what scripts print goes to
// the virtual-file streams.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libpal/libpal.h"
#include "liblue/lua_imp.h"
#include "liblue/luabox.h"
#include "libpal/vfile/qvfile.h"

#define LB_PROMPT "> "
#define LB_PROMPT2 ">> "
// The size includes the terminator, so one fgets call in pushline takes at most 511 characters.
#define LB_MAXINPUT 512
#define LB_INIT_VAR "LUA_INIT"
#define LB_INITVARVERSION "LUA_INIT_5_4"
#define LB_IGMARK "-"  // a module-name suffix that the global name drops

// collectargs returns has_error alone, not combined with other bits, so pmain can test it with ==.
// The others are combined with |, so "-i" gives has_i | has_v, which is 6.
#define has_error 1
#define has_i 2
#define has_v 4
#define has_e 8
#define has_E 16

// Prefix of the interpreter's messages. collectargs replaces it with a non-empty argv[0], and
// doREPL sets it to null so that errors at the prompt carry no prefix.
static const char *progname = "lua";

// The state whose call is running, for the SIGINT handler.
static lua_State *volatile globalL = nullptr;
// The SIGINT action found by the running docall. laction and docall both put it back from here,
// and a nested docall saves and restores the outer value.
static struct sigaction g_lb_old_sigint;

// Runs as a debug hook inside the interpreter, where raising an error is allowed. The hook is
// removed first, since otherwise it would fire again in the code that handles the error.
static void lstop(lua_State *L, lua_Debug *ar) {
    (void)ar;
    lua_sethook(L, nullptr, 0, 0);
    luaL_error(L, "interrupted!");
}

// Signal context: a Lua error must not be raised here, so the handler just arms a hook. With all
// the masks set and a count of 1, lstop runs at the next call, return, line or instruction.
static void laction(int i) {
    int flag = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT;
    // A second interrupt goes to whoever handled SIGINT before the call.
    sigaction(i, &g_lb_old_sigint, nullptr);
    lua_sethook(globalL, lstop, flag, 1);
}

static void print_usage(const char *badoption) {
    fprintf(stderr, "%s: ", progname);
    // collectargs rejects "-e" and "-l" for a missing argument and for nothing else, so the letter
    // alone selects the message.
    if (badoption[1] == 'e' || badoption[1] == 'l')
        fprintf(stderr, "'%s' needs argument\n", badoption);
    else
        fprintf(stderr, "unrecognized option '%s'\n", badoption);
    fprintf(stderr,
            "usage: %s [options] [script [args]]\n"
            "Available options are:\n"
            "  -e stat   execute string 'stat'\n"
            "  -i        enter interactive mode after executing 'script'\n"
            "  -l mod    require library 'mod' into global 'mod'\n"
            "  -l g=mod  require library 'mod' into global 'g'\n"
            "  -v        show version information\n"
            "  -E        ignore environment variables\n"
            "  -W        turn warnings on\n"
            "  --        stop handling options\n"
            "  -         stop handling options and execute stdin\n",
            progname);
    fflush(stderr);
}

// The script's own buffered output comes before what the interpreter writes itself.
static void flush_script_output(void) {
    if (!qvfile_is_init()) return;
    if (qv_stdout) qvfflush(qv_stdout);
    if (qv_stderr) qvfflush(qv_stderr);
}

static void l_message(const char *pname, const char *msg) {
    flush_script_output();
    if (pname) fprintf(stderr, "%s: ", pname);
    fprintf(stderr, "%s\n", msg);
    fflush(stderr);
}

// Prints and pops the error object when status is an error, and returns status unchanged so that
// callers can pass it on. The pop comes after the printing because msg points into the value on
// the stack.
static int report(lua_State *L, int status) {
    if (status != LUA_OK) {
        const char *msg = lua_tostring(L, -1);
        l_message(progname, msg ? msg : "(error object is not a string)");
        lua_pop(L, 1);
    }
    return status;
}

// Runs at the point of the error, before the stack unwinds, so the traceback still sees the
// failing frames. An object whose __tostring gives a string is returned as that text without a
// traceback. Level 1 leaves this handler out of the trace.
static int msghandler(lua_State *L) {
    const char *msg = lua_tostring(L, 1);
    if (msg == nullptr) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
        msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    luaL_traceback(L, L, msg, 1);
    return 1;
}

// Calls the function below narg arguments in protected mode, with a traceback handler and Ctrl-C
// turned into a Lua error. The handler goes under the function: with a top of 3 and two arguments,
// base is 1, and the function moves to slot 2. Afterwards the results, or one error object, are
// left on top.
static int docall(lua_State *L, int narg, int nres) {
    int base = lua_gettop(L) - narg;
    lua_pushcfunction(L, msghandler);
    lua_insert(L, base);
    lua_State *prevL = globalL;
    struct sigaction prev_old = g_lb_old_sigint;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = laction;
    sigemptyset(&sa.sa_mask);
    // Must be set before the handler is installed, because laction uses globalL as soon as a
    // signal arrives.
    globalL = L;
    sigaction(SIGINT, &sa, &g_lb_old_sigint);
    int status = lua_pcall(L, narg, nres, base);
    // The action from before the call comes back, also when the handler fired.
    sigaction(SIGINT, &g_lb_old_sigint, nullptr);
    g_lb_old_sigint = prev_old;
    globalL = prevL;
    lua_remove(L, base);
    return status;
}

static void print_version(void) {
    fputs(LUA_COPYRIGHT, stdout);
    fputs(" quv", stdout);
    if (luaL_is_vfile() == 1) fputs("_vfile", stdout);
    fputs("\n", stdout);
    fflush(stdout);
}

// Builds the global "arg" with the script at index 0. For "lua -e x s.lua a", argc is 5 and script
// is 3: arg[-3] is "lua", arg[0] is "s.lua" and arg[1] is "a". Without a script the program name
// takes index 0.
static void createargtable(lua_State *L, char **argv, int argc, int script) {
    if (script == argc) script = 0;
    int narg = argc - (script + 1);
    lua_createtable(L, narg > 0 ? narg : 0, script + 1);
    for (int i = 0; i < argc; i++) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i - script);
    }
    lua_setglobal(L, "arg");
}

// Takes the status of a load with its chunk or error message on top of the stack. A failed load
// skips the call and goes straight to report.
static int dochunk(lua_State *L, int status) {
    if (status == LUA_OK) status = docall(L, 0, 0);
    return report(L, status);
}

static int dofile(lua_State *L, const char *name) { return dochunk(L, luabox_loadfilex(L, name, nullptr)); }

static int dostring(lua_State *L, const char *s, const char *name) {
    return dochunk(L, luaL_loadbuffer(L, s, strlen(s), name));
}

// "-l mod" or "-l g=mod"; a "-" suffix of a plain module name is dropped from the
// global's name.
static int dolibrary(lua_State *L, const char *arg) {
    const char *eq = strchr(arg, '=');
    const char *modname;
    size_t globlen;
    if (eq == nullptr) {
        modname = arg;
        // The cut is at the first "-": "mod-v2" is required under its full name, and its result
        // goes into the global "mod".
        const char *suffix = strchr(arg, *LB_IGMARK);
        globlen = suffix ? (size_t)(suffix - arg) : strlen(arg);
    } else {
        modname = eq + 1;
        globlen = (size_t)(eq - arg);
    }
    lua_pushlstring(L, arg, globlen);  // the global's name, kept below the call
    lua_getglobal(L, "require");
    lua_pushstring(L, modname);
    int status = docall(L, 1, 1);
    if (status == LUA_OK) {
        // The stack holds the name and then the module. lua_setglobal pops the module, and the
        // name stays on the stack until the next line, which keeps its string valid during the
        // call.
        lua_setglobal(L, lua_tostring(L, -2));
        lua_pop(L, 1);
        return LUA_OK;
    }
    lua_remove(L, -2);
    return report(L, status);
}

// Replaces the "arg" table by its elements from 1 to n and returns n. LUA_INIT, -e or -l code may
// have changed the global, hence the type check. An error here is caught by the lua_pcall in
// luabox_main.
static int pushargs(lua_State *L) {
    if (lua_getglobal(L, "arg") != LUA_TTABLE) luaL_error(L, "'arg' is not a table");
    int n = (int)luaL_len(L, -1);
    luaL_checkstack(L, n + 3, "too many arguments to script");
    int i;
    // The table sinks one slot with each push, so -i keeps pointing at it. With n = 2 the loop
    // ends at i = 3, and index -3 is the table to remove.
    for (i = 1; i <= n; i++) lua_rawgeti(L, -i, i);
    lua_remove(L, -i);
    return n;
}

static int handle_script(lua_State *L, char **argv) {
    const char *fname = argv[0];
    // A "-" means standard input (null name), but after "--" it is an ordinary file name. argv[-1]
    // exists because pmain calls this with a script index above 0.
    if (strcmp(fname, "-") == 0 && strcmp(argv[-1], "--") != 0) fname = nullptr;
    int status = luabox_loadfilex(L, fname, nullptr);
    if (status == LUA_OK) {
        int n = pushargs(L);
        status = docall(L, n, LUA_MULTRET);
    }
    return report(L, status);
}

// Checks the options without running them and returns their bits. *first becomes the script's
// index, 0 when there is none, -1 for an empty vector, or the index of the bad option, which pmain
// hands to print_usage.
static int collectargs(char **argv, int *first) {
    int args = 0;
    if (argv[0] != nullptr) {
        if (argv[0][0]) progname = argv[0];
    } else {
        *first = -1;
        return 0;
    }
    for (int i = 1; argv[i] != nullptr; i++) {
        *first = i;
        if (argv[i][0] != '-') return args;
        switch (argv[i][1]) {
        case '-':
            if (argv[i][2] != '\0') return has_error;
            *first = i + 1;
            return args;
        case '\0': return args;
        case 'E':
            if (argv[i][2] != '\0') return has_error;
            args |= has_E;
            break;
        case 'W':
            if (argv[i][2] != '\0') return has_error;
            break;
        case 'i':
            args |= has_i;
            [[fallthrough]];
        case 'v':
            if (argv[i][2] != '\0') return has_error;
            args |= has_v;
            break;
        case 'e':
            args |= has_e;
            [[fallthrough]];
        case 'l':
            if (argv[i][2] == '\0') {
                // *first still names the option itself, so "lua -e" reports "-e" and not the
                // missing word. A separate argument that starts with "-" is refused, while an
                // attached one such as "-e-x" is not.
                i++;
                if (argv[i] == nullptr || argv[i][0] == '-') return has_error;
            }
            break;
        default: return has_error;
        }
    }
    *first = 0;
    return args;
}

// Carries out -e, -l and -W in command-line order and stops at the first failure. It relies on
// collectargs having checked the options, so argv[++i] is not null here. The other options do
// nothing in this pass.
static int runargs(lua_State *L, char **argv, int n) {
    for (int i = 1; i < n; i++) {
        int option = argv[i][1];
        switch (option) {
        case 'e':
        case 'l': {
            const char *extra = argv[i] + 2;
            if (*extra == '\0') extra = argv[++i];
            int status = (option == 'e') ? dostring(L, extra, "=(command line)") : dolibrary(L, extra);
            if (status != LUA_OK) return 0;
            break;
        }
        case 'W': lua_warning(L, "@on", 0); break;
        }
    }
    return 1;
}

// The versioned variable wins, even when it is set but empty. The leading "=" makes Lua show the
// chunk name as it stands; name + 1 skips it for getenv. A value such as "@init.lua" runs that
// file instead of being code.
static int handle_luainit(lua_State *L) {
    const char *name = "=" LB_INITVARVERSION;
    const char *init = getenv(name + 1);
    if (init == nullptr) {
        name = "=" LB_INIT_VAR;
        init = getenv(name + 1);
    }
    if (init == nullptr) return LUA_OK;
    if (init[0] == '@') return dofile(L, init + 1);
    return dostring(L, init, name);
}

/* ---- read-eval-print loop ---- */

static const char *get_prompt(lua_State *L, int firstline) {
    if (lua_getglobal(L, firstline ? "_PROMPT" : "_PROMPT2") == LUA_TNIL)
        return firstline ? LB_PROMPT : LB_PROMPT2;
    const char *p = luaL_tolstring(L, -1, nullptr);
    lua_remove(L, -2);
    return p;
}

#define EOFMARK "<eof>"
#define marklen (sizeof(EOFMARK) / sizeof(char) - 1)

// A syntax error whose message ends in "<eof>" means that the parser ran out of text, as with "for
// i=1,3 do". The message is then popped, so that the line is on top again for multiline.
static int incomplete(lua_State *L, int status) {
    if (status == LUA_ERRSYNTAX) {
        size_t lmsg;
        const char *msg = lua_tolstring(L, -1, &lmsg);
        if (lmsg >= marklen && strcmp(msg + lmsg - marklen, EOFMARK) == 0) {
            lua_pop(L, 1);
            return 1;
        }
    }
    return 0;
}

static int pushline(lua_State *L, int firstline) {
    char buffer[LB_MAXINPUT];
    const char *prmt = get_prompt(L, firstline);
    flush_script_output();
    fputs(prmt, stdout);
    fflush(stdout);
    if (fgets(buffer, LB_MAXINPUT, stdin) == nullptr) return 0;
    lua_pop(L, 1);
    size_t l = strlen(buffer);
    if (l > 0 && buffer[l - 1] == '\n') buffer[--l] = '\0';
    // A first line such as "=x" is turned into "return x". Continuation lines are taken as typed.
    if (firstline && buffer[0] == '=') lua_pushfstring(L, "return %s", buffer + 1);
    else lua_pushlstring(L, buffer, l);
    return 1;
}

// Tries the line as an expression, so "1+1" is compiled as "return 1+1;". Success leaves the line
// and the chunk on the stack; failure leaves the line alone, ready for multiline.
static int addreturn(lua_State *L) {
    const char *line = lua_tostring(L, -1);
    const char *retline = lua_pushfstring(L, "return %s;", line);
    int status = luaL_loadbuffer(L, retline, strlen(retline), "=stdin");
    if (status == LUA_OK) lua_remove(L, -2);
    else lua_pop(L, 2);
    return status;
}

static int multiline(lua_State *L) {
    for (;;) {
        size_t len;
        const char *line = lua_tolstring(L, 1, &len);
        int status = luaL_loadbuffer(L, line, len, "=stdin");
        if (!incomplete(L, status) || !pushline(L, 0)) return status;
        // The stack becomes the text so far, a newline and the new line, joined into one string
        // that is back at index 1 for the next attempt.
        lua_pushliteral(L, "\n");
        lua_insert(L, -2);
        lua_concat(L, 3);
    }
}

// Returns -1 at end of input, a value that no Lua status has. Clearing the stack first puts the
// line at index 1, where multiline expects it; at the end the line is removed, leaving the chunk
// or the error message.
static int loadline(lua_State *L) {
    lua_settop(L, 0);
    if (!pushline(L, 1)) return -1;
    int status;
    if ((status = addreturn(L)) != LUA_OK) status = multiline(L);
    lua_remove(L, 1);
    return status;
}

// Prints what the chunk returned through the global "print", so a script's replacement is used.
// The stack held nothing but the chunk before the call, so the whole stack is results.
static void l_print(lua_State *L) {
    int n = lua_gettop(L);
    if (n > 0) {
        luaL_checkstack(L, LUA_MINSTACK, "too many results to print");
        lua_getglobal(L, "print");
        lua_insert(L, 1);
        if (lua_pcall(L, n, 0, 0) != LUA_OK)
            l_message(progname, lua_pushfstring(L, "error calling 'print' (%s)", lua_tostring(L, -1)));
    }
}

static void doREPL(lua_State *L) {
    int status;
    const char *oldprogname = progname;
    progname = nullptr;
    while ((status = loadline(L)) != -1) {
        if (status == LUA_OK) status = docall(L, 0, LUA_MULTRET);
        if (status == LUA_OK) l_print(L);
        else report(L, status);
    }
    lua_settop(L, 0);
    fputs("\n", stdout);
    fflush(stdout);
    progname = oldprogname;
}

// Runs under lua_pcall, so errors raised during set-up come back to luabox_main as a status.
// Returning no value reads there as false, which marks a failure already reported.
static int pmain(lua_State *L) {
    int argc = (int)lua_tointeger(L, 1);
    char **argv = (char **)lua_touserdata(L, 2);
    int script = 0;
    int args = collectargs(argv, &script);
    if (script >= argc) script = 0;  // "--" with nothing after it: no script
    int optlim = (script > 0) ? script : argc;
    luaL_checkversion(L);
    if (args == has_error) {
        print_usage(argv[script]);
        return 0;
    }
    if (args & has_v) print_version();
    if (args & has_E) {
        // Must be set before luabox_openlibs, since Lua's package library looks at this registry
        // key when it sets up its search paths.
        lua_pushboolean(L, 1);
        lua_setfield(L, LUA_REGISTRYINDEX, "LUA_NOENV");
    }
    luabox_openlibs(L);
    createargtable(L, argv, argc, script);
    lua_gc(L, LUA_GCRESTART);
    lua_gc(L, LUA_GCGEN, 0, 0);
    if (!(args & has_E)) {
        if (handle_luainit(L) != LUA_OK) return 0;
    }
    if (!runargs(L, argv, optlim)) return 0;
    if (script > 0) {
        if (handle_script(L, argv + script) != LUA_OK) return 0;
    }
    if (args & has_i) {
        doREPL(L);
    } else if (script < 1 && !(args & (has_e | has_v))) {
        // Also when standard input is a pipe or a file: its lines are read as typed.
        print_version();
        doREPL(L);
    }
    lua_pushboolean(L, 1);
    return 1;
}

int luabox_main(int argc, char **argv) {
    g_luabox.zip[0].data = g_luabox_zip_data;
    g_luabox.zip[0].size = (uint32_t)g_luabox_zip_size;
    // An earlier run in this process may have left a pointer to its own argv[0] here.
    progname = "lua";
    if (argc < 0) argc = 0;

    // A private, null-terminated copy of the argument vector.
    char **args = (char **)pl_calloc((uint64_t)argc + 1, sizeof(char *));
    if (!args) return 1;
    for (int i = 0; i < argc; i++) args[i] = argv[i];
    args[argc] = nullptr;

    // Nested runs (a script running "lua" in process) share the outer run's set-up;
    // only the outermost one tears it down.
    if (g_luabox.depth == 0) luabox_init();
    g_luabox.depth++;
    lua_State *L = luabox_newstate();
    if (L == nullptr) {
        l_message(argc > 0 ? args[0] : progname, "cannot create state: not enough memory");
        g_luabox.depth--;
        pl_free(args);
        return 1;
    }
    // The collector stays off while the libraries are opened; pmain restarts it.
    lua_gc(L, LUA_GCSTOP);
    lua_pushcfunction(L, &pmain);
    lua_pushinteger(L, argc);
    lua_pushlightuserdata(L, args);
    int status = lua_pcall(L, 2, 1, 0);
    // Read before report, which pops the value on failure. After an error this slot holds the
    // error object, which can count as true, so the exit code tests status as well.
    int result = lua_toboolean(L, -1);
    report(L, status);
    luabox_close_hook(L);
    lua_close(L);
    pl_free(args);
    g_luabox.depth--;
    if (g_luabox.depth == 0) luabox_exit();
    return (result && status == LUA_OK) ? 0 : 1;
}
