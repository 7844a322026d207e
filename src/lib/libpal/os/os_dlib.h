// Shared libraries loaded when first needed.
//
// The libraries that only some commands use (libcrypto behind the database cipher,
// the URL transfer library, the archive library) are not linked into the executable:
// binding them at every start costs more than the rest of the start-up. A lazy
// library is opened on its first use with the first soname of its list that loads.
// Opening is thread-safe; forwarders cache each symbol in a slot of their own.
#pragma once

struct os_dlib {
    const char *const *sonames;      // tried in order; the list ends with null
    void (*on_load)(void *handle);   // called once after the library loaded, or null
    void *handle;                    // null until opened
    int failed;                      // 1 once every soname failed to load (logged once)
};

// The library's handle, opening it on the first call; null when it cannot be loaded.
void *os_dlib_open(os_dlib *lib);
// The address of a symbol of the library, or null (library missing or no such symbol;
// logged at err).
void *os_dlib_sym(os_dlib *lib, const char *name);

// The function behind a forwarder: looked up once and kept in *slot.
template <typename F>
inline F os_dlib_fn(os_dlib *lib, F *slot, const char *name) {
    F f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!f) {
        f = (F)os_dlib_sym(lib, name);
        if (f) __atomic_store_n(slot, f, __ATOMIC_RELEASE);
    }
    return f;
}

// A forwarder with the library function's own signature: it calls the function, or
// returns `fail` when the library or the symbol is missing.
#define OS_DLIB_FWD(lib, ret, name, params, args, fail)     \
    ret name params {                                      \
        static decltype(&name) slot;                       \
        decltype(&name) f = os_dlib_fn(&(lib), &slot, #name); \
        if (!f) return fail;                               \
        return f args;                                     \
    }
#define OS_DLIB_FWD_VOID(lib, name, params, args)           \
    void name params {                                     \
        static decltype(&name) slot;                       \
        decltype(&name) f = os_dlib_fn(&(lib), &slot, #name); \
        if (f) f args;                                     \
    }
