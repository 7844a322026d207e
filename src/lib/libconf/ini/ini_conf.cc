// Ini backend: the conf_ops table over the ini parser and dictionary.
#include "libconf/ini/ini_conf.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "libconf/ini/iniparser.h"
#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/string/str_glob.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_vector.h"
#include "libpal/vfile/qvfile.h"

// Adapts the ini parser and dictionary to the generic configuration interface through a table of
// functions. Opening loads a whole file or text into a dictionary and wraps it in a handle; reads
// and changes then work on that memory alone, and the file changes only on save. Section and key
// names are joined with a TAB into one dictionary key, and a name without a TAB is a section. The
// handle owns the path and the dictionary until close.
#define TAG "conf"
#define INI_ENTRY_KEY_SIZE 8192

namespace {

ini_conf *ini_of(void *h) { return (ini_conf *)h; }

// "section<TAB>key" in buf; null when it does not fit.
const char *entry_key(char *buf, const char *section, const char *key) {
    // A null section counts as the empty one, so a null section with "port" gives TAB, "port", the
    // same form the parser uses for keys before any header. An oversized name is refused, since a
    // cut one could address another entry.
    if (str_sprintf_s(buf, INI_ENTRY_KEY_SIZE, "%s\t%s", section ? section : "", key ? key : "") >=
        INI_ENTRY_KEY_SIZE)
        return nullptr;
    return buf;
}

// The result is 0 for a match and 1 otherwise, also for a null path.
int ini_probe(const char *path) { return path && pl_glob_match_list_icase(path, INI_CONF_PATTERNS) ? 0 : 1; }

// Ownership of both arguments passes in at once: they are freed here on failure, so callers must
// not free them afterwards.
void *ini_wrap(char *path, dictionary *d) {
    ini_conf *c = (ini_conf *)pl_zalloc(sizeof(ini_conf));
    if (!c) {
        pl_free(path);
        iniparser_free(d);
        return nullptr;
    }
    c->path = path;
    c->dict = d;
    return c;
}

void *ini_open(const char *path, int create) {
    if (!path) return nullptr;
    // Reading is tried first because "w+" would empty an existing file. This stream only checks or
    // creates the file; the loader opens it again by path.
    qvfile_stream *f = qvfopen(path, "r");
    if (!f && create) f = qvfopen(path, "w+");
    if (!f) return nullptr;
    qvfclose(f);
    dictionary *d = iniparser_load_file(path);
    if (!d) return nullptr;
    char *p = pl_strdup(path);
    if (!p) {
        iniparser_free(d);
        return nullptr;
    }
    return ini_wrap(p, d);
}

void *ini_open_str(const char *text, int) {
    dictionary *d = iniparser_load_str(text);
    // Without a path the handle works in memory only, and saving it returns -1.
    return d ? ini_wrap(nullptr, d) : nullptr;
}

void ini_close(void *h) {
    ini_conf *c = ini_of(h);
    if (!c) return;
    pl_free(c->path);
    iniparser_free(c->dict);
    pl_free(c);
}

const char *ini_get(void *h, const char *section, const char *key, const char *def) {
    char buf[INI_ENTRY_KEY_SIZE];
    const char *k = entry_key(buf, section, key);
    return k ? iniparser_get_str(ini_of(h)->dict, k, def) : def;
}

int ini_set(void *h, const char *section, const char *key, const char *value) {
    dictionary *d = ini_of(h)->dict;
    if (!section) section = "";
    char buf[INI_ENTRY_KEY_SIZE];
    const char *k = entry_key(buf, section, key);
    if (!k) return -1;
    // The section entry must exist before its key: the section list and the writer go by section
    // entries, so a key under a named section without one would be left out once other sections
    // exist.
    if (!iniparser_has_entry(d, section) && iniparser_set_entry(d, section, nullptr) != 0) return -1;
    return iniparser_set_entry(d, k, value);
}

str_vector *ini_get_sections(void *h) {
    dictionary *d = ini_of(h)->dict;
    str_vector *v = str_vector_new(0x61);
    if (!v) return nullptr;
    for (int64_t i = 0; i < d->size; i++) {
        // The vector follows slot order, which is file order until removals leave holes that later
        // entries fill.
        if (d->key[i] && !strchr(d->key[i], '\t')) str_vector_push_back(v, d->key[i]);
    }
    str_vector_terminate(v);
    return v;
}

str_vector *ini_get_keys(void *h, const char *section) {
    dictionary *d = ini_of(h)->dict;
    str_vector *v = str_vector_new(0x61);
    if (!v) return nullptr;
    int n = section ? iniparser_sec_key_count(d, section) : 0;
    // An unknown or null section gives an empty, terminated vector; null is kept for failed
    // allocation.
    if (n <= 0) {
        str_vector_terminate(v);
        return v;
    }
    const char **keys = (const char **)pl_calloc((uint64_t)n, sizeof(char *));
    if (!keys) {
        str_vector_free(v);
        return nullptr;
    }
    // The array was sized by the count just taken, and iniparser_sec_keys checks no bound, so the
    // dictionary must not change between the two calls.
    iniparser_sec_keys(d, section, keys);
    for (int i = 0; i < n; i++) str_vector_push_back(v, keys[i]);
    pl_free(keys);
    str_vector_terminate(v);
    return v;
}

int ini_unset_section(void *h, const char *section) { return iniparser_unset_sec(ini_of(h)->dict, section); }

int ini_unset_key(void *h, const char *section, const char *key) {
    char buf[INI_ENTRY_KEY_SIZE];
    const char *k = entry_key(buf, section, key);
    return k ? iniparser_unset_entry(ini_of(h)->dict, k) : -1;
}

int ini_rename_section(void *h, const char *section, const char *new_name) {
    return iniparser_rename_sec(ini_of(h)->dict, section, new_name);
}

int ini_rename_key(void *, const char *, const char *, const char *) {
    LOG_WARN(TAG, "noimpl\n");
    return 0;
}

int ini_dump(void *h) {
    iniparser_dump_ini(ini_of(h)->dict, qv_stdout);
    qvfflush(qv_stdout);
    return 0;
}

// Writes the byte-order mark and the ini text to a temporary file beside the target,
// checks every step, then renames it over the target: a failure leaves the old file.
int ini_save(void *h) {
    ini_conf *c = ini_of(h);
    if (!c || !c->path) return -1;
    char target[PL_MAX_PATH];
    // Through a symbolic link the file it names is replaced, not the link.
    if (os_realpath(c->path, target, sizeof target) != 0 || !target[0])
        str_safecopy2(target, sizeof target, c->path);
    char tmp[PL_MAX_PATH];
    // The temporary file sits in the target's directory so that the rename stays within one file
    // system. A cut name is refused, as it would lose the XXXXXX ending.
    if (str_sprintf_s(tmp, sizeof tmp, "%s.XXXXXX", target) >= (int)sizeof tmp) return -1;
    qvfile_stream *f = qvmkstemp(tmp);
    if (!f) {
        LOG2_AT(LOG2_DBG | LOG2_F_ERRNO, TAG, "fopen [%s] err: ", c->path);
        return -1;
    }
    static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
    // The loader skips this mark before the first line, so it does not become part of a section or
    // key name.
    bool ok = qvfwrite(bom, 1, 3, f) == 3;
    if (ok) iniparser_dump_ini(c->dict, f);
    ok = ok && qvfflush(f) == 0 && !qvferror(f);
    int fd = qvfileno(f);
    // Flushing comes first, since fsync only covers data that has left the stream's buffer. The
    // data then reaches the disk before the rename makes it the live file.
    ok = ok && fd >= 0 && fsync(fd) == 0;
    os_stat_info st;
    uint32_t mode = 0644;
    if (os_stat(target, &st) == 0) {
        // An existing file passes its permission bits on to the replacement.
        mode = st.mode & 07777;
    } else {
        // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives
        // a new file mode 0644.
        uint32_t mask = os_umask(022);
        os_umask(mask);
        mode = 0666 & ~mask;
    }
    // The close stands on the left so that it runs even after an earlier failure; a close error
    // also counts, as it can report a late write failure.
    ok = (qvfclose(f) == 0) && ok;
    ok = ok && os_chmod(tmp, mode) == 0;
    ok = ok && os_rename(tmp, target) == 0;
    if (!ok) {
        LOG2_AT(LOG2_DBG | LOG2_F_ERRNO, TAG, "save [%s] err: ", c->path);
        os_unlink(tmp);
        return -1;
    }
    return 0;
}

conf_ops g_ini_ops;

}  // namespace

// Each call fills the one shared table with the same pointers, so callers may keep the result and
// must not free it.
const conf_ops *ini_conf_get_ops(void) {
    conf_ops *o = &g_ini_ops;
    o->type = CONF_TYPE_INI;
    o->probe = ini_probe;
    o->open = ini_open;
    o->open_str = ini_open_str;
    o->close = ini_close;
    o->get = ini_get;
    o->set = ini_set;
    o->get_sections = ini_get_sections;
    o->get_keys = ini_get_keys;
    o->unset_section = ini_unset_section;
    o->unset_key = ini_unset_key;
    o->rename_section = ini_rename_section;
    o->rename_key = ini_rename_key;
    o->dump = ini_dump;
    o->save = ini_save;
    return o;
}
