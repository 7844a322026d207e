// The libcurl calls of the lcurl binding, forwarded to the system's libcurl, which is
// loaded on the first transfer-related call instead of at every start of the program
// (libcurl and the libraries it pulls in take longer to bind than the rest of the
// start-up). curl_global_init is remembered and made when the library is loaded.
//
// The variadic option setters forward their one argument as a pointer-sized value:
// on the LP64 targets this program builds for, long, curl_off_t, object and function
// pointers travel alike, and an int argument is read back from its low bits. No
// option of these setters takes a floating-point value.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>
#include <stdarg.h>

#include "libpal/os/os_dlib.h"

// The form calls are deprecated in libcurl; the binding still offers them.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

static_assert(sizeof(void *) == sizeof(long) && sizeof(curl_off_t) == sizeof(void *),
              "the option forwarders need an LP64 target");

namespace {

// curl_global_init's flags until the library is loaded (-1: not asked for), and
// whether the library's own init has run.
long g_init_flags = -1;
int g_init_done;

void curl_on_load(void *handle) {
    if (g_init_flags < 0) return;
    auto init = (CURLcode(*)(long))dlsym(handle, "curl_global_init");
    if (init && init(g_init_flags) == CURLE_OK) g_init_done = 1;
}

const char *const k_curl_names[] = {"libcurl.so.4", "libcurl.so", nullptr};
os_dlib g_curl = {k_curl_names, curl_on_load, nullptr, 0};

const char *const k_no_names[] = {nullptr};
curl_version_info_data k_no_version = {};

}  // namespace

#define QV_CURL_FWD(ret, name, params, args, fail) OS_DLIB_FWD(g_curl, ret, name, params, args, fail)
#define QV_CURL_FWD_VOID(name, params, args) OS_DLIB_FWD_VOID(g_curl, name, params, args)
// A setter with one option argument after the option.
#define QV_CURL_FWD_OPT(ret, name, handle_t, opt_t, fail)        \
    ret name(handle_t h, opt_t opt, ...) {                      \
        va_list ap;                                             \
        va_start(ap, opt);                                      \
        void *arg = va_arg(ap, void *);                         \
        va_end(ap);                                             \
        static ret (*slot)(handle_t, opt_t, ...);               \
        ret (*f)(handle_t, opt_t, ...) = os_dlib_fn(&g_curl, &slot, #name); \
        if (!f) return fail;                                    \
        return f(h, opt, arg);                                  \
    }

CURLcode curl_global_init(long flags) {
    // Made for real when the library is loaded, which the first transfer call does.
    g_init_flags = flags;
    void *h = __atomic_load_n(&g_curl.handle, __ATOMIC_ACQUIRE);
    if (h && !g_init_done) {
        curl_on_load(h);
        return g_init_done ? CURLE_OK : CURLE_FAILED_INIT;
    }
    return CURLE_OK;
}

void curl_global_cleanup(void) {
    g_init_flags = -1;
    void *h = __atomic_load_n(&g_curl.handle, __ATOMIC_ACQUIRE);
    if (!h || !g_init_done) return;
    g_init_done = 0;
    auto f = (void (*)(void))dlsym(h, "curl_global_cleanup");
    if (f) f();
}

char *curl_version(void) {
    static decltype(&curl_version) slot;
    decltype(&curl_version) f = os_dlib_fn(&g_curl, &slot, "curl_version");
    static char none[] = "libcurl/0.0.0 (not loaded)";
    return f ? f() : none;
}

curl_version_info_data *curl_version_info(CURLversion age) {
    static decltype(&curl_version_info) slot;
    decltype(&curl_version_info) f = os_dlib_fn(&g_curl, &slot, "curl_version_info");
    if (f) return f(age);
    k_no_version.version = "0.0.0";
    k_no_version.host = "";
    k_no_version.protocols = k_no_names;
    return &k_no_version;
}

QV_CURL_FWD(CURL *, curl_easy_init, (void), (), nullptr)
QV_CURL_FWD_OPT(CURLcode, curl_easy_setopt, CURL *, CURLoption, CURLE_FAILED_INIT)
QV_CURL_FWD_OPT(CURLcode, curl_easy_getinfo, CURL *, CURLINFO, CURLE_FAILED_INIT)
QV_CURL_FWD(CURLcode, curl_easy_perform, (CURL * h), (h), CURLE_FAILED_INIT)
QV_CURL_FWD_VOID(curl_easy_cleanup, (CURL * h), (h))
QV_CURL_FWD_VOID(curl_easy_reset, (CURL * h), (h))
QV_CURL_FWD(CURLcode, curl_easy_pause, (CURL * h, int bitmask), (h, bitmask), CURLE_FAILED_INIT)
QV_CURL_FWD(const char *, curl_easy_strerror, (CURLcode code), (code), "libcurl cannot be loaded")
QV_CURL_FWD(char *, curl_easy_escape, (CURL * h, const char *s, int len), (h, s, len), nullptr)
QV_CURL_FWD(char *, curl_easy_unescape, (CURL * h, const char *s, int len, int *outlen), (h, s, len, outlen),
            nullptr)
QV_CURL_FWD(const struct curl_easyoption *, curl_easy_option_by_name, (const char *name), (name), nullptr)
QV_CURL_FWD(const struct curl_easyoption *, curl_easy_option_by_id, (CURLoption id), (id), nullptr)
QV_CURL_FWD(const struct curl_easyoption *, curl_easy_option_next, (const struct curl_easyoption *prev), (prev),
            nullptr)
QV_CURL_FWD_VOID(curl_free, (void *p), (p))
QV_CURL_FWD(struct curl_slist *, curl_slist_append, (struct curl_slist * list, const char *s), (list, s), nullptr)
QV_CURL_FWD_VOID(curl_slist_free_all, (struct curl_slist * list), (list))

// The form builder takes option and value pairs up to CURLFORM_END; they are passed on
// as at most 32 pairs (the binding uses fewer than ten), the rest filled with the end.
CURLFORMcode curl_formadd(struct curl_httppost **post, struct curl_httppost **last, ...) {
    enum { MAX_PAIRS = 32 };
    int opt[MAX_PAIRS + 1];
    void *val[MAX_PAIRS + 1] = {};
    va_list ap;
    va_start(ap, last);
    int n = 0;
    for (;;) {
        int o = va_arg(ap, int);
        if (o == CURLFORM_END) break;
        if (n == MAX_PAIRS) {
            va_end(ap);
            return CURL_FORMADD_INCOMPLETE;
        }
        opt[n] = o;
        val[n] = va_arg(ap, void *);
        n++;
    }
    va_end(ap);
    for (int i = n; i <= MAX_PAIRS; i++) opt[i] = CURLFORM_END;
    static decltype(&curl_formadd) slot;
    decltype(&curl_formadd) f = os_dlib_fn(&g_curl, &slot, "curl_formadd");
    if (!f) return CURL_FORMADD_MEMORY;
#define QV_P(i) opt[i], val[i]
    return f(post, last, QV_P(0), QV_P(1), QV_P(2), QV_P(3), QV_P(4), QV_P(5), QV_P(6), QV_P(7), QV_P(8), QV_P(9),
             QV_P(10), QV_P(11), QV_P(12), QV_P(13), QV_P(14), QV_P(15), QV_P(16), QV_P(17), QV_P(18), QV_P(19),
             QV_P(20), QV_P(21), QV_P(22), QV_P(23), QV_P(24), QV_P(25), QV_P(26), QV_P(27), QV_P(28), QV_P(29),
             QV_P(30), QV_P(31), CURLFORM_END);
#undef QV_P
}

QV_CURL_FWD(int, curl_formget, (struct curl_httppost * form, void *arg, curl_formget_callback append),
            (form, arg, append), -1)
QV_CURL_FWD_VOID(curl_formfree, (struct curl_httppost * form), (form))

QV_CURL_FWD(CURLM *, curl_multi_init, (void), (), nullptr)
QV_CURL_FWD_OPT(CURLMcode, curl_multi_setopt, CURLM *, CURLMoption, CURLM_INTERNAL_ERROR)
QV_CURL_FWD(CURLMcode, curl_multi_add_handle, (CURLM * m, CURL *h), (m, h), CURLM_INTERNAL_ERROR)
QV_CURL_FWD(CURLMcode, curl_multi_remove_handle, (CURLM * m, CURL *h), (m, h), CURLM_INTERNAL_ERROR)
QV_CURL_FWD(CURLMcode, curl_multi_perform, (CURLM * m, int *running), (m, running), CURLM_INTERNAL_ERROR)
QV_CURL_FWD(CURLMcode, curl_multi_wait,
            (CURLM * m, struct curl_waitfd extra[], unsigned int n, int timeout_ms, int *ret),
            (m, extra, n, timeout_ms, ret), CURLM_INTERNAL_ERROR)
QV_CURL_FWD(CURLMsg *, curl_multi_info_read, (CURLM * m, int *left), (m, left), nullptr)
QV_CURL_FWD(CURLMcode, curl_multi_cleanup, (CURLM * m), (m), CURLM_INTERNAL_ERROR)
QV_CURL_FWD(const char *, curl_multi_strerror, (CURLMcode code), (code), "libcurl cannot be loaded")

QV_CURL_FWD(CURLSH *, curl_share_init, (void), (), nullptr)
QV_CURL_FWD_OPT(CURLSHcode, curl_share_setopt, CURLSH *, CURLSHoption, CURLSHE_NOT_BUILT_IN)
QV_CURL_FWD(CURLSHcode, curl_share_cleanup, (CURLSH * s), (s), CURLSHE_INVALID)
QV_CURL_FWD(const char *, curl_share_strerror, (CURLSHcode code), (code), "libcurl cannot be loaded")
