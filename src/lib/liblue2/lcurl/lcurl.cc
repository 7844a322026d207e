// The Lua modules "lcurl" and "lcurl.safe" over libcurl.
//
//   error objects          categories, names, messages; raised or returned by mode
//   constants              OPT_* (from libcurl's own option table), INFO_*, E_*, flags
//   easy handles           options by type, callbacks, perform, getinfo
//   forms                  multipart/form-data posts
//   multi and share        several transfers at once; shared caches
//   module                 the two openers, libcurl's global set-up and teardown
//
// Lua errors never cross libcurl's frames: callbacks run in protected calls, a failure
// stops the transfer, and perform raises (or returns) it afterwards.
#include "liblue2/lcurl/lcurl.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#define CURL_DISABLE_DEPRECATION  // the form API (curl_formadd) is the binding's interface
#include <curl/curl.h>

extern "C" {
#include <lauxlib.h>
}

#include "libpal/libpal.h"
#include "libpal/vfile/qvfile.h"

// These names are the registry keys of the metatables, and luaL_checkudata compares against them
// before an argument is cast to its struct. They must stay distinct, or one struct would be read
// as another.
#define LC_EASY_MT "LcURL Easy"
#define LC_FORM_MT "LcURL Form"
#define LC_MULTI_MT "LcURL Multi"
#define LC_SHARE_MT "LcURL Share"
#define LC_ERROR_MT "LcURL Error"

namespace {

// Set after curl_global_init has succeeded and cleared by lcurl_global_cleanup. It belongs to the
// process, not to a Lua state, so a second state or the other opener skips the global set-up.
int g_lcurl_inited;

/* ---- error objects ---- */

enum { LC_ERR_EASY, LC_ERR_MULTI, LC_ERR_SHARE, LC_ERR_FORM, LC_ERR_COUNT };

// Indexed by the LC_ERR_ values, as are k_err_tables and k_err_keys. A new category needs an entry
// at the same place in all three.
const char *const k_err_cats[LC_ERR_COUNT] = {"CURL-EASY", "CURL-MULTI", "CURL-SHARE", "CURL-FORM"};

struct lc_code_name {
    int code;
    const char *name;
};

#define EC(n) {CURLE_##n, #n}
// The list ends at a null name rather than at code 0, because CURLE_OK is 0 and has a row of its
// own. The same rows also supply the module's E_ constants, so E_OK comes from EC(OK).
const lc_code_name k_easy_codes[] = {
    EC(OK), EC(UNSUPPORTED_PROTOCOL), EC(FAILED_INIT), EC(URL_MALFORMAT), EC(NOT_BUILT_IN),
    EC(COULDNT_RESOLVE_PROXY), EC(COULDNT_RESOLVE_HOST), EC(COULDNT_CONNECT), EC(WEIRD_SERVER_REPLY),
    EC(REMOTE_ACCESS_DENIED), EC(FTP_ACCEPT_FAILED), EC(FTP_WEIRD_PASS_REPLY), EC(FTP_ACCEPT_TIMEOUT),
    EC(FTP_WEIRD_PASV_REPLY), EC(FTP_WEIRD_227_FORMAT), EC(FTP_CANT_GET_HOST), EC(HTTP2),
    EC(FTP_COULDNT_SET_TYPE), EC(PARTIAL_FILE), EC(FTP_COULDNT_RETR_FILE), EC(QUOTE_ERROR),
    EC(HTTP_RETURNED_ERROR), EC(WRITE_ERROR), EC(UPLOAD_FAILED), EC(READ_ERROR), EC(OUT_OF_MEMORY),
    EC(OPERATION_TIMEDOUT), EC(FTP_PORT_FAILED), EC(FTP_COULDNT_USE_REST), EC(RANGE_ERROR),
    EC(HTTP_POST_ERROR), EC(SSL_CONNECT_ERROR), EC(BAD_DOWNLOAD_RESUME), EC(FILE_COULDNT_READ_FILE),
    EC(LDAP_CANNOT_BIND), EC(LDAP_SEARCH_FAILED), EC(FUNCTION_NOT_FOUND), EC(ABORTED_BY_CALLBACK),
    EC(BAD_FUNCTION_ARGUMENT), EC(INTERFACE_FAILED), EC(TOO_MANY_REDIRECTS), EC(UNKNOWN_OPTION),
    EC(SETOPT_OPTION_SYNTAX), EC(GOT_NOTHING), EC(SSL_ENGINE_NOTFOUND), EC(SSL_ENGINE_SETFAILED),
    EC(SEND_ERROR), EC(RECV_ERROR), EC(SSL_CERTPROBLEM), EC(SSL_CIPHER), EC(PEER_FAILED_VERIFICATION),
    EC(BAD_CONTENT_ENCODING), EC(FILESIZE_EXCEEDED), EC(USE_SSL_FAILED), EC(SEND_FAIL_REWIND),
    EC(SSL_ENGINE_INITFAILED), EC(LOGIN_DENIED), EC(TFTP_NOTFOUND), EC(TFTP_PERM), EC(REMOTE_DISK_FULL),
    EC(TFTP_ILLEGAL), EC(TFTP_UNKNOWNID), EC(REMOTE_FILE_EXISTS), EC(TFTP_NOSUCHUSER),
    EC(SSL_CACERT_BADFILE), EC(REMOTE_FILE_NOT_FOUND), EC(SSH), EC(SSL_SHUTDOWN_FAILED), EC(AGAIN),
    EC(SSL_CRL_BADFILE), EC(SSL_ISSUER_ERROR), EC(FTP_PRET_FAILED), EC(RTSP_CSEQ_ERROR),
    EC(RTSP_SESSION_ERROR), EC(FTP_BAD_FILE_LIST), EC(CHUNK_FAILED), EC(NO_CONNECTION_AVAILABLE),
    EC(SSL_PINNEDPUBKEYNOTMATCH), EC(SSL_INVALIDCERTSTATUS), EC(HTTP2_STREAM), EC(RECURSIVE_API_CALL),
    EC(AUTH_ERROR), EC(HTTP3), EC(QUIC_CONNECT_ERROR), EC(PROXY), EC(SSL_CLIENTCERT),
    EC(UNRECOVERABLE_POLL), {0, nullptr},
};
#undef EC

#define MC(n) {CURLM_##n, #n}
// Codes are searched by value and not used as an index, since CURLM_CALL_MULTI_PERFORM is
// negative. These names appear in error objects only; they are not offered as module constants.
const lc_code_name k_multi_codes[] = {
    MC(CALL_MULTI_PERFORM), MC(OK), MC(BAD_HANDLE), MC(BAD_EASY_HANDLE), MC(OUT_OF_MEMORY),
    MC(INTERNAL_ERROR), MC(BAD_SOCKET), MC(UNKNOWN_OPTION), MC(ADDED_ALREADY), MC(RECURSIVE_API_CALL),
    MC(WAKEUP_FAILURE), MC(BAD_FUNCTION_ARGUMENT), MC(ABORTED_BY_CALLBACK), MC(UNRECOVERABLE_POLL),
    {0, nullptr},
};
#undef MC

#define SHC(n) {CURLSHE_##n, #n}
const lc_code_name k_share_codes[] = {
    SHC(OK), SHC(BAD_OPTION), SHC(IN_USE), SHC(INVALID), SHC(NOMEM), SHC(NOT_BUILT_IN), {0, nullptr},
};
#undef SHC

const lc_code_name k_form_codes[] = {
    {CURL_FORMADD_OK, "OK"}, {CURL_FORMADD_MEMORY, "MEMORY"}, {CURL_FORMADD_OPTION_TWICE, "OPTION_TWICE"},
    {CURL_FORMADD_NULL, "NULL"}, {CURL_FORMADD_UNKNOWN_OPTION, "UNKNOWN_OPTION"},
    {CURL_FORMADD_INCOMPLETE, "INCOMPLETE"}, {CURL_FORMADD_ILLEGAL_ARRAY, "ILLEGAL_ARRAY"},
    {CURL_FORMADD_DISABLED, "DISABLED"}, {0, nullptr},
};

const lc_code_name *const k_err_tables[LC_ERR_COUNT] = {k_easy_codes, k_multi_codes, k_share_codes, k_form_codes};

// An error object is just this pair of numbers. It holds no references and needs no finalizer, and
// its name and message are worked out when a method asks for them.
struct lc_error {
    int cat;
    int no;
};

// cat is used as an index without a check, so it must be one of the LC_ERR_ values. A code that
// has no row, such as one from a newer libcurl, gives "UNKNOWN" and not null, which keeps the
// formatting in lc_err_tostring valid.
const char *lc_err_name(int cat, int no) {
    for (const lc_code_name *c = k_err_tables[cat]; c->name; c++)
        if (c->code == no) return c->name;
    return "UNKNOWN";
}

const char *lc_err_msg(int cat, int no) {
    switch (cat) {
    case LC_ERR_EASY: return curl_easy_strerror((CURLcode)no);
    case LC_ERR_MULTI: return curl_multi_strerror((CURLMcode)no);
    case LC_ERR_SHARE: return curl_share_strerror((CURLSHcode)no);
    // libcurl has strerror calls for the other three categories but none for the form builder, so
    // these texts are kept here.
    default:
        switch (no) {
        case CURL_FORMADD_OK: return "No error";
        case CURL_FORMADD_MEMORY: return "Out of memory";
        case CURL_FORMADD_OPTION_TWICE: return "An option was given twice";
        case CURL_FORMADD_NULL: return "A null pointer was given for a string";
        case CURL_FORMADD_UNKNOWN_OPTION: return "Unknown option";
        case CURL_FORMADD_INCOMPLETE: return "Some part of the form is missing";
        case CURL_FORMADD_ILLEGAL_ARRAY: return "Illegal array";
        case CURL_FORMADD_DISABLED: return "Form support is disabled";
        default: return "Unknown error";
        }
    }
}

void lc_push_error(lua_State *L, int cat, int no) {
    lc_error *e = (lc_error *)lua_newuserdatauv(L, sizeof(lc_error), 0);
    e->cat = cat;
    e->no = no;
    luaL_setmetatable(L, LC_ERROR_MT);
}

// A libcurl failure in the object's mode: raised, or nil and the error returned.
int lc_fail(lua_State *L, int safe, int cat, int no) {
    // In raising mode lua_error jumps out and never returns, so callers must free their C memory
    // before coming here. In safe mode the 2 is the count of Lua results, which is why callers
    // write return lc_fail(...).
    if (!safe) {
        lc_push_error(L, cat, no);
        return lua_error(L);
    }
    lua_pushnil(L);
    lc_push_error(L, cat, no);
    return 2;
}

lc_error *lc_check_error(lua_State *L, int idx) { return (lc_error *)luaL_checkudata(L, idx, LC_ERROR_MT); }

int lc_err_no(lua_State *L) {
    lua_pushinteger(L, lc_check_error(L, 1)->no);
    return 1;
}

int lc_err_name_m(lua_State *L) {
    lc_error *e = lc_check_error(L, 1);
    lua_pushstring(L, lc_err_name(e->cat, e->no));
    return 1;
}

int lc_err_msg_m(lua_State *L) {
    lc_error *e = lc_check_error(L, 1);
    lua_pushstring(L, lc_err_msg(e->cat, e->no));
    return 1;
}

int lc_err_category(lua_State *L) {
    lua_pushstring(L, k_err_cats[lc_check_error(L, 1)->cat]);
    return 1;
}

int lc_err_tostring(lua_State *L) {
    lc_error *e = lc_check_error(L, 1);
    lua_pushfstring(L, "[%s][%s] %s (%d)", k_err_cats[e->cat], lc_err_name(e->cat, e->no),
                    lc_err_msg(e->cat, e->no), e->no);
    return 1;
}

int lc_err_eq(lua_State *L) {
    // luaL_testudata gives null instead of raising for a foreign value, so comparing an error with
    // another kind of userdata is simply false.
    lc_error *a = (lc_error *)luaL_testudata(L, 1, LC_ERROR_MT);
    lc_error *b = (lc_error *)luaL_testudata(L, 2, LC_ERROR_MT);
    lua_pushboolean(L, a && b && a->cat == b->cat && a->no == b->no);
    return 1;
}

// lcurl.error(category, no): category is a text ("CURL-EASY" ...) or an index.
int lc_error_new(lua_State *L) {
    int cat = -1;
    if (lua_type(L, 1) == LUA_TSTRING) {
        const char *s = lua_tostring(L, 1);
        for (int i = 0; i < LC_ERR_COUNT; i++)
            if (strcmp(s, k_err_cats[i]) == 0) cat = i;
    }
    luaL_argcheck(L, cat >= 0, 1, "unknown error category");
    lc_push_error(L, cat, (int)luaL_checkinteger(L, 2));
    return 1;
}

/* ---- easy handles ---- */

enum { CB_WRITE, CB_HEADER, CB_READ, CB_PROGRESS, CB_SEEK, CB_DEBUG, CB_COUNT };

// Indexed by the CB_ values. When a script passes an object in place of a function, lc_set_cb
// looks up the method of this name in it.
const char *const k_cb_methods[CB_COUNT] = {"write", "header", "read", "progress", "seek", "debug"};

// Both fields are registry references. Zero is not the empty state, so owners must write LUA_NOREF
// into them after clearing their memory.
struct lc_cb {
    int fn;    // function reference
    int self;  // first argument (context or object), LUA_NOREF when none
};

// libcurl keeps only the pointer to a list and does not copy it. The list set for each option is
// therefore owned here until it is replaced or the handle is reset or closed.
struct lc_slist_slot {
    CURLoption opt;
    curl_slist *list;
};

// The read callback's user data is an easy handle, or a form part's stream; the
// first field tells which.
enum : uint32_t { LC_TAG_EASY = 0x45415359, LC_TAG_STREAM = 0x5354524d };

struct lc_easy {
    // Must stay the first field: lc_read_cb gets either this struct or an lc_stream as its user
    // data and reads the first 32 bits to tell them apart.
    uint32_t tag;        // LC_TAG_EASY
    CURL *h;             // null after close
    // Refreshed before libcurl is driven, because perform may be called from a different coroutine
    // each time and the callbacks push onto this thread's stack.
    lua_State *L;        // the thread running perform (callbacks run on it)
    int safe;
    // Lets perform, close and reset refuse to run when a callback calls them on the handle that is
    // being transferred.
    int busy;            // inside perform
    int err_ref;         // error raised by a callback, LUA_NOREF when none
    int progress_float;  // progressfunction (numbers) rather than xferinfofunction
    lc_cb cb[CB_COUNT];
    // Set while a reader's string was longer than libcurl's buffer; rbuf_off counts the bytes
    // already delivered. LUA_NOREF tells lc_read_cb to call the reader again.
    int rbuf_ref;        // read data not yet handed to libcurl
    size_t rbuf_off;
    lc_slist_slot *lists;
    int nlists;
    int refs;            // table of values kept alive for libcurl (forms, share)
    struct lc_form *form;  // the form being posted
};

void lc_unref(lua_State *L, int *ref) {
    // luaL_ref answers LUA_REFNIL for a nil value without taking a slot, so there is nothing to
    // give back. Storing LUA_NOREF afterwards makes a repeated release harmless.
    if (*ref != LUA_NOREF && *ref != LUA_REFNIL) luaL_unref(L, LUA_REGISTRYINDEX, *ref);
    *ref = LUA_NOREF;
}

lc_easy *lc_toeasy(lua_State *L, int idx) { return (lc_easy *)luaL_checkudata(L, idx, LC_EASY_MT); }

lc_easy *lc_checkeasy(lua_State *L, int idx) {
    lc_easy *e = lc_toeasy(L, idx);
    // Close leaves the userdata in place with a null h. Methods that hand h to libcurl come
    // through this check, while close, the finalizer and tostring use lc_toeasy and so still
    // accept a closed handle.
    luaL_argcheck(L, e->h != nullptr, idx, "easy handle is closed");
    return e;
}

size_t lc_stdout_write(char *ptr, size_t size, size_t nmemb, void *) {
    // Without a writefunction the body goes to the program's standard output stream.
    return (size_t)qvfwrite(ptr, 1, size * nmemb, qv_stdout);
}

void lc_easy_defaults(lc_easy *e) {
    // Both new and reset handles pass through here, because curl_easy_reset puts libcurl's own
    // defaults back. No WRITEDATA is needed, as lc_stdout_write ignores its last argument.
    curl_easy_setopt(e->h, CURLOPT_WRITEFUNCTION, lc_stdout_write);
    // TLS below 1.2 is not offered.
    curl_easy_setopt(e->h, CURLOPT_SSLVERSION, (long)CURL_SSLVERSION_TLSv1_2);
}

void lc_free_lists(lc_easy *e) {
    // Call this only once libcurl no longer uses the lists, that is after the handle has been
    // cleaned up or reset. The zeroed count lets it run again without freeing twice.
    for (int i = 0; i < e->nlists; i++) curl_slist_free_all(e->lists[i].list);
    pl_free(e->lists);
    e->lists = nullptr;
    e->nlists = 0;
}

void lc_release(lua_State *L, lc_easy *e) {
    // Drops the Lua side only and leaves h and the slists alone. Close and reset share it, and
    // every reference ends as LUA_NOREF, so the handle can take new callbacks after a reset.
    for (int i = 0; i < CB_COUNT; i++) {
        lc_unref(L, &e->cb[i].fn);
        lc_unref(L, &e->cb[i].self);
    }
    lc_unref(L, &e->err_ref);
    lc_unref(L, &e->rbuf_ref);
    lc_unref(L, &e->refs);
}

// Keeps value at idx alive while the handle uses it, under the key `key`.
void lc_keep(lua_State *L, lc_easy *e, const char *key, int idx) {
    // The index is made absolute first because the pushes below would shift a relative one.
    idx = lua_absindex(L, idx);
    if (e->refs == LUA_NOREF) {
        lua_newtable(L);
        e->refs = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, e->refs);
    // One key holds one value, so setting a second form or share releases the first. A nil removes
    // the key, which is how unsetting the option lets the object be collected.
    lua_pushvalue(L, idx);
    lua_setfield(L, -2, key);
    lua_pop(L, 1);
}

// Stores the first error a callback raised (the value at the top), popping it.
void lc_store_error(lc_easy *e) {
    lua_State *L = e->L;
    // Later errors are dropped because they are often consequences of the first. error(nil) still
    // counts: luaL_ref then gives LUA_REFNIL, which differs from LUA_NOREF.
    if (e->err_ref == LUA_NOREF) e->err_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    else lua_pop(L, 1);
}

// Pushes the callback and its first argument: the number of values pushed before the
// callback's own arguments (0 when there is no callback).
int lc_push_cb(lc_easy *e, int which) {
    lua_State *L = e->L;
    // Eight slots cover the largest call, the progress one: function, first argument and four
    // numbers. The check is needed because libcurl, not Lua, calls in here, so no free stack is
    // promised.
    if (e->cb[which].fn == LUA_NOREF || !lua_checkstack(L, 8)) return 0;
    lua_rawgeti(L, LUA_REGISTRYINDEX, e->cb[which].fn);
    if (e->cb[which].self != LUA_NOREF) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, e->cb[which].self);
        return 2;
    }
    return 1;
}

// Calls the pushed callback with nargs more values; LUA_OK, or the error stored.
int lc_call(lc_easy *e, int pushed, int nargs, int nres) {
    // pushed counts the function too, hence the - 1. A write callback with a context has pushed =
    // 2 and nargs = 1, so two arguments are passed. On failure the error value replaces them all
    // and lc_store_error pops it.
    if (lua_pcall(e->L, pushed - 1 + nargs, nres, 0) != LUA_OK) {
        lc_store_error(e);
        return -1;
    }
    return 0;
}

// The answer of a write or header callback for n bytes: n to go on, anything else
// stops the transfer.
size_t lc_data_answer(lc_easy *e, int base, size_t n) {
    lua_State *L = e->L;
    // base is the stack height before the callback was pushed, so its results start at base + 1.
    // The call uses LUA_MULTRET, so a callback that returns nothing is told apart from one that
    // returns nil.
    int nres = lua_gettop(L) - base;
    if (nres == 0) return n;
    int t = lua_type(L, base + 1);
    if (t == LUA_TNIL) {
        // nil with a second value is Lua's usual way to report failure: the second value is kept
        // as the transfer's error. A lone nil counts as success.
        if (nres >= 2 && !lua_isnil(L, base + 2)) {
            lua_pushvalue(L, base + 2);
            lc_store_error(e);
            return 0;
        }
        return n;
    }
    if (t == LUA_TBOOLEAN) return lua_toboolean(L, base + 1) ? n : 0;
    if (t == LUA_TNUMBER) {
        lua_Integer v = lua_tointeger(L, base + 1);
        // This must be tested before the plain count, since libcurl reads the value as a request
        // to pause and not as a number of bytes.
        if (v == CURL_WRITEFUNC_PAUSE) return CURL_WRITEFUNC_PAUSE;
        // The number is taken as the bytes accepted. For a block of 1000, the answer 1000 goes on
        // while 400 makes libcurl end the transfer with a write error.
        return v < 0 ? 0 : (size_t)v;
    }
    return n;
}

size_t lc_data_cb(lc_easy *e, int which, const char *ptr, size_t n) {
    lua_State *L = e->L;
    int top = lua_gettop(L);
    int pushed = lc_push_cb(e, which);
    // Without a callback the data counts as taken, so the transfer is not stopped.
    if (!pushed) return n;
    lua_pushlstring(L, ptr, n);
    // Stays 0 when the callback raises, and libcurl treats the short count as a failed write. The
    // stack is cut back to top whatever was returned.
    size_t r = 0;
    if (lc_call(e, pushed, 1, LUA_MULTRET) == 0) r = lc_data_answer(e, top, n);
    lua_settop(L, top);
    return r;
}

size_t lc_write_cb(char *ptr, size_t size, size_t nmemb, void *ud) {
    return lc_data_cb((lc_easy *)ud, CB_WRITE, ptr, size * nmemb);
}

size_t lc_header_cb(char *ptr, size_t size, size_t nmemb, void *ud) {
    return lc_data_cb((lc_easy *)ud, CB_HEADER, ptr, size * nmemb);
}

// A Lua reader: its callback and the data of a longer answer not yet handed out.
struct lc_reader {
    // These point into the owning lc_easy or lc_stream, so bytes consumed through the reader are
    // recorded in the owner and are seen by the next call.
    lc_cb *cb;
    int *rbuf_ref;
    size_t *rbuf_off;
};

size_t lc_read_from_buf(lua_State *L, lc_reader *r, char *out, size_t room) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, *r->rbuf_ref);
    size_t len;
    const char *s = lua_tolstring(L, -1, &len);
    // With a string of 10 bytes and room for 4, successive calls copy 4, 4 and 2 bytes. The last
    // one reaches len and drops the reference, which makes the following call ask the reader for
    // new data.
    size_t n = len - *r->rbuf_off;
    if (n > room) n = room;
    memcpy(out, s + *r->rbuf_off, n);
    *r->rbuf_off += n;
    lua_pop(L, 1);
    if (*r->rbuf_off >= len) lc_unref(L, r->rbuf_ref);
    return n;
}

struct lc_form;
struct lc_stream;
lc_easy *lc_stream_reader(lc_stream *st, lc_reader *r);

size_t lc_read_cb(char *out, size_t size, size_t nmemb, void *ud) {
    lc_easy *e;
    lc_reader rd;
    // For a form part made with CURLFORM_STREAM, libcurl passes the part's own pointer to the read
    // callback in place of READDATA. One C function therefore has to serve both kinds of user
    // data.
    if (*(const uint32_t *)ud == LC_TAG_STREAM) {
        e = lc_stream_reader((lc_stream *)ud, &rd);
        // A stream part has a handle only while its form is bound to a transfer. Without one there
        // is no thread to run the reader on.
        if (!e) return CURL_READFUNC_ABORT;
    } else {
        e = (lc_easy *)ud;
        rd = {&e->cb[CB_READ], &e->rbuf_ref, &e->rbuf_off};
    }
    lua_State *L = e->L;
    size_t room = size * nmemb;
    // Leftover bytes go out before the reader is called again; otherwise the stream would lose the
    // rest of a long answer.
    if (*rd.rbuf_ref != LUA_NOREF) return lc_read_from_buf(L, &rd, out, room);
    int top = lua_gettop(L);
    if (rd.cb->fn == LUA_NOREF || !lua_checkstack(L, 8)) return CURL_READFUNC_ABORT;
    lua_rawgeti(L, LUA_REGISTRYINDEX, rd.cb->fn);
    int pushed = 1;
    if (rd.cb->self != LUA_NOREF) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, rd.cb->self);
        pushed = 2;
    }
    // The reader is told how many bytes fit. It may return more, since the surplus is kept for the
    // next calls.
    lua_pushinteger(L, (lua_Integer)room);
    // Abort is the starting answer, so an error in the reader or a result of an unexpected type,
    // such as a boolean, stops the upload and does not end it quietly.
    size_t r = CURL_READFUNC_ABORT;
    if (lc_call(e, pushed, 1, 2) == 0) {
        int t = lua_type(L, top + 1);
        if (t == LUA_TSTRING) {
            size_t len;
            const char *s = lua_tolstring(L, top + 1, &len);
            if (len <= room) {
                memcpy(out, s, len);
                // An empty string gives 0, which libcurl takes as the end of the data, just as it
                // does for nil.
                r = len;
            } else {
                // The whole string is anchored in the registry, because settop below removes it
                // from the stack while later calls still need its bytes. The first piece is then
                // served by the same function as the rest.
                lua_pushvalue(L, top + 1);
                *rd.rbuf_ref = luaL_ref(L, LUA_REGISTRYINDEX);
                *rd.rbuf_off = 0;
                r = lc_read_from_buf(L, &rd, out, room);
            }
        } else if (t == LUA_TNUMBER && lua_tointeger(L, top + 1) == CURL_READFUNC_PAUSE) {
            r = CURL_READFUNC_PAUSE;
        } else if (t == LUA_TNIL && !lua_isnil(L, top + 2)) {
            // nil plus a message reports a failed read: the message is stored and r keeps the
            // abort value. nil alone falls to the next case and ends the upload normally.
            lua_pushvalue(L, top + 2);
            lc_store_error(e);
        } else if (t == LUA_TNIL || t == LUA_TNONE) {
            r = 0;  // end of the upload
        }
    }
    lua_settop(L, top);
    return r;
}

int lc_xferinfo_cb(void *ud, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    lc_easy *e = (lc_easy *)ud;
    lua_State *L = e->L;
    int top = lua_gettop(L);
    int pushed = lc_push_cb(e, CB_PROGRESS);
    if (!pushed) return 0;
    curl_off_t v[4] = {dltotal, dlnow, ultotal, ulnow};
    for (int i = 0; i < 4; i++) {
        // progressfunction scripts get floats and xferinfofunction scripts get integers. Both
        // arrive here because only libcurl's newer integer callback is installed.
        if (e->progress_float) lua_pushnumber(L, (lua_Number)v[i]);
        else lua_pushinteger(L, (lua_Integer)v[i]);
    }
    // libcurl stops on a non-zero result, the reverse of Lua's truth. So true becomes 0 and goes
    // on, false becomes 1, a number is passed by its zero test, and no answer goes on. The initial
    // 1 makes a raised error stop the transfer.
    int r = 1;
    if (lc_call(e, pushed, 4, 1) == 0) {
        int t = lua_type(L, -1);
        if (t == LUA_TBOOLEAN) r = !lua_toboolean(L, -1);
        else if (t == LUA_TNUMBER) r = lua_tointeger(L, -1) != 0;
        else r = 0;
    }
    lua_settop(L, top);
    return r;
}

int lc_seek_cb(void *ud, curl_off_t offset, int origin) {
    lc_easy *e = (lc_easy *)ud;
    lua_State *L = e->L;
    int top = lua_gettop(L);
    int pushed = lc_push_cb(e, CB_SEEK);
    if (!pushed) return CURL_SEEKFUNC_CANTSEEK;
    lua_pushinteger(L, (lua_Integer)offset);
    // These are the words Lua's own file:seek uses, so an object wrapping a file can pass them
    // straight on.
    lua_pushstring(L, origin == SEEK_SET ? "set" : origin == SEEK_CUR ? "cur" : "end");
    // FAIL, kept when the callback raises, ends the transfer. CANTSEEK, given for nil or false,
    // only says that seeking is impossible and leaves libcurl free to try another way.
    int r = CURL_SEEKFUNC_FAIL;
    if (lc_call(e, pushed, 2, 1) == 0)
        r = (lua_toboolean(L, -1) || lua_type(L, -1) == LUA_TNUMBER) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
    lua_settop(L, top);
    return r;
}

// debugfunction(type, data): type is one of lcurl.INFO_TEXT ... INFO_SSL_DATA_OUT.
int lc_debug_cb(CURL *, curl_infotype type, char *data, size_t size, void *ud) {
    lc_easy *e = (lc_easy *)ud;
    lua_State *L = e->L;
    int top = lua_gettop(L);
    int pushed = lc_push_cb(e, CB_DEBUG);
    if (!pushed) return 0;
    lua_pushinteger(L, type);
    lua_pushlstring(L, data, size);
    // The result is not looked at, so an error raised here does not stop the transfer by itself.
    // It is stored, and perform reports it when the transfer is over.
    lc_call(e, pushed, 2, 0);
    lua_settop(L, top);
    return 0;
}

// Sets callback `which` from the arguments at idx: a function (and a context), an
// object with the role's method, or nil to remove it. Returns 1 when one is set.
int lc_set_cb(lua_State *L, lc_easy *e, int which, int idx) {
    // The old references go before the new value is examined, so nil needs no further work and
    // replacing a callback does not leak registry slots.
    lc_unref(L, &e->cb[which].fn);
    lc_unref(L, &e->cb[which].self);
    if (lua_isnoneornil(L, idx)) return 0;
    if (lua_isfunction(L, idx)) {
        lua_pushvalue(L, idx);
        e->cb[which].fn = luaL_ref(L, LUA_REGISTRYINDEX);
        // A value after the function becomes its first argument. When options come from a table,
        // the value sits at the top of the stack, so idx + 1 is empty and the function gets no
        // context.
        if (!lua_isnoneornil(L, idx + 1)) {
            lua_pushvalue(L, idx + 1);
            e->cb[which].self = luaL_ref(L, LUA_REGISTRYINDEX);
        }
        return 1;
    }
    // An object: its method of this role, called with the object first.
    lua_getfield(L, idx, k_cb_methods[which]);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return luaL_argerror(L, idx, lua_pushfstring(L, "function or object with method '%s' expected",
                                                     k_cb_methods[which]));
    }
    e->cb[which].fn = luaL_ref(L, LUA_REGISTRYINDEX);
    // The object is stored as self, so the later call has the same shape as obj:write(data) in
    // Lua.
    lua_pushvalue(L, idx);
    e->cb[which].self = luaL_ref(L, LUA_REGISTRYINDEX);
    return 1;
}

curl_slist **lc_list_slot(lc_easy *e, CURLoption opt) {
    for (int i = 0; i < e->nlists; i++)
        if (e->lists[i].opt == opt) return &e->lists[i].list;
    // One entry is made per list option and reused afterwards. The returned address points into
    // this array, so it is good only until the next call that grows it.
    lc_slist_slot *n = (lc_slist_slot *)pl_realloc(e->lists, sizeof(lc_slist_slot) * (uint64_t)(e->nlists + 1));
    if (!n) return nullptr;
    e->lists = n;
    e->lists[e->nlists].opt = opt;
    e->lists[e->nlists].list = nullptr;
    return &e->lists[e->nlists++].list;
}

// A Lua array of strings as a libcurl list (null for an empty array). *ok is 0 when
// memory ran out.
curl_slist *lc_make_slist(lua_State *L, int idx, int *ok) {
    *ok = 1;
    curl_slist *list = nullptr;
    lua_Integer n = luaL_len(L, idx);
    for (lua_Integer i = 1; i <= n; i++) {
        lua_geti(L, idx, i);
        const char *s = lua_tostring(L, -1);
        if (!s) {
            lua_pop(L, 1);
            curl_slist_free_all(list);
            // luaL_argerror does not return, so the partly built list has to be freed on the line
            // before it.
            luaL_argerror(L, idx, "array of strings expected");
        }
        // The text is copied, so the Lua string can be popped right after. On failure null is
        // returned and the old list is left intact, which is why it is kept in list until the
        // result is known.
        curl_slist *next = curl_slist_append(list, s);
        lua_pop(L, 1);
        if (!next) {
            curl_slist_free_all(list);
            *ok = 0;
            return nullptr;
        }
        list = next;
    }
    return list;
}

struct lc_func_opt {
    CURLoption opt;
    int which;
    int is_float;
};

// Both progress options share one callback slot, so setting one replaces the other; the last
// column only picks floats or integers. A function option that is not listed here is reported as
// unsupported.
const lc_func_opt k_func_opts[] = {
    {CURLOPT_WRITEFUNCTION, CB_WRITE, 0},   {CURLOPT_HEADERFUNCTION, CB_HEADER, 0},
    {CURLOPT_READFUNCTION, CB_READ, 0},     {CURLOPT_PROGRESSFUNCTION, CB_PROGRESS, 1},
    {CURLOPT_XFERINFOFUNCTION, CB_PROGRESS, 0}, {CURLOPT_SEEKFUNCTION, CB_SEEK, 0},
    {CURLOPT_DEBUGFUNCTION, CB_DEBUG, 0},
};

int lc_form_has_streams(lc_form *f);

// The read callback serves a Lua reader or the streams of the posted form; without
// either libcurl's own one reads its default stream again.
void lc_sync_read(lc_easy *e) {
    // This depends on both the handle's own reader and the posted form, so it runs again whenever
    // either changes. A form with stream parts needs lc_read_cb even if the script never set a
    // readfunction.
    if (e->cb[CB_READ].fn != LUA_NOREF || (e->form && lc_form_has_streams(e->form))) {
        curl_easy_setopt(e->h, CURLOPT_READFUNCTION, lc_read_cb);
        curl_easy_setopt(e->h, CURLOPT_READDATA, e);
    } else {
        // A null function selects libcurl's own reader, which expects a FILE pointer. READDATA
        // must change along with it, or that reader would treat the lc_easy as a file.
        curl_easy_setopt(e->h, CURLOPT_READFUNCTION, (curl_read_callback) nullptr);
        curl_easy_setopt(e->h, CURLOPT_READDATA, stdin);
    }
}

// Installs or removes the C callback that serves a Lua callback.
void lc_install_cb(lc_easy *e, int which, int on) {
    CURL *h = e->h;
    switch (which) {
    case CB_WRITE:
        if (on) {
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, lc_write_cb);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, e);
        } else {
            // WRITEDATA may keep its old value, because lc_stdout_write does not use it.
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, lc_stdout_write);
        }
        break;
    case CB_HEADER:
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on ? lc_header_cb : nullptr);
        // Function and data are cleared together. If HEADERDATA stayed set without a header
        // function, libcurl would send the headers to the write callback and mix them into the
        // body.
        curl_easy_setopt(h, CURLOPT_HEADERDATA, on ? e : nullptr);
        break;
    case CB_READ:
        (void)on;
        lc_sync_read(e);
        break;
    case CB_PROGRESS:
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on ? lc_xferinfo_cb : nullptr);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, on ? e : nullptr);
        // libcurl calls the progress function only while NOPROGRESS is 0, so the switch follows
        // the callback.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, on ? 0L : 1L);
        break;
    case CB_DEBUG:
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on ? lc_debug_cb : nullptr);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, on ? e : nullptr);
        break;
    case CB_SEEK:
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on ? lc_seek_cb : nullptr);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, on ? e : nullptr);
        break;
    }
}

struct lc_form;
lc_form *lc_checkform(lua_State *L, int idx);
curl_httppost *lc_form_post(lc_form *f);
void lc_form_attach(lc_form *f, int delta);
struct lc_share;
CURLSH *lc_share_handle(lua_State *L, int idx);

void lc_set_form(lc_easy *e, lc_form *f) {
    // The attach count lets form:free refuse while a handle posts the form. The old form is
    // released before the new one is counted, so setting the same form again leaves its count
    // unchanged.
    if (e->form) lc_form_attach(e->form, -1);
    e->form = f;
    if (f) lc_form_attach(f, 1);
    if (e->h) lc_sync_read(e);
}

// Sets option `opt` from the value at idx (and a callback context at idx + 1). Returns
// the libcurl code; raises for values of the wrong kind.
CURLcode lc_setopt_value(lua_State *L, lc_easy *e, const curl_easyoption *o, int idx) {
    CURL *h = e->h;
    CURLoption opt = o->id;
    int unset = lua_isnoneornil(L, idx);
    if (opt == CURLOPT_POSTFIELDS || opt == CURLOPT_COPYPOSTFIELDS) {
        if (unset) {
            // -1 makes libcurl measure the body itself again. A size left from an earlier body
            // would otherwise apply to whatever is set next.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)-1);
            return curl_easy_setopt(h, CURLOPT_POSTFIELDS, (char *)nullptr);
        }
        // Copied by libcurl, with its length: the text may hold NUL bytes.
        size_t len;
        const char *s = luaL_checklstring(L, idx, &len);
        // The size has to come first: CURLOPT_COPYPOSTFIELDS copies at once and uses the size
        // known at that moment.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)len);
        return curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, s);
    }
    switch (o->type) {
    case CURLOT_LONG:
    case CURLOT_VALUES: {
        long v = 0;
        // Booleans become 1 and 0, and nil becomes 0, so unsetting a numeric option writes 0 and
        // not libcurl's default.
        if (lua_isboolean(L, idx)) v = lua_toboolean(L, idx);
        else if (!unset) v = (long)luaL_checkinteger(L, idx);
        // The low 16 bits hold the minimum version and the bits above hold the maximum.
        // SSLVERSION_MAX_TLSv1_3 alone is 7 << 16 = 458752 with a minimum of 0; it becomes 458758,
        // so the maximum survives and the minimum is 6, TLS 1.2. A plain 0 becomes 6 as well.
        if (opt == CURLOPT_SSLVERSION) {
            // The lowest version offered is TLS 1.2, whatever lower one is asked for.
            long minv = v & 0xffff;
            if (minv < CURL_SSLVERSION_TLSv1_2) v = (v & ~0xffffL) | CURL_SSLVERSION_TLSv1_2;
        }
        return curl_easy_setopt(h, opt, v);
    }
    case CURLOT_OFF_T: {
        curl_off_t v = 0;
        if (!unset) v = (curl_off_t)luaL_checkinteger(L, idx);
        return curl_easy_setopt(h, opt, v);
    }
    case CURLOT_STRING: {
        if (unset) return curl_easy_setopt(h, opt, (char *)nullptr);
        // libcurl copies string options, so the Lua string need not be kept alive.
        return curl_easy_setopt(h, opt, luaL_checkstring(L, idx));
    }
    case CURLOT_BLOB: {
        if (unset) return curl_easy_setopt(h, opt, (curl_blob *)nullptr);
        size_t len;
        const char *s = luaL_checklstring(L, idx, &len);
        // CURL_BLOB_COPY makes libcurl take its own copy. The struct is a local and the bytes
        // belong to a Lua string, so neither may be referred to later.
        curl_blob b = {(void *)s, len, CURL_BLOB_COPY};
        return curl_easy_setopt(h, opt, &b);
    }
    case CURLOT_SLIST: {
        // The slot is obtained before the list is built, so once libcurl has accepted the new
        // list, recording it cannot fail.
        curl_slist **slot = lc_list_slot(e, opt);
        if (!slot) return CURLE_OUT_OF_MEMORY;
        curl_slist *list = nullptr;
        if (!unset) {
            luaL_checktype(L, idx, LUA_TTABLE);
            int ok;
            list = lc_make_slist(L, idx, &ok);
            if (!ok) return CURLE_OUT_OF_MEMORY;
        }
        // The order matters: libcurl is switched to the new list first and the old one is freed
        // after. If libcurl refuses, the new list is freed and the old one stays in use.
        CURLcode rc = curl_easy_setopt(h, opt, list);
        if (rc != CURLE_OK) {
            curl_slist_free_all(list);
            return rc;
        }
        curl_slist_free_all(*slot);
        *slot = list;
        return rc;
    }
    case CURLOT_FUNCTION:
        for (const lc_func_opt &f : k_func_opts) {
            if (f.opt != opt) continue;
            if (f.which == CB_PROGRESS) e->progress_float = f.is_float;
            // lc_set_cb runs first as the argument, and its 1 or 0 decides whether the C callback
            // is installed or taken out.
            lc_install_cb(e, f.which, lc_set_cb(L, e, f.which, idx));
            return CURLE_OK;
        }
        break;
    case CURLOT_OBJECT:
        if (opt == CURLOPT_HTTPPOST) {
            lc_form *f = unset ? nullptr : lc_checkform(L, idx);
            // libcurl is asked first; the attach count and the kept reference change only after it
            // accepts. The form's parts are not copied, so the form must live as long as the
            // handle may post it, which lc_keep ensures.
            CURLcode rc = curl_easy_setopt(h, opt, f ? lc_form_post(f) : nullptr);
            if (rc != CURLE_OK) return rc;
            lc_set_form(e, f);
            lc_keep(L, e, "httppost", idx);
            return rc;
        }
        if (opt == CURLOPT_SHARE) {
            CURLSH *sh = unset ? nullptr : lc_share_handle(L, idx);
            lc_keep(L, e, "share", idx);
            return curl_easy_setopt(h, opt, sh);
        }
        break;
    default: break;
    }
    // Reached by option kinds without a case above and by the function and object options that
    // none of the branches handled. luaL_error does not return; the cast only satisfies the return
    // type.
    return (CURLcode)luaL_error(L, "option %s is not supported", o->name);
}

// libcurl's option table, written at build time from the installed libcurl (so that the
// module opens without loading it): lc_opts in libcurl's order, ending in a null row;
// lc_opts_by_name and lc_opts_by_id, indices into it in the orders of the lookups.
#include "lcurl_opts.inc"

int lc_ascii_casecmp(const char *a, const char *b) {
    for (;; a++, b++) {
        int ca = (unsigned char)*a, cb = (unsigned char)*b;
        // Only the 26 ASCII letters are folded, so the result does not depend on the locale. The
        // sign is that of the upper-case order, which lc_options_by_name must follow for the
        // search to work.
        if (ca >= 'a' && ca <= 'z') ca -= 'a' - 'A';
        if (cb >= 'a' && cb <= 'z') cb -= 'a' - 'A';
        if (ca != cb || !ca) return ca - cb;
    }
}

// The option of that name, in any case (as curl_easy_option_by_name finds it).
const curl_easyoption *lc_option_by_name(const char *name) {
    if (strlen(name) >= 64) return nullptr;
    // A half-open binary search: the answer, if any, lies in lo up to but not including hi. It
    // works only while the index table is sorted in the order lc_ascii_casecmp defines.
    size_t lo = 0, hi = sizeof lc_opts_by_name / sizeof lc_opts_by_name[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        const curl_easyoption *o = &lc_opts[lc_opts_by_name[mid]];
        int c = lc_ascii_casecmp(name, o->name);
        if (c == 0) return o;
        if (c < 0) hi = mid;
        else lo = mid + 1;
    }
    return nullptr;
}

// The option of that id, never an alias (as curl_easy_option_by_id finds it).
const curl_easyoption *lc_option_by_id(CURLoption id) {
    size_t lo = 0, hi = sizeof lc_opts_by_id / sizeof lc_opts_by_id[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        const curl_easyoption *o = &lc_opts[lc_opts_by_id[mid]];
        if (o->id == id) return o;
        if ((long)id < (long)o->id) hi = mid;
        else lo = mid + 1;
    }
    return nullptr;
}

// The option named or numbered by the key at idx.
const curl_easyoption *lc_check_option(lua_State *L, int idx) {
    const curl_easyoption *o = nullptr;
    // The type is tested before lua_tostring because that call would turn a number into a string
    // in place. In lc_setopt_table the value here is the key of a running lua_next, which must not
    // change.
    if (lua_type(L, idx) == LUA_TNUMBER) o = lc_option_by_id((CURLoption)lua_tointeger(L, idx));
    else if (lua_type(L, idx) == LUA_TSTRING) o = lc_option_by_name(lua_tostring(L, idx));
    if (!o) luaL_argerror(L, idx, lua_pushfstring(L, "unknown option %s", luaL_tolstring(L, idx, nullptr)));
    return o;
}

// Sets each {key = value} of the table at idx; the first failure is returned.
CURLcode lc_setopt_table(lua_State *L, lc_easy *e, int idx) {
    idx = lua_absindex(L, idx);
    // lua_next visits the keys in no fixed order, so options that depend on one another should be
    // set by separate calls. Those set before a failure remain in force.
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        const curl_easyoption *o = lc_check_option(L, lua_gettop(L) - 1);
        CURLcode rc = lc_setopt_value(L, e, o, lua_gettop(L));
        if (rc != CURLE_OK) {
            // Drops the key and the value, leaving the stack as it was. The normal path pops only
            // the value, since lua_next needs the key to find the next pair.
            lua_pop(L, 2);
            return rc;
        }
        lua_pop(L, 1);
    }
    return CURLE_OK;
}

int lc_setopt_result(lua_State *L, lc_easy *e, CURLcode rc) {
    if (rc != CURLE_OK) return lc_fail(L, e->safe, LC_ERR_EASY, rc);
    // Success leaves the handle itself as the result, so calls can be chained:
    // e:setopt(...):perform().
    lua_settop(L, 1);
    return 1;
}

int lc_easy_setopt(lua_State *L) {
    lc_easy *e = lc_checkeasy(L, 1);
    if (lua_type(L, 2) == LUA_TTABLE) return lc_setopt_result(L, e, lc_setopt_table(L, e, 2));
    const curl_easyoption *o = lc_check_option(L, 2);
    return lc_setopt_result(L, e, lc_setopt_value(L, e, o, 3));
}

int lc_easy_unsetopt(lua_State *L) {
    lc_easy *e = lc_checkeasy(L, 1);
    const curl_easyoption *o = lc_check_option(L, 2);
    // Cuts any extra arguments and then pushes an explicit nil at index 3, so the setter sees an
    // unset value with no context after it.
    lua_settop(L, 2);
    lua_pushnil(L);
    return lc_setopt_result(L, e, lc_setopt_value(L, e, o, 3));
}

// setopt_NAME / unsetopt_NAME: the option is the closure's upvalue.
int lc_easy_setopt_named(lua_State *L) {
    lc_easy *e = lc_checkeasy(L, 1);
    // The pointer leads into the static option table, so the closure needs no reference to keep it
    // alive.
    const curl_easyoption *o = (const curl_easyoption *)lua_touserdata(L, lua_upvalueindex(1));
    return lc_setopt_result(L, e, lc_setopt_value(L, e, o, 2));
}

int lc_easy_unsetopt_named(lua_State *L) {
    lc_easy *e = lc_checkeasy(L, 1);
    const curl_easyoption *o = (const curl_easyoption *)lua_touserdata(L, lua_upvalueindex(1));
    lua_settop(L, 1);
    lua_pushnil(L);
    return lc_setopt_result(L, e, lc_setopt_value(L, e, o, 2));
}

int lc_easy_new_mode(lua_State *L, int safe) {
    lc_easy *e = (lc_easy *)lua_newuserdatauv(L, sizeof(lc_easy), 0);
    // Cleared memory is not yet a valid empty handle, because 0 is not LUA_NOREF. The references
    // are set before the metatable, so a finalizer running early finds nothing to release and a
    // null h.
    memset(e, 0, sizeof *e);
    e->tag = LC_TAG_EASY;
    e->safe = safe;
    e->L = L;
    e->err_ref = e->rbuf_ref = e->refs = LUA_NOREF;
    for (int i = 0; i < CB_COUNT; i++) e->cb[i].fn = e->cb[i].self = LUA_NOREF;
    luaL_setmetatable(L, LC_EASY_MT);
    e->h = curl_easy_init();
    if (!e->h) return lc_fail(L, safe, LC_ERR_EASY, CURLE_FAILED_INIT);
    lc_easy_defaults(e);
    if (lua_type(L, 1) == LUA_TTABLE) {
        // An options table given to the constructor goes through the same path as e:setopt{...}.
        // On failure the half-configured handle is left to the garbage collector, whose finalizer
        // frees it.
        CURLcode rc = lc_setopt_table(L, e, 1);
        if (rc != CURLE_OK) return lc_fail(L, safe, LC_ERR_EASY, rc);
    }
    return 1;
}

// The constructors carry 0 or 1 as their first upvalue, placed by lc_open. Each object copies it,
// and its methods then fail in the mode of the module that made it.
int lc_mode(lua_State *L) { return (int)lua_tointeger(L, lua_upvalueindex(1)); }

int lc_easy_new(lua_State *L) { return lc_easy_new_mode(L, lc_mode(L)); }

void lc_form_bind(lua_State *L, lc_form *f, lc_easy *e, int fresh);

int lc_easy_perform(lua_State *L) {
    lc_easy *e = lc_checkeasy(L, 1);
    if (e->busy) return luaL_error(L, "easy handle is already performing");
    // Callbacks must run on the thread that called perform, which may be a coroutine other than
    // the one that created the handle.
    e->L = L;
    // Results of an earlier transfer are dropped here, or an old error would be reported for this
    // one and leftover upload bytes would be sent at its start.
    lc_unref(L, &e->err_ref);
    lc_unref(L, &e->rbuf_ref);
    e->busy = 1;
    // Binding gives each stream part the handle whose thread runs its reader. It is undone right
    // after the transfer, so a stream never keeps a pointer to a handle that is not sending it.
    lc_form_bind(L, e->form, e, 1);
    CURLcode rc = curl_easy_perform(e->h);
    lc_form_bind(L, e->form, nullptr, 1);
    e->busy = 0;
    lc_unref(L, &e->rbuf_ref);
    // This is looked at before rc: a callback error usually shows in libcurl only as a write error
    // or an abort, and the Lua value says more.
    if (e->err_ref != LUA_NOREF) {
        // A callback's error stops the transfer and is the result.
        lua_rawgeti(L, LUA_REGISTRYINDEX, e->err_ref);
        lc_unref(L, &e->err_ref);
        if (!e->safe) return lua_error(L);
        lua_pushnil(L);
        // Moves the nil below the error value, giving the nil, error pair of safe mode. The error
        // is the very value the callback raised, not necessarily an lcurl error object.
        lua_insert(L, -2);
        return 2;
    }
    if (rc != CURLE_OK) return lc_fail(L, e->safe, LC_ERR_EASY, rc);
    lua_settop(L, 1);
    return 1;
}

void lc_easy_cleanup(lua_State *L, lc_easy *e) {
    if (e->h) curl_easy_cleanup(e->h);
    lc_set_form(e, nullptr);
    e->h = nullptr;
    lc_free_lists(e);
    lc_release(L, e);
}

int lc_easy_close(lua_State *L) {
    lc_easy *e = lc_toeasy(L, 1);
    if (e->busy) return luaL_error(L, "easy handle is performing");
    lc_easy_cleanup(L, e);
    return 0;
}

int lc_easy_gc(lua_State *L) {
    lc_easy *e = lc_toeasy(L, 1);
    lc_easy_cleanup(L, e);
    return 0;
}

int lc_easy_reset(lua_State *L) {
    lc_easy *e = lc_checkeasy(L, 1);
    if (e->busy) return luaL_error(L, "easy handle is performing");
    curl_easy_reset(e->h);
    lc_set_form(e, nullptr);
    lc_free_lists(e);
    lc_release(L, e);
    // Put back because curl_easy_reset has removed the stdout writer and the TLS minimum along
    // with everything else.
    lc_easy_defaults(e);
    lua_settop(L, 1);
    return 1;
}

// e:pause(lcurl.PAUSE_*): pauses or resumes the transfer's directions.
int lc_easy_pause(lua_State *L) {
    lc_easy *e = lc_checkeasy(L, 1);
    return lc_setopt_result(L, e, curl_easy_pause(e->h, (int)luaL_checkinteger(L, 2)));
}

int lc_easy_tostring(lua_State *L) {
    lc_easy *e = lc_toeasy(L, 1);
    lua_pushfstring(L, LC_EASY_MT " (%p)", (void *)e);
    return 1;
}

int lc_push_escaped(lua_State *L, CURL *h, int idx, int unescape) {
    size_t len;
    const char *s = luaL_checklstring(L, idx, &len);
    char *r;
    int outlen = 0;
    if (unescape) r = curl_easy_unescape(h, s, (int)len, &outlen);
    else r = curl_easy_escape(h, s, (int)len);
    if (!r) return luaL_error(L, "out of memory");
    // Unescaped data can contain NUL bytes, for example from "%00", so its length comes from
    // libcurl. Escaped text never does, so strlen is enough. The result is copied into Lua before
    // curl_free releases it.
    lua_pushlstring(L, r, unescape ? (size_t)outlen : strlen(r));
    curl_free(r);
    return 1;
}

int lc_easy_escape(lua_State *L) { return lc_push_escaped(L, lc_checkeasy(L, 1)->h, 2, 0); }
int lc_easy_unescape(lua_State *L) { return lc_push_escaped(L, lc_checkeasy(L, 1)->h, 2, 1); }
int lc_escape(lua_State *L) { return lc_push_escaped(L, nullptr, 1, 0); }
int lc_unescape(lua_State *L) { return lc_push_escaped(L, nullptr, 1, 1); }

/* ---- getinfo ---- */

struct lc_info {
    const char *name;
    CURLINFO id;
};

#define IN(n) {#n, CURLINFO_##n}
// The table is both the list of names and the set of ids that getinfo accepts. Two names may share
// an id, as RESPONSE_CODE and HTTP_CODE do, and both then give the same value.
const lc_info k_infos[] = {
    IN(EFFECTIVE_URL), IN(RESPONSE_CODE), IN(TOTAL_TIME), IN(NAMELOOKUP_TIME), IN(CONNECT_TIME),
    IN(PRETRANSFER_TIME), IN(SIZE_UPLOAD_T), IN(SIZE_DOWNLOAD_T), IN(SPEED_DOWNLOAD_T), IN(SPEED_UPLOAD_T),
    IN(HEADER_SIZE), IN(REQUEST_SIZE), IN(SSL_VERIFYRESULT), IN(FILETIME), IN(FILETIME_T),
    IN(CONTENT_LENGTH_DOWNLOAD_T), IN(CONTENT_LENGTH_UPLOAD_T), IN(STARTTRANSFER_TIME), IN(CONTENT_TYPE),
    IN(REDIRECT_TIME), IN(REDIRECT_COUNT), IN(HTTP_CONNECTCODE), IN(HTTPAUTH_AVAIL), IN(PROXYAUTH_AVAIL),
    IN(OS_ERRNO), IN(NUM_CONNECTS), IN(SSL_ENGINES), IN(COOKIELIST), IN(FTP_ENTRY_PATH), IN(REDIRECT_URL),
    IN(PRIMARY_IP), IN(APPCONNECT_TIME), IN(CERTINFO), IN(CONDITION_UNMET), IN(RTSP_SESSION_ID),
    IN(RTSP_CLIENT_CSEQ), IN(RTSP_SERVER_CSEQ), IN(RTSP_CSEQ_RECV), IN(PRIMARY_PORT), IN(LOCAL_IP),
    IN(LOCAL_PORT), IN(ACTIVESOCKET), IN(HTTP_VERSION), IN(PROXY_SSL_VERIFYRESULT), IN(SCHEME),
    IN(TOTAL_TIME_T), IN(NAMELOOKUP_TIME_T), IN(CONNECT_TIME_T), IN(PRETRANSFER_TIME_T),
    IN(STARTTRANSFER_TIME_T), IN(REDIRECT_TIME_T), IN(APPCONNECT_TIME_T), IN(RETRY_AFTER),
    IN(EFFECTIVE_METHOD), IN(PROXY_ERROR), IN(REFERER), IN(CAINFO), IN(CAPATH),
    // Older names that remain in libcurl.
    IN(HTTP_CODE), IN(SIZE_UPLOAD), IN(SIZE_DOWNLOAD), IN(SPEED_DOWNLOAD), IN(SPEED_UPLOAD),
    IN(CONTENT_LENGTH_DOWNLOAD), IN(CONTENT_LENGTH_UPLOAD), IN(LASTSOCKET),
    {nullptr, (CURLINFO)0},
};
#undef IN

// Gives a Lua array starting at 1; a null list gives an empty table. The list itself is not freed,
// since its owner differs between the callers.
void lc_push_slist(lua_State *L, curl_slist *list) {
    lua_newtable(L);
    int i = 1;
    for (curl_slist *p = list; p; p = p->next) {
        lua_pushstring(L, p->data);
        lua_rawseti(L, -2, i++);
    }
}

// Pushes one info value: 1, or a libcurl code (nothing pushed) on failure.
CURLcode lc_getinfo_value(lua_State *L, CURL *h, CURLINFO id) {
    CURLcode rc;
    // Handled before the switch because its type bits are those of a list, although the result is
    // a struct that libcurl owns. Going through the list case would misread it and free it.
    if (id == CURLINFO_CERTINFO) {
        curl_certinfo *ci = nullptr;
        rc = curl_easy_getinfo(h, id, &ci);
        if (rc != CURLE_OK) return rc;
        lua_newtable(L);
        for (int i = 0; ci && i < ci->num_of_certs; i++) {
            lc_push_slist(L, ci->certinfo[i]);
            lua_rawseti(L, -2, i + 1);
        }
        return CURLE_OK;
    }
    // The type is coded in the id itself, and libcurl writes through a pointer of exactly that
    // type. Each case therefore needs a variable of the matching C type.
    switch (id & CURLINFO_TYPEMASK) {
    case CURLINFO_STRING: {
        char *s = nullptr;
        rc = curl_easy_getinfo(h, id, &s);
        if (rc == CURLE_OK) {
            // A string may be absent even when the call succeeds, for instance a content type the
            // server never sent. That becomes nil and not an error.
            if (s) lua_pushstring(L, s);
            else lua_pushnil(L);
        }
        return rc;
    }
    case CURLINFO_LONG: {
        long v = 0;
        rc = curl_easy_getinfo(h, id, &v);
        if (rc == CURLE_OK) lua_pushinteger(L, v);
        return rc;
    }
    case CURLINFO_DOUBLE: {
        double v = 0;
        rc = curl_easy_getinfo(h, id, &v);
        if (rc == CURLE_OK) lua_pushnumber(L, v);
        return rc;
    }
    case CURLINFO_OFF_T: {
        curl_off_t v = 0;
        rc = curl_easy_getinfo(h, id, &v);
        if (rc == CURLE_OK) lua_pushinteger(L, (lua_Integer)v);
        return rc;
    }
    case CURLINFO_SOCKET: {
        curl_socket_t v = CURL_SOCKET_BAD;
        rc = curl_easy_getinfo(h, id, &v);
        if (rc == CURLE_OK) lua_pushinteger(L, (lua_Integer)v);
        return rc;
    }
    case CURLINFO_SLIST: {
        curl_slist *list = nullptr;
        rc = curl_easy_getinfo(h, id, &list);
        if (rc == CURLE_OK) {
            lc_push_slist(L, list);
            // Lists from these infos, such as the cookies, are made for the caller, who has to
            // free them after copying.
            curl_slist_free_all(list);
        }
        return rc;
    }
    default: return CURLE_UNKNOWN_OPTION;
    }
}

int lc_getinfo_result(lua_State *L, lc_easy *e, CURLINFO id) {
    CURLcode rc = lc_getinfo_value(L, e->h, id);
    if (rc != CURLE_OK) return lc_fail(L, e->safe, LC_ERR_EASY, rc);
    return 1;
}

int lc_easy_getinfo(lua_State *L) {
    lc_easy *e = lc_checkeasy(L, 1);
    lua_Integer id = luaL_checkinteger(L, 2);
    // Only ids from the table are let through, so an arbitrary number never reaches
    // curl_easy_getinfo.
    for (const lc_info *i = k_infos; i->name; i++)
        if (i->id == id) return lc_getinfo_result(L, e, i->id);
    return luaL_argerror(L, 2, "unknown info");
}

int lc_easy_getinfo_named(lua_State *L) {
    lc_easy *e = lc_checkeasy(L, 1);
    return lc_getinfo_result(L, e, (CURLINFO)lua_tointeger(L, lua_upvalueindex(1)));
}

/* ---- forms ---- */

struct lc_form {
    // The head and tail of libcurl's chain of parts. curl_formadd updates both, and they must be
    // passed together each time.
    curl_httppost *post, *last;
    curl_slist **headers;  // header lists given to parts, freed with the form
    int nheaders;
    // A table holding the strings and stream objects that libcurl knows only by address. It must
    // live at least as long as post.
    int refs;              // buffers libcurl reads from later
    int safe;
    // Raised and lowered by lc_set_form; form:free refuses while it is not 0.
    int attached;          // easy handles that post it
    lc_stream **streams;   // parts read through Lua readers
    int nstreams;
};

struct lc_stream {
    // Must be the first field, at the same place as the tag in lc_easy, because lc_read_cb reads
    // it before it knows the type.
    uint32_t tag;  // LC_TAG_STREAM
    lc_form *form;
    lc_easy *easy;  // the handle sending the form, while it does
    lc_cb cb;
    int rbuf_ref;
    size_t rbuf_off;
};

int lc_form_has_streams(lc_form *f) { return f->nstreams > 0; }

// The reader of a stream part and the handle whose thread runs it.
lc_easy *lc_stream_reader(lc_stream *st, lc_reader *r) {
    *r = {&st->cb, &st->rbuf_ref, &st->rbuf_off};
    return st->easy;
}

// Marks the handle sending the form (null when it is done); `fresh` drops the
// leftover read data of an earlier send.
void lc_form_bind(lua_State *L, lc_form *f, lc_easy *e, int fresh) {
    // A handle without a form passes null here, which spares the callers a test.
    if (!f) return;
    for (int i = 0; i < f->nstreams; i++) {
        f->streams[i]->easy = e;
        if (!fresh) continue;
        lc_unref(L, &f->streams[i]->rbuf_ref);
        f->streams[i]->rbuf_off = 0;
    }
}

lc_form *lc_checkform(lua_State *L, int idx) {
    lc_form *f = (lc_form *)luaL_checkudata(L, idx, LC_FORM_MT);
    return f;
}

curl_httppost *lc_form_post(lc_form *f) { return f->post; }

void lc_form_free(lua_State *L, lc_form *f) {
    // The parts are freed before the header lists they refer to, since curl_formfree leaves those
    // lists to the caller.
    if (f->post) curl_formfree(f->post);
    f->post = f->last = nullptr;
    for (int i = 0; i < f->nheaders; i++) curl_slist_free_all(f->headers[i]);
    pl_free(f->headers);
    f->headers = nullptr;
    f->nheaders = 0;
    for (int i = 0; i < f->nstreams; i++) {
        lc_unref(L, &f->streams[i]->cb.fn);
        lc_unref(L, &f->streams[i]->cb.self);
        lc_unref(L, &f->streams[i]->rbuf_ref);
    }
    pl_free(f->streams);
    f->streams = nullptr;
    f->nstreams = 0;
    // Released last: this table is what keeps the lc_stream objects alive, and the loop above
    // still uses them. Afterwards the form is empty and can take new parts.
    lc_unref(L, &f->refs);
}

int lc_form_new(lua_State *L) {
    lc_form *f = (lc_form *)lua_newuserdatauv(L, sizeof(lc_form), 0);
    memset(f, 0, sizeof *f);
    f->refs = LUA_NOREF;
    f->safe = lc_mode(L);
    luaL_setmetatable(L, LC_FORM_MT);
    return 1;
}

// The header list of a part from the table at idx (none when idx is not a table).
curl_slist *lc_form_headers(lua_State *L, lc_form *f, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE) return nullptr;
    curl_slist **n = (curl_slist **)pl_realloc(f->headers, sizeof(curl_slist *) * (uint64_t)(f->nheaders + 1));
    if (!n) luaL_error(L, "out of memory");
    // Stored at once because realloc may have moved the array. The count grows only when the list
    // is ready, so an error in between leaves no bad entry for lc_form_free to visit.
    f->headers = n;
    int ok;
    curl_slist *list = lc_make_slist(L, idx, &ok);
    if (!ok) luaL_error(L, "out of memory");
    f->headers[f->nheaders++] = list;
    return list;
}

void lc_form_keep(lua_State *L, lc_form *f, int idx) {
    idx = lua_absindex(L, idx);
    if (f->refs == LUA_NOREF) {
        lua_newtable(L);
        f->refs = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, f->refs);
    lua_pushvalue(L, idx);
    // Appends at the next free index, so entries pile up and are released together when the form
    // is freed.
    lua_rawseti(L, -2, (lua_Integer)lua_rawlen(L, -2) + 1);
    lua_pop(L, 1);
}

int lc_form_result(lua_State *L, lc_form *f, CURLFORMcode rc) {
    if (rc != CURL_FORMADD_OK) return lc_fail(L, f->safe, LC_ERR_FORM, rc);
    lua_settop(L, 1);
    return 1;
}

// Adds one part named name with the options in arr[0..n), the headers when given; arr
// has room for two more entries.
int lc_form_add_parts(lua_State *L, lc_form *f, const char *name, size_t nlen, curl_forms *arr, int n,
                      curl_slist *h) {
    // The inner CURLFORM_END closes the array and the one in the curl_formadd call closes the
    // argument list; both are needed. The name is passed with its length, so it need not end at a
    // NUL.
    if (h) arr[n++] = {CURLFORM_CONTENTHEADER, (const char *)h};
    arr[n++] = {CURLFORM_END, nullptr};
    CURLFORMcode rc = curl_formadd(&f->post, &f->last, CURLFORM_COPYNAME, name, CURLFORM_NAMELENGTH, (long)nlen,
                                   CURLFORM_ARRAY, arr, CURLFORM_END);
    return lc_form_result(L, f, rc);
}

// Optional arguments after the fixed ones: a content type (string) and headers (table)
// in this order, either may be left out.
void lc_form_opts(lua_State *L, int idx, const char **type, int *hidx) {
    *type = nullptr;
    *hidx = 0;
    // For add_content the index starts at 4, so (name, content, {h}) and (name, content, nil, {h})
    // both find the headers, while a string at 4 becomes the type.
    if (lua_type(L, idx) == LUA_TSTRING) {
        *type = lua_tostring(L, idx);
        idx++;
    } else if (lua_isnil(L, idx)) {
        idx++;
    }
    if (lua_type(L, idx) == LUA_TTABLE) *hidx = idx;
}

// form:add_content(name, content [, type] [, headers])
int lc_form_add_content(lua_State *L) {
    lc_form *f = lc_checkform(L, 1);
    size_t nlen, clen;
    const char *name = luaL_checklstring(L, 2, &nlen);
    const char *content = luaL_checklstring(L, 3, &clen);
    const char *type;
    int hidx;
    lc_form_opts(L, 4, &type, &hidx);
    curl_slist *h = hidx ? lc_form_headers(L, f, hidx) : nullptr;
    curl_forms arr[6];
    int n = 0;
    arr[n++] = {CURLFORM_COPYCONTENTS, content};
    // A curl_forms entry has only a pointer field, so the length travels as a pointer-sized
    // integer. The content itself is copied, so nothing has to be kept alive.
    arr[n++] = {CURLFORM_CONTENTSLENGTH, (const char *)(intptr_t)clen};
    if (type) arr[n++] = {CURLFORM_CONTENTTYPE, type};
    return lc_form_add_parts(L, f, name, nlen, arr, n, h);
}

// form:add_buffer(name, filename, content [, type] [, headers])
int lc_form_add_buffer(lua_State *L) {
    lc_form *f = lc_checkform(L, 1);
    size_t nlen, clen;
    const char *name = luaL_checklstring(L, 2, &nlen);
    const char *filename = luaL_checkstring(L, 3);
    const char *content = luaL_checklstring(L, 4, &clen);
    const char *type;
    int hidx;
    lc_form_opts(L, 5, &type, &hidx);
    curl_slist *h = hidx ? lc_form_headers(L, f, hidx) : nullptr;
    // Kept only after luaL_checklstring has run: a number at index 4 has by then been turned into
    // the string that content points to, and it is this string that must survive.
    lc_form_keep(L, f, 4);  // libcurl reads the buffer when the form is sent
    curl_forms arr[7];
    int n = 0;
    arr[n++] = {CURLFORM_BUFFER, filename};
    arr[n++] = {CURLFORM_BUFFERPTR, content};
    arr[n++] = {CURLFORM_BUFFERLENGTH, (const char *)(intptr_t)clen};
    if (type) arr[n++] = {CURLFORM_CONTENTTYPE, type};
    return lc_form_add_parts(L, f, name, nlen, arr, n, h);
}

// form:add_file(name, path [, type [, filename]] [, headers])
int lc_form_add_file(lua_State *L) {
    lc_form *f = lc_checkform(L, 1);
    size_t nlen;
    const char *name = luaL_checklstring(L, 2, &nlen);
    const char *path = luaL_checkstring(L, 3);
    int idx = 4;
    const char *type = nullptr, *filename = nullptr;
    // Type and filename go by position, so nil has to stand in for a missing type: add_file(name,
    // path, nil, "a.txt"). A table in either place ends the scan and is taken as the headers.
    if (lua_type(L, idx) == LUA_TSTRING || lua_isnil(L, idx)) type = lua_tostring(L, idx++);
    if (lua_type(L, idx) == LUA_TSTRING || lua_isnil(L, idx)) filename = lua_tostring(L, idx++);
    curl_slist *h = lua_type(L, idx) == LUA_TTABLE ? lc_form_headers(L, f, idx) : nullptr;
    curl_forms arr[6];
    int n = 0;
    arr[n++] = {CURLFORM_FILE, path};
    if (type) arr[n++] = {CURLFORM_CONTENTTYPE, type};
    if (filename) arr[n++] = {CURLFORM_FILENAME, filename};
    return lc_form_add_parts(L, f, name, nlen, arr, n, h);
}

// form:add_stream(name, [filename, [type,]] [headers,] size, reader [, context]):
// the part's size bytes come from reader(n) (a function, with a context, or an object
// with a read method) when the form is sent.
int lc_form_add_stream(lua_State *L) {
    lc_form *f = lc_checkform(L, 1);
    size_t nlen;
    const char *name = luaL_checklstring(L, 2, &nlen);
    int p = 3;
    const char *strs[2] = {nullptr, nullptr};
    int nstr = 0, hidx = 0;
    // The number marks where the optional arguments end. Strings fill filename and then type, and
    // one table may follow. With no number the scan reaches an empty slot, which takes the error
    // branch, so the loop always ends.
    for (; lua_type(L, p) != LUA_TNUMBER; p++) {
        int t = lua_type(L, p);
        if (t == LUA_TSTRING && nstr < 2 && !hidx) strs[nstr++] = lua_tostring(L, p);
        else if (t == LUA_TTABLE && !hidx) hidx = p;
        else return luaL_argerror(L, p, "size expected");
    }
    lua_Integer size = luaL_checkinteger(L, p);
    luaL_argcheck(L, size >= 0, p, "invalid size");
    luaL_checkany(L, p + 1);
    lc_stream **grown = (lc_stream **)pl_realloc(f->streams, sizeof(lc_stream *) * (uint64_t)(f->nstreams + 1));
    if (!grown) return luaL_error(L, "out of memory");
    // Kept right away, since the allocation below may raise; the unchanged count then still
    // describes the array correctly.
    f->streams = grown;
    lc_stream *st = (lc_stream *)lua_newuserdatauv(L, sizeof(lc_stream), 0);
    memset(st, 0, sizeof *st);
    st->tag = LC_TAG_STREAM;
    st->form = f;
    // The references need their empty value before the object is reachable through streams,
    // because lc_form_free releases each of them.
    st->cb.fn = st->cb.self = st->rbuf_ref = LUA_NOREF;
    lc_form_keep(L, f, -1);  // the part's address must stay put while the form lives
    lua_pop(L, 1);
    f->streams[f->nstreams++] = st;
    if (lua_isfunction(L, p + 1)) {
        lua_pushvalue(L, p + 1);
        st->cb.fn = luaL_ref(L, LUA_REGISTRYINDEX);
        if (!lua_isnoneornil(L, p + 2)) {
            lua_pushvalue(L, p + 2);
            st->cb.self = luaL_ref(L, LUA_REGISTRYINDEX);
        }
    } else {
        lua_getfield(L, p + 1, "read");
        if (!lua_isfunction(L, -1)) return luaL_argerror(L, p + 1, "function or object with method 'read' expected");
        st->cb.fn = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_pushvalue(L, p + 1);
        st->cb.self = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    curl_slist *h = hidx ? lc_form_headers(L, f, hidx) : nullptr;
    curl_forms arr[5];
    int n = 0;
    if (strs[0]) arr[n++] = {CURLFORM_FILENAME, strs[0]};
    if (strs[1]) arr[n++] = {CURLFORM_CONTENTTYPE, strs[1]};
    if (h) arr[n++] = {CURLFORM_CONTENTHEADER, (const char *)h};
    arr[n++] = {CURLFORM_END, nullptr};
    // The address of st becomes the user data of the read callback, and its tag leads lc_read_cb
    // to this reader. The part is sent with the declared size, so the reader has to supply that
    // many bytes.
    CURLFORMcode rc = curl_formadd(&f->post, &f->last, CURLFORM_COPYNAME, name, CURLFORM_NAMELENGTH, (long)nlen,
                                   CURLFORM_STREAM, (void *)st, CURLFORM_CONTENTLEN, (curl_off_t)size,
                                   CURLFORM_ARRAY, arr, CURLFORM_END);
    return lc_form_result(L, f, rc);
}

struct lc_formget_ctx {
    luaL_Buffer *b;
};

size_t lc_formget_cb(void *arg, const char *buf, size_t len) {
    luaL_addlstring(((lc_formget_ctx *)arg)->b, buf, len);
    // Returning len tells libcurl that the piece was taken in full; a smaller count would end
    // curl_formget with an error.
    return len;
}

// form:get(): the encoded form as a string.
int lc_form_get(lua_State *L) {
    lc_form *f = lc_checkform(L, 1);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    lc_formget_ctx c = {&b};
    int rc = curl_formget(f->post, &c, lc_formget_cb);
    luaL_pushresult(&b);
    if (rc != 0) return lc_fail(L, f->safe, LC_ERR_FORM, CURL_FORMADD_INCOMPLETE);
    return 1;
}

int lc_form_free_m(lua_State *L) {
    lc_form *f = lc_checkform(L, 1);
    // An easy handle still posting it would send freed memory.
    if (f->attached) return luaL_error(L, "form is in use by an easy handle");
    lc_form_free(L, f);
    return 0;
}

int lc_form_gc(lua_State *L) {
    // No attached test is needed here: a handle posting the form holds it through lc_keep, so it
    // is collected only when no handle refers to it or when the state closes.
    lc_form_free(L, lc_checkform(L, 1));
    return 0;
}

void lc_form_attach(lc_form *f, int delta) { f->attached += delta; }

int lc_form_tostring(lua_State *L) {
    lua_pushfstring(L, LC_FORM_MT " (%p)", lua_touserdata(L, 1));
    return 1;
}

/* ---- multi handles ---- */

struct lc_multi {
    CURLM *h;
    int safe;
    // The table keeps added handles alive while libcurl works on them, even if the script drops
    // its own variables. It is also how a CURL pointer is turned back into its Lua object.
    int easies;  // table easy userdata -> true
};

lc_multi *lc_checkmulti(lua_State *L, int idx) {
    lc_multi *m = (lc_multi *)luaL_checkudata(L, idx, LC_MULTI_MT);
    luaL_argcheck(L, m->h != nullptr, idx, "multi handle is closed");
    return m;
}

int lc_multi_new(lua_State *L) {
    lc_multi *m = (lc_multi *)lua_newuserdatauv(L, sizeof(lc_multi), 0);
    // The fields are set before the metatable, so that lc_multi_close, which is also the
    // finalizer, finds defined values if creation stops early.
    m->h = nullptr;
    m->safe = lc_mode(L);
    m->easies = LUA_NOREF;
    luaL_setmetatable(L, LC_MULTI_MT);
    m->h = curl_multi_init();
    if (!m->h) return lc_fail(L, m->safe, LC_ERR_MULTI, CURLM_INTERNAL_ERROR);
    lua_newtable(L);
    m->easies = luaL_ref(L, LUA_REGISTRYINDEX);
    return 1;
}

int lc_multi_result(lua_State *L, lc_multi *m, CURLMcode rc) {
    if (rc != CURLM_OK) return lc_fail(L, m->safe, LC_ERR_MULTI, rc);
    lua_settop(L, 1);
    return 1;
}

int lc_multi_add_handle(lua_State *L) {
    lc_multi *m = lc_checkmulti(L, 1);
    lc_easy *e = lc_checkeasy(L, 2);
    e->L = L;
    CURLMcode rc = curl_multi_add_handle(m->h, e->h);
    // The handle is recorded only when libcurl has accepted it, so a refused one is not kept alive
    // or later detached without need.
    if (rc == CURLM_OK) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, m->easies);
        lua_pushvalue(L, 2);
        lua_pushboolean(L, 1);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
    return lc_multi_result(L, m, rc);
}

int lc_multi_remove_handle(lua_State *L) {
    lc_multi *m = lc_checkmulti(L, 1);
    lc_easy *e = lc_checkeasy(L, 2);
    CURLMcode rc = curl_multi_remove_handle(m->h, e->h);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m->easies);
    lua_pushvalue(L, 2);
    lua_pushnil(L);
    // Storing nil for an absent key changes nothing, so no test is needed for a handle that was
    // not in the table.
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return lc_multi_result(L, m, rc);
}

// Points every attached handle's callbacks at the running thread.
void lc_multi_bind(lua_State *L, lc_multi *m) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, m->easies);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        lua_pop(L, 1);
        lc_easy *e = (lc_easy *)luaL_testudata(L, -1, LC_EASY_MT);
        if (e) {
            // Each perform call may come from another coroutine, so the thread is renewed for
            // every handle and not just when it is added.
            e->L = L;
            // The last argument is 0 because one transfer spans many perform calls: upload bytes
            // left from the previous call still have to be sent.
            lc_form_bind(L, e->form, e, 0);
        }
    }
    lua_pop(L, 1);
}

int lc_multi_perform(lua_State *L) {
    lc_multi *m = lc_checkmulti(L, 1);
    lc_multi_bind(L, m);
    int running = 0;
    CURLMcode rc = curl_multi_perform(m->h, &running);
    if (rc != CURLM_OK) return lc_fail(L, m->safe, LC_ERR_MULTI, rc);
    // The number of transfers still running. Failures of single transfers do not show here;
    // m:info_read reports them.
    lua_pushinteger(L, running);
    return 1;
}

int lc_multi_wait(lua_State *L) {
    lc_multi *m = lc_checkmulti(L, 1);
    // The timeout is in milliseconds, one second when not given. The result is the number of
    // descriptors with activity, so 0 usually means that the time ran out.
    int ms = (int)luaL_optinteger(L, 2, 1000);
    int n = 0;
    CURLMcode rc = curl_multi_wait(m->h, nullptr, 0, ms, &n);
    if (rc != CURLM_OK) return lc_fail(L, m->safe, LC_ERR_MULTI, rc);
    lua_pushinteger(L, n);
    return 1;
}

// m:info_read([remove]): 0 when no transfer has ended, else the easy handle and true,
// or the handle, nil and the error (a callback's error, or libcurl's).
int lc_multi_info_read(lua_State *L) {
    lc_multi *m = lc_checkmulti(L, 1);
    int remove = lua_toboolean(L, 2);
    for (;;) {
        int left;
        CURLMsg *msg = curl_multi_info_read(m->h, &left);
        if (!msg) {
            lua_pushinteger(L, 0);
            return 1;
        }
        if (msg->msg != CURLMSG_DONE) continue;
        // Both values are copied out first, because removing the handle from the multi invalidates
        // msg.
        CURL *h = msg->easy_handle;
        CURLcode code = msg->data.result;
        lua_rawgeti(L, LUA_REGISTRYINDEX, m->easies);
        int tab = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, tab)) {
            // Drops the value and leaves the key, which is the easy object. lua_next needs that
            // key for the next step, so the stack above tab holds just it when the loop continues.
            lua_pop(L, 1);
            lc_easy *e = (lc_easy *)luaL_testudata(L, -1, LC_EASY_MT);
            if (!e || e->h != h) continue;
            int eidx = lua_gettop(L);
            if (remove) {
                curl_multi_remove_handle(m->h, h);
                lua_pushvalue(L, eidx);
                lua_pushnil(L);
                // Clearing an existing entry during lua_next is allowed, and the function returns
                // straight after. The object survives because eidx still holds it on the stack.
                lua_rawset(L, tab);
            }
            lua_pushvalue(L, eidx);
            // As in perform, the callback's own error wins over libcurl's code. It is released
            // once handed over, so it cannot be reported again for a later transfer.
            if (e->err_ref != LUA_NOREF) {
                lua_pushnil(L);
                lua_rawgeti(L, LUA_REGISTRYINDEX, e->err_ref);
                lc_unref(L, &e->err_ref);
                return 3;
            }
            if (code == CURLE_OK) {
                lua_pushboolean(L, 1);
                return 2;
            }
            lua_pushnil(L);
            lc_push_error(L, LC_ERR_EASY, code);
            return 3;
        }
        // No object in the table matched this message, so the stack is cut back and the next
        // message is tried.
        lua_settop(L, tab - 1);
    }
}

int lc_multi_close(lua_State *L) {
    lc_multi *m = (lc_multi *)luaL_checkudata(L, 1, LC_MULTI_MT);
    // The same function serves as close method, finalizer and __close, so it can run several
    // times. A null h and a released table make the later runs do nothing.
    if (m->h) {
        // Detach every handle first, so that each can be used or closed on its own.
        lua_rawgeti(L, LUA_REGISTRYINDEX, m->easies);
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            lua_pop(L, 1);
            lc_easy *e = (lc_easy *)luaL_testudata(L, -1, LC_EASY_MT);
            // An easy handle may have been closed on its own before this point, which leaves its h
            // null.
            if (e && e->h) curl_multi_remove_handle(m->h, e->h);
        }
        lua_pop(L, 1);
        curl_multi_cleanup(m->h);
        m->h = nullptr;
    }
    lc_unref(L, &m->easies);
    return 0;
}

int lc_multi_setopt(lua_State *L) {
    lc_multi *m = lc_checkmulti(L, 1);
    CURLMoption opt = (CURLMoption)luaL_checkinteger(L, 2);
    long v = lua_isboolean(L, 3) ? lua_toboolean(L, 3) : (long)luaL_checkinteger(L, 3);
    // All options let through take a long, which is how v is passed. Others, such as callbacks,
    // expect pointers, so they are refused.
    switch (opt) {
    case CURLMOPT_PIPELINING:
    case CURLMOPT_MAXCONNECTS:
    case CURLMOPT_MAX_HOST_CONNECTIONS:
    case CURLMOPT_MAX_TOTAL_CONNECTIONS:
    case CURLMOPT_MAX_CONCURRENT_STREAMS: return lc_multi_result(L, m, curl_multi_setopt(m->h, opt, v));
    default: return luaL_argerror(L, 2, "option is not supported");
    }
}

/* ---- share handles ---- */

struct lc_share {
    CURLSH *h;
    int safe;
};

CURLSH *lc_share_handle(lua_State *L, int idx) {
    lc_share *s = (lc_share *)luaL_checkudata(L, idx, LC_SHARE_MT);
    luaL_argcheck(L, s->h != nullptr, idx, "share handle is closed");
    return s->h;
}

int lc_share_new(lua_State *L) {
    lc_share *s = (lc_share *)lua_newuserdatauv(L, sizeof(lc_share), 0);
    s->safe = lc_mode(L);
    // Written before the metatable is set, since fresh userdata memory is undefined and the
    // finalizer reads h. A null result is also fine for the finalizer.
    s->h = curl_share_init();
    luaL_setmetatable(L, LC_SHARE_MT);
    if (!s->h) return lc_fail(L, s->safe, LC_ERR_SHARE, CURLSHE_NOMEM);
    return 1;
}

// s:setopt(lcurl.SHOPT_SHARE or SHOPT_UNSHARE, lcurl.LOCK_DATA_*)
int lc_share_setopt(lua_State *L) {
    lc_share *s = (lc_share *)luaL_checkudata(L, 1, LC_SHARE_MT);
    // Called only for its check that the share is still open.
    lc_share_handle(L, 1);
    CURLSHoption opt = (CURLSHoption)luaL_checkinteger(L, 2);
    luaL_argcheck(L, opt == CURLSHOPT_SHARE || opt == CURLSHOPT_UNSHARE, 2, "option is not supported");
    CURLSHcode rc = curl_share_setopt(s->h, opt, (long)luaL_checkinteger(L, 3));
    if (rc != CURLSHE_OK) return lc_fail(L, s->safe, LC_ERR_SHARE, rc);
    lua_settop(L, 1);
    return 1;
}

int lc_share_close(lua_State *L) {
    // h is cleared only when libcurl reports success, so after a refusal a later close or the
    // finalizer can try again. After a success further calls do nothing.
    lc_share *s = (lc_share *)luaL_checkudata(L, 1, LC_SHARE_MT);
    // A share still attached to a handle stays; it goes with the last user.
    if (s->h && curl_share_cleanup(s->h) == CURLSHE_OK) s->h = nullptr;
    return 0;
}

/* ---- module ---- */

int lc_version(lua_State *L) {
    lua_pushstring(L, curl_version());
    return 1;
}

int lc_version_info(lua_State *L) {
    curl_version_info_data *v = curl_version_info(CURLVERSION_NOW);
    lua_newtable(L);
    lua_pushstring(L, v->version);
    lua_setfield(L, -2, "version");
    lua_pushinteger(L, v->version_num);
    lua_setfield(L, -2, "version_num");
    lua_pushstring(L, v->host);
    lua_setfield(L, -2, "host");
    if (v->ssl_version) {
        lua_pushstring(L, v->ssl_version);
        lua_setfield(L, -2, "ssl_version");
    }
    if (v->libz_version) {
        lua_pushstring(L, v->libz_version);
        lua_setfield(L, -2, "libz_version");
    }
    lua_newtable(L);
    // The names become keys with the value true, so a script can test info.protocols.https
    // directly. The null test on p covers a record that has no list at all.
    for (const char *const *p = v->protocols; p && *p; p++) {
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, *p);
    }
    lua_setfield(L, -2, "protocols");
    lua_newtable(L);
    for (const char *const *p = v->feature_names; p && *p; p++) {
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, *p);
    }
    lua_setfield(L, -2, "features");
    // With a name as argument only that field is returned, so version_info("version") gives the
    // text; without one the whole table is.
    if (lua_type(L, 1) == LUA_TSTRING) lua_getfield(L, -1, lua_tostring(L, 1));
    return 1;
}

struct lc_const {
    const char *name;
    lua_Integer value;
};

// The name is used both as text and as the end of the libcurl constant: K(CURL_, LOCK_DATA_DNS)
// gives "LOCK_DATA_DNS" with CURL_LOCK_DATA_DNS, and K(CURL, AUTH_BASIC) gives "AUTH_BASIC" with
// CURLAUTH_BASIC.
#define K(prefix, n) {#n, prefix##n}
const lc_const k_consts[] = {
    {"READFUNC_PAUSE", CURL_READFUNC_PAUSE},
    {"INFO_TEXT", CURLINFO_TEXT}, {"INFO_HEADER_IN", CURLINFO_HEADER_IN}, {"INFO_HEADER_OUT", CURLINFO_HEADER_OUT},
    {"INFO_DATA_IN", CURLINFO_DATA_IN}, {"INFO_DATA_OUT", CURLINFO_DATA_OUT},
    {"INFO_SSL_DATA_IN", CURLINFO_SSL_DATA_IN}, {"INFO_SSL_DATA_OUT", CURLINFO_SSL_DATA_OUT},
    {"WRITEFUNC_PAUSE", CURL_WRITEFUNC_PAUSE},
    K(CURL, AUTH_NONE), K(CURL, AUTH_BASIC), K(CURL, AUTH_DIGEST), K(CURL, AUTH_NEGOTIATE),
    K(CURL, AUTH_GSSAPI), K(CURL, AUTH_NTLM), K(CURL, AUTH_DIGEST_IE), K(CURL, AUTH_BEARER),
    {"AUTH_ONLY", (lua_Integer)CURLAUTH_ONLY}, {"AUTH_ANY", (lua_Integer)CURLAUTH_ANY},
    {"AUTH_ANYSAFE", (lua_Integer)CURLAUTH_ANYSAFE},
    K(CURL_, HTTP_VERSION_NONE), K(CURL_, HTTP_VERSION_1_0), K(CURL_, HTTP_VERSION_1_1),
    K(CURL_, HTTP_VERSION_2_0), K(CURL_, HTTP_VERSION_2TLS), K(CURL_, HTTP_VERSION_2_PRIOR_KNOWLEDGE),
    K(CURL_, SSLVERSION_DEFAULT), K(CURL_, SSLVERSION_TLSv1), K(CURL_, SSLVERSION_TLSv1_0),
    K(CURL_, SSLVERSION_TLSv1_1), K(CURL_, SSLVERSION_TLSv1_2), K(CURL_, SSLVERSION_TLSv1_3),
    K(CURL_, SSLVERSION_MAX_DEFAULT), K(CURL_, SSLVERSION_MAX_TLSv1_2), K(CURL_, SSLVERSION_MAX_TLSv1_3),
    K(CURL, PROXY_HTTP), K(CURL, PROXY_HTTP_1_0), K(CURL, PROXY_HTTPS), K(CURL, PROXY_SOCKS4),
    K(CURL, PROXY_SOCKS5), K(CURL, PROXY_SOCKS4A), K(CURL, PROXY_SOCKS5_HOSTNAME),
    K(CURL, PROTO_HTTP), K(CURL, PROTO_HTTPS), K(CURL, PROTO_FTP), K(CURL, PROTO_FTPS), K(CURL, PROTO_SCP),
    K(CURL, PROTO_SFTP), K(CURL, PROTO_TELNET), K(CURL, PROTO_LDAP), K(CURL, PROTO_LDAPS),
    K(CURL, PROTO_DICT), K(CURL, PROTO_FILE), K(CURL, PROTO_TFTP), K(CURL, PROTO_IMAP), K(CURL, PROTO_IMAPS),
    K(CURL, PROTO_POP3), K(CURL, PROTO_POP3S), K(CURL, PROTO_SMTP), K(CURL, PROTO_SMTPS),
    K(CURL, PROTO_RTSP), K(CURL, PROTO_SMB), K(CURL, PROTO_SMBS), K(CURL, PROTO_MQTT), K(CURL, PROTO_ALL),
    K(CURL_, IPRESOLVE_WHATEVER), K(CURL_, IPRESOLVE_V4), K(CURL_, IPRESOLVE_V6),
    K(CURL, USESSL_NONE), K(CURL, USESSL_TRY), K(CURL, USESSL_CONTROL), K(CURL, USESSL_ALL),
    K(CURL_, NETRC_IGNORED), K(CURL_, NETRC_OPTIONAL), K(CURL_, NETRC_REQUIRED),
    K(CURL_, LOCK_DATA_COOKIE), K(CURL_, LOCK_DATA_DNS), K(CURL_, LOCK_DATA_SSL_SESSION),
    K(CURL_, LOCK_DATA_CONNECT), K(CURL_, LOCK_DATA_PSL),
    K(CURL, SHOPT_SHARE), K(CURL, SHOPT_UNSHARE),
    K(CURL, MOPT_PIPELINING), K(CURL, MOPT_MAXCONNECTS), K(CURL, MOPT_MAX_HOST_CONNECTIONS),
    K(CURL, MOPT_MAX_TOTAL_CONNECTIONS), K(CURL, MOPT_MAX_CONCURRENT_STREAMS),
    K(CURL, PAUSE_RECV), K(CURL, PAUSE_SEND), K(CURL, PAUSE_ALL), K(CURL, PAUSE_CONT),
    K(CURL, SSLOPT_ALLOW_BEAST), K(CURL, SSLOPT_NO_REVOKE), K(CURL, SSLOPT_NATIVE_CA),
    K(CURL_, REDIR_POST_301), K(CURL_, REDIR_POST_302), K(CURL_, REDIR_POST_303), K(CURL_, REDIR_POST_ALL),
    K(CURL, _GLOBAL_SSL), K(CURL, _GLOBAL_ALL), K(CURL, _GLOBAL_DEFAULT),
    {nullptr, 0},
};
#undef K

// Sets prefix..name = value in the table on top unless that key is there already (a
// constant looked up before, or a field the script set). Names are short: a longer
// one is cut.
void lc_put_missing(lua_State *L, const char *prefix, size_t plen, const char *name, lua_Integer value) {
    char key[96];
    size_t n = strlen(name);
    // Limits the copy to what is left behind the prefix. No room for an ending NUL is needed,
    // because the key is pushed with its length.
    if (n > sizeof key - plen) n = sizeof key - plen;
    memcpy(key, prefix, plen);
    memcpy(key + plen, name, n);
    lua_pushlstring(L, key, plen + n);
    // A raw read, so that a missing key does not run the module's __index and create the very
    // constant being tested for.
    if (lua_rawget(L, -2) != LUA_TNIL) {
        lua_pop(L, 1);
        return;
    }
    lua_pop(L, 1);
    lua_pushlstring(L, key, plen + n);
    lua_pushinteger(L, value);
    lua_rawset(L, -3);
}

const char *const k_err_keys[LC_ERR_COUNT] = {"ERROR_EASY", "ERROR_MULTI", "ERROR_SHARE", "ERROR_FORM"};

// Puts every constant that is not there yet into the table on top. The tables are
// taken in the order lc_const_lookup searches them, so a name in two of them gets the
// same value either way.
void lc_put_consts(lua_State *L) {
    for (int i = 0; i < LC_ERR_COUNT; i++) {
        // The module's metatable must be off by now, as lc_module_pairs arranges, since
        // lua_getfield would otherwise go through __index. At the setfield the table is at -3,
        // below the nil and the new string.
        if (lua_getfield(L, -1, k_err_keys[i]) == LUA_TNIL) {
            lua_pushstring(L, k_err_cats[i]);
            lua_setfield(L, -3, k_err_keys[i]);
        }
        lua_pop(L, 1);
    }
    for (const lc_code_name *c = k_easy_codes; c->name; c++) lc_put_missing(L, "E_", 2, c->name, c->code);
    for (const lc_info *i = k_infos; i->name; i++) lc_put_missing(L, "INFO_", 5, i->name, i->id);
    for (const curl_easyoption *o = lc_opts; o->name; o++) lc_put_missing(L, "OPT_", 4, o->name, o->id);
    // "_GLOBAL_X" rows come from CURL_GLOBAL_X: drop the leading '_'.
    for (const lc_const *c = k_consts; c->name; c++)
        lc_put_missing(L, "", 0, c->name[0] == '_' ? c->name + 1 : c->name, c->value);
}

// Pushes the constant named k and returns 1, or returns 0 when there is none.
int lc_const_lookup(lua_State *L, const char *k) {
    // This search and lc_put_consts must take the tables in the same order. A name that fails in
    // its prefix's table is still tried in k_consts.
    for (int i = 0; i < LC_ERR_COUNT; i++)
        if (strcmp(k, k_err_keys[i]) == 0) {
            lua_pushstring(L, k_err_cats[i]);
            return 1;
        }
    if (strncmp(k, "E_", 2) == 0)
        for (const lc_code_name *c = k_easy_codes; c->name; c++)
            if (strcmp(k + 2, c->name) == 0) {
                lua_pushinteger(L, c->code);
                return 1;
            }
    // INFO_RESPONSE_CODE is found here, whereas INFO_TEXT, a kind of debug message, matches no row
    // and is found in k_consts further down.
    if (strncmp(k, "INFO_", 5) == 0)
        for (const lc_info *i = k_infos; i->name; i++)
            if (strcmp(k + 5, i->name) == 0) {
                lua_pushinteger(L, i->id);
                return 1;
            }
    if (strncmp(k, "OPT_", 4) == 0) {
        // The lookup ignores case; the constants' names are libcurl's exactly.
        const curl_easyoption *o = lc_option_by_name(k + 4);
        if (o && strcmp(k + 4, o->name) == 0) {
            lua_pushinteger(L, o->id);
            return 1;
        }
    }
    for (const lc_const *c = k_consts; c->name; c++)
        if (strcmp(k, c->name[0] == '_' ? c->name + 1 : c->name) == 0) {
            lua_pushinteger(L, c->value);
            return 1;
        }
    return 0;
}

// The module's several hundred constants are made when first looked up rather than at
// every start of the interpreter: __index finds one and keeps it in the module table;
// __pairs puts them all in and drops the metatable, so iteration sees the whole table.
int lc_module_index(lua_State *L) {
    size_t len;
    const char *k = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
    // Comparing strlen with the real length rejects keys containing a NUL byte, which would
    // otherwise match a constant by their first part only.
    if (!k || strlen(k) != len || !lc_const_lookup(L, k)) return 0;
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -2);
    // After this the constant is a plain field, so __index is not called for it again. The value
    // pushed by the lookup stays on top as the result.
    lua_rawset(L, 1);
    return 1;
}

int lc_module_next(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    // Fills in nil for a missing key, which makes lua_next start at the beginning, and drops
    // anything else.
    lua_settop(L, 2);
    if (lua_next(L, 1)) return 2;
    lua_pushnil(L);
    return 1;
}

int lc_module_pairs(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 1);
    // Removed before the table is filled, so that the existence tests do not call __index. With
    // every constant in place nothing is lost, and later pairs calls use the plain iteration.
    lua_pushnil(L);
    lua_setmetatable(L, 1);
    lc_put_consts(L);
    lua_pushcfunction(L, lc_module_next);
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

// __index of the easy methods: "setopt_", "unsetopt_" or "getinfo_" and the name of an
// option or info in lower case give its method, kept in the methods from then on.
int lc_easy_named_index(lua_State *L) {
    size_t len;
    const char *k = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
    if (!k || strlen(k) != len) return 0;
    int unset = strncmp(k, "unsetopt_", 9) == 0;
    int info = !unset && strncmp(k, "getinfo_", 8) == 0;
    if (!unset && !info && strncmp(k, "setopt_", 7) != 0) return 0;
    // Skips the prefix by its length: 9 for "unsetopt_", 8 for "getinfo_", 7 for "setopt_". So
    // "setopt_url" leaves "url", which is found as URL because the search ignores case.
    const char *name = k + (unset ? 9 : info ? 8 : 7);
    // Capitals are refused, so each option has a single accepted spelling and the methods table
    // does not fill with variants of one name.
    for (const char *p = name; *p; p++)
        if (*p >= 'A' && *p <= 'Z') return 0;
    if (info) {
        const lc_info *i = k_infos;
        while (i->name && lc_ascii_casecmp(i->name, name) != 0) i++;
        if (!i->name) return 0;
        lua_pushinteger(L, i->id);
        lua_pushcclosure(L, lc_easy_getinfo_named, 1);
    } else {
        const curl_easyoption *o = lc_option_by_name(name);
        if (!o) return 0;
        lua_pushlightuserdata(L, (void *)o);
        lua_pushcclosure(L, unset ? lc_easy_unsetopt_named : lc_easy_setopt_named, 1);
    }
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -2);
    // Index 1 is the shared methods table, not a handle, so a method made once serves all easy
    // handles of this Lua state.
    lua_rawset(L, 1);
    return 1;
}

const luaL_Reg k_easy_methods[] = {
    {"setopt", lc_easy_setopt}, {"unsetopt", lc_easy_unsetopt}, {"perform", lc_easy_perform},
    {"getinfo", lc_easy_getinfo}, {"close", lc_easy_close}, {"reset", lc_easy_reset},
    {"escape", lc_easy_escape}, {"unescape", lc_easy_unescape}, {"pause", lc_easy_pause},
    {nullptr, nullptr},
};

const luaL_Reg k_form_methods[] = {
    {"add_content", lc_form_add_content}, {"add_buffer", lc_form_add_buffer}, {"add_file", lc_form_add_file},
    {"add_stream", lc_form_add_stream},
    {"get", lc_form_get}, {"free", lc_form_free_m}, {nullptr, nullptr},
};

const luaL_Reg k_multi_methods[] = {
    {"add_handle", lc_multi_add_handle}, {"remove_handle", lc_multi_remove_handle},
    {"perform", lc_multi_perform}, {"wait", lc_multi_wait}, {"info_read", lc_multi_info_read},
    {"setopt", lc_multi_setopt}, {"close", lc_multi_close}, {nullptr, nullptr},
};

const luaL_Reg k_share_methods[] = {
    {"setopt", lc_share_setopt}, {"close", lc_share_close}, {nullptr, nullptr},
};

const luaL_Reg k_error_methods[] = {
    {"no", lc_err_no}, {"name", lc_err_name_m}, {"msg", lc_err_msg_m}, {"category", lc_err_category},
    {"cat", lc_err_category}, {nullptr, nullptr},
};

// A metatable with methods in __index and the given metamethods.
void lc_new_class(lua_State *L, const char *name, const luaL_Reg *methods, lua_CFunction gc,
                  lua_CFunction tostring) {
    // The new metatable is left on the stack so that the caller can add more metamethods; the
    // caller then has to pop it.
    luaL_newmetatable(L, name);
    int n = 0;
    while (methods[n].name) n++;
    lua_createtable(L, 0, n);
    luaL_setfuncs(L, methods, 0);
    lua_setfield(L, -2, "__index");
    if (gc) {
        lua_pushcfunction(L, gc);
        lua_setfield(L, -2, "__gc");
        // The finalizer doubles as __close, so a local declared with <close> is released at the
        // end of its scope. It must therefore tolerate running again at collection.
        lua_pushcfunction(L, gc);
        lua_setfield(L, -2, "__close");
    }
    if (tostring) {
        lua_pushcfunction(L, tostring);
        lua_setfield(L, -2, "__tostring");
    }
}

void lc_make_classes(lua_State *L) {
    // The easy metatable stands for all five: they are created together below, so its presence
    // means the others exist too.
    if (luaL_getmetatable(L, LC_EASY_MT) != LUA_TNIL) {
        lua_pop(L, 1);
        return;  // made by the other opener in this state
    }
    lua_pop(L, 1);
    lc_new_class(L, LC_EASY_MT, k_easy_methods, lc_easy_gc, lc_easy_tostring);
    // The methods table gets a metatable of its own, so the lookup function runs only for names
    // that are not ordinary methods.
    lua_getfield(L, -1, "__index");
    // setopt_NAME, unsetopt_NAME and getinfo_NAME are made when first looked up.
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, lc_easy_named_index);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_pop(L, 2);
    // Given no finalizer here because that would also set __close. The form gets only __gc, added
    // on its own.
    lc_new_class(L, LC_FORM_MT, k_form_methods, nullptr, lc_form_tostring);
    lua_pushcfunction(L, lc_form_gc);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    lc_new_class(L, LC_MULTI_MT, k_multi_methods, lc_multi_close, nullptr);
    lua_pop(L, 1);
    lc_new_class(L, LC_SHARE_MT, k_share_methods, lc_share_close, nullptr);
    lua_pop(L, 1);
    lc_new_class(L, LC_ERROR_MT, k_error_methods, nullptr, lc_err_tostring);
    lua_pushcfunction(L, lc_err_eq);
    lua_setfield(L, -2, "__eq");
    lua_pop(L, 1);
}

const luaL_Reg k_module_funcs[] = {
    {"easy", lc_easy_new}, {"form", lc_form_new}, {"multi", lc_multi_new}, {"share", lc_share_new},
    {nullptr, nullptr},
};

int lc_open(lua_State *L, int safe) {
    if (!g_lcurl_inited) {
        // This raises in both modes, because no module table exists yet that could return errors.
        // The flag is set only on success, so a later require tries again.
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return luaL_error(L, "curl_global_init failed");
        g_lcurl_inited = 1;
    }
    lc_make_classes(L);
    lua_createtable(L, 0, 16);
    // The constructors know their module's error mode.
    lua_pushinteger(L, safe);
    // luaL_setfuncs gives each constructor its own copy of the mode as an upvalue and then pops
    // it. The functions added below do not use lc_mode, so they are set without one.
    luaL_setfuncs(L, k_module_funcs, 1);
    lua_pushcfunction(L, lc_escape);
    lua_setfield(L, -2, "escape");
    lua_pushcfunction(L, lc_unescape);
    lua_setfield(L, -2, "unescape");
    lua_pushcfunction(L, lc_version);
    lua_setfield(L, -2, "version");
    lua_pushcfunction(L, lc_version_info);
    lua_setfield(L, -2, "version_info");
    lua_pushcfunction(L, lc_error_new);
    lua_setfield(L, -2, "error");
    lua_pushstring(L, "lcurl");
    lua_setfield(L, -2, "_NAME");
    // Each opener builds its own module table and metatable, so constants cached in one module do
    // not appear in the other, while the classes are shared.
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, lc_module_index);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, lc_module_pairs);
    lua_setfield(L, -2, "__pairs");
    lua_setmetatable(L, -2);
    return 1;
}

}  // namespace

// The two modules differ only in the mode given to their objects: here libcurl failures are
// raised, in the safe one below they are returned as nil and an error object.
extern "C" int luaopen_lcurl(lua_State *L) { return lc_open(L, 0); }
extern "C" int luaopen_lcurl_safe(lua_State *L) { return lc_open(L, 1); }

void lcurl_global_cleanup(void) {
    // Makes the call harmless when the module was never opened or was cleaned up before. libcurl
    // expects all its handles to be gone by now, so the Lua states that used the module should be
    // closed first. Clearing the flag lets a later open set libcurl up again.
    if (!g_lcurl_inited) return;
    g_lcurl_inited = 0;
    curl_global_cleanup();
}
