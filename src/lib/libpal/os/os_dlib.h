// Shared libraries loaded when first needed.
//
// The libraries that only some commands use (the C library's TLS and digest library
// behind the database cipher, the URL transfer library) are not linked into the
// executable: binding them at every start costs more than the rest of the start-up.
// A lazy library is opened on its first use with the first soname of its list that
// loads; lookups are thread-safe and cached by the callers.
#pragma once

// A library description: a list of sonames ended by null, and the handle once opened.
struct os_dlib {
    const char *const *sonames;
    void *handle;    // null until opened
    int failed;      // 1 once every soname failed to load (logged once)
};

// The library's handle, opening it on the first call; null when it cannot be loaded.
void *os_dlib_open(os_dlib *lib);
// The address of a symbol of the library, or null (library missing or no such symbol;
// logged at err once per library and name).
void *os_dlib_sym(os_dlib *lib, const char *name);
