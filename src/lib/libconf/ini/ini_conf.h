// Ini backend of the configuration layer (type 0): files matching
// "*.ini|*.qvi|*.inf|*.cfg|*.dat", or ini text.
#pragma once

#include "libconf/ini/dictionary.h"
#include "libconf/libconf.h"

#define INI_CONF_PATTERNS "*.ini|*.qvi|*.inf|*.cfg|*.dat"

// The backend handle: the file path (null for a configuration made from text) and the
// dictionary.
struct ini_conf {
    char *path;
    dictionary *dict;
};

const conf_ops *ini_conf_get_ops(void);
