// Configuration layer: backend slots, forwarding, typed getters, paths, arrays, merge.
#include "libconf/libconf.h"

#include <stdlib.h>
#include <string.h>

#include "libconf/ini/ini_conf.h"
#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libpal/string/str_glob.h"
#include "libpal/string/str_map.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"
#include "libpal/string/str_vector.h"

// Each call goes through a handle pairing a backend's private pointer with its operation table, so
// this layer holds no configuration data itself. Loading registers the ini backend on first use,
// scans the slot table for a backend that accepts the path or type, and wraps what its open
// returns; closing releases both. On top of the plain forwarders sit path addressing, integer
// conversion, sections treated as arrays of numbered keys, and a merge of two files. Changes go
// through the backend's set and unset operations, and here only the merge calls save on its own.
#define TAG "conf"
#define CONF_SECTION_SIZE 8192

// Starts as null and is process-wide rather than per handle, so one hook serves every
// configuration opened through this layer.
conf_dec_fn g_conf_dec_proc = nullptr;

namespace {

// A null entry is a free slot. Registration takes the first free one and lookups scan from index
// 0, so a lower slot wins when two backends accept the same path.
const conf_ops *g_conf_slots[CONF_BACKEND_SLOTS];

bool conf_register_ini() {
    const conf_ops *ini = ini_conf_get_ops();
    for (int i = 0; i < CONF_BACKEND_SLOTS; i++) {
        // Finding the table already present counts as success, so registering again would not use
        // up a second slot.
        if (g_conf_slots[i] == ini) return true;
        if (!g_conf_slots[i]) {
            g_conf_slots[i] = ini;
            return true;
        }
    }
    return false;
}

void conf_backends_init() {
    // The result is kept only to drive the one-time initialisation of a local static; concurrent
    // first callers wait until the slot is filled.
    static const bool done = conf_register_ini();  // once, thread-safe
    (void)done;
}

// The new handle takes over h: conf_close passes it to the backend's close and then frees the
// wrapper.
conf *conf_wrap(void *h, const conf_ops *ops) {
    conf *c = (conf *)safe_malloc(sizeof(conf));
    c->h = h;
    c->ops = ops;
    return c;
}

// Null and empty texts are rejected before str_is_digits sees them, so an empty key name never
// counts as an array index.
bool all_digits(const char *s) { return s && *s && str_is_digits(s); }

// Splits a path into section (in buf) and key; null when it has no separator.
const char *path_split(const char *path, char *buf, const char **key) {
    if (!path) return nullptr;
    // TAB is looked for first so that a section name may itself contain a colon: "a:b<TAB>k" gives
    // section "a:b" and key "k", while "net:port" gives "net" and "port".
    const char *sep = strchr(path, '\t');
    if (!sep) sep = strchr(path, ':');
    if (!sep) return nullptr;
    uint64_t n = (uint64_t)(sep - path);
    // buf must hold CONF_SECTION_SIZE bytes. A longer section name is cut to 8191 characters to
    // leave room for the terminator; the key is not copied and points into path.
    if (n > CONF_SECTION_SIZE - 1) n = CONF_SECTION_SIZE - 1;
    memcpy(buf, path, n);
    buf[n] = 0;
    *key = sep + 1;
    return buf;
}

// The key text is borrowed from the key vector, so that vector has to outlive the array.
struct digit_key {
    long long num;
    const char *key;
};

int digit_key_cmp(const void *a, const void *b) {
    const digit_key *x = (const digit_key *)a, *y = (const digit_key *)b;
    // Compares instead of subtracting, because a long long difference could overflow or lose its
    // sign when narrowed to int.
    return x->num < y->num ? -1 : x->num > y->num ? 1 : 0;
}

// The section's all-digit keys in numeric order (new array, count in *n); null with
// *n = -1 when the keys cannot be listed.
digit_key *digit_keys(conf *c, const char *section, str_vector **keys, int64_t *n) {
    *n = -1;
    *keys = conf_get_keys(c, section);
    if (!*keys) return nullptr;
    // One extra element keeps the request above zero bytes for a section without keys, so null
    // here means a failed allocation and not an empty list.
    digit_key *arr = (digit_key *)pl_calloc((uint64_t)(*keys)->count + 1, sizeof(digit_key));
    if (!arr) {
        str_vector_free(*keys);
        *keys = nullptr;
        return nullptr;
    }
    int64_t m = 0;
    for (int64_t i = 0; i < (*keys)->count; i++) {
        const char *k = (*keys)->items[i];
        if (!all_digits(k)) continue;
        // The number is kept beside the text because sorting the texts would put "10" before "2".
        arr[m].num = strtoll(k, nullptr, 10);
        arr[m].key = k;
        m++;
    }
    qsort(arr, (size_t)m, sizeof *arr, digit_key_cmp);
    *n = m;
    // On success the caller owns two things: the array, released with pl_free, and *keys, released
    // with str_vector_free. On failure there is nothing to release.
    return arr;
}

// Writes keys "0".."count-1" with the values and removes every other all-digit key.
int array_rewrite(conf *c, const char *section, str_vector *values) {
    char num[32];
    int r = 0;
    for (int64_t i = 0; i < values->count; i++) {
        str_sprintf_s2(num, sizeof num, "%lld", (long long)i);
        // A failed write is remembered but does not stop the loop, so the remaining values are
        // still attempted.
        if (conf_set(c, section, num, values->items[i]) != 0) r = -1;
    }
    str_vector *keys;
    int64_t n;
    // The keys are listed after the writes, so the numbers left from the former, longer or sparse
    // array show up here. With two values and former keys 0, 5 and 9, keys 0 and 1 are written and
    // 5 and 9 are unset.
    digit_key *dk = digit_keys(c, section, &keys, &n);
    if (!dk) return -1;
    for (int64_t i = 0; i < n; i++) {
        if (dk[i].num >= values->count) conf_unset_key(c, section, dk[i].key);
    }
    pl_free(dk);
    str_vector_free(keys);
    return r;
}

}  // namespace

// Returns null for a null path, when no backend accepts the path, and when the accepting backend
// cannot open it.
conf *conf_load_imp(const char *path, int create) {
    conf_backends_init();
    if (!path) return nullptr;
    for (int i = 0; i < CONF_BACKEND_SLOTS; i++) {
        const conf_ops *ops = g_conf_slots[i];
        if (!ops || !ops->probe || ops->probe(path) != 0) continue;
        void *h = ops->open ? ops->open(path, create) : nullptr;
        // The first backend that accepts the path decides the outcome; if its open fails, later
        // slots are not tried.
        return h ? conf_wrap(h, ops) : nullptr;
    }
    return nullptr;
}

conf *conf_load(const char *path) { return conf_load_imp(path, 0); }

conf *conf_create_load(const char *path) { return conf_load_imp(path, 1); }

conf *conf_load_str(const char *text, int type) {
    conf_backends_init();
    if (!text) return nullptr;
    for (int i = 0; i < CONF_BACKEND_SLOTS; i++) {
        const conf_ops *ops = g_conf_slots[i];
        // A text has no file name to probe, so the backend is picked by its type number.
        if (!ops || ops->type != type) continue;
        void *h = ops->open_str ? ops->open_str(text, type) : nullptr;
        return h ? conf_wrap(h, ops) : nullptr;
    }
    return nullptr;
}

void conf_close(conf *c) {
    // Accepting null lets the one-shot helpers and conf_merge close handles that failed to load.
    if (!c) return;
    if (c->ops && c->ops->close) c->ops->close(c->h);
    pl_free(c);
}

const char *conf_get(conf *c, const char *section, const char *key, const char *def) {
    // A backend may leave operations out of its table; a missing getter behaves like a missing
    // key, and missing writers return -1.
    if (!c || !c->ops->get) return def;
    return c->ops->get(c->h, section, key, def);
}

int conf_set(conf *c, const char *section, const char *key, const char *value) {
    if (!c || !c->ops->set) return -1;
    return c->ops->set(c->h, section, key, value);
}

str_vector *conf_get_sections(conf *c) {
    if (!c || !c->ops->get_sections) return nullptr;
    return c->ops->get_sections(c->h);
}

// The caller owns the result, which is the filtered section list itself. Null patterns keep every
// section.
str_vector *conf_find_sections(conf *c, const char *patterns) {
    str_vector *v = conf_get_sections(c);
    if (!v || !patterns) return v;
    int64_t out = 0;
    for (int64_t i = 0; i < v->count; i++) {
        char *s = v->items[i];
        if (pl_glob_match_list(s, patterns)) {
            // Kept names move down over dropped ones in the same array: if only a and c match in
            // a, b, c, slot 1 receives c and the count becomes 2. out never passes i, so no unread
            // entry is overwritten.
            v->items[out++] = s;
        } else if (v->flags & STR_VEC_OWN) {
            // A dropped name leaves the vector for good, so it is freed here when the vector owns
            // its texts.
            pl_free(s);
        }
    }
    v->count = out;
    // The end moved with the smaller count, so the vector is terminated again.
    str_vector_terminate(v);
    return v;
}

str_vector *conf_get_keys(conf *c, const char *section) {
    if (!c || !c->ops->get_keys) return nullptr;
    return c->ops->get_keys(c->h, section);
}

int conf_unset_section(conf *c, const char *section) {
    if (!c || !c->ops->unset_section) return -1;
    return c->ops->unset_section(c->h, section);
}

int conf_unset_key(conf *c, const char *section, const char *key) {
    if (!c || !c->ops->unset_key) return -1;
    return c->ops->unset_key(c->h, section, key);
}

int conf_rename_section(conf *c, const char *section, const char *new_name) {
    if (!c || !c->ops->rename_section) return -1;
    return c->ops->rename_section(c->h, section, new_name);
}

int conf_rename_key(conf *c, const char *section, const char *key, const char *new_key) {
    if (!c || !c->ops->rename_key) return -1;
    return c->ops->rename_key(c->h, section, key, new_key);
}

int conf_dump(conf *c) {
    if (!c || !c->ops->dump) return -1;
    return c->ops->dump(c->h);
}

int conf_save(conf *c) {
    if (!c || !c->ops->save) return -1;
    return c->ops->save(c->h);
}

// Returns the values of the numbered keys in numeric order, ignoring other keys and gaps: keys 7,
// 2 and name give the values of 2, then 7. The caller frees the vector.
str_vector *conf_get_values(conf *c, const char *section) {
    str_vector *keys;
    int64_t n;
    digit_key *dk = digit_keys(c, section, &keys, &n);
    if (!dk) return nullptr;
    str_vector *v = str_vector_new(0x61);
    if (v) {
        for (int64_t i = 0; i < n; i++) str_vector_push_back(v, conf_get(c, section, dk[i].key, CONF_ERROR_VAL));
        str_vector_terminate(v);
    }
    pl_free(dk);
    str_vector_free(keys);
    return v;
}

str_map *conf_get_map(conf *c, const char *section) {
    str_vector *keys = conf_get_keys(c, section);
    if (!keys) return nullptr;
    str_map *m = str_map_create(353);
    if (m) {
        for (int64_t i = 0; i < keys->count; i++) {
            const char *k = keys->items[i];
            const char *v = conf_get(c, section, k, CONF_ERROR_VAL);
            // The backend may hand back null even with a default supplied, so the error text
            // stands in for it.
            str_map_add(m, k, v ? v : CONF_ERROR_VAL);
        }
    }
    str_vector_free(keys);
    return m;
}

int conf_array_add(conf *c, const char *section, const char *value) {
    if (!value) return -1;
    str_vector *values = conf_get_values(c, section);
    if (!values) return -1;
    int r = 0;
    // The array acts as a set: a value already present returns 0 and nothing is written, so gaps
    // in the numbering stay as they are.
    if (str_vector_find_exact(values, value) < 0) {
        // A real addition renumbers the section: keys 0 and 3 holding a and b, plus c, become 0, 1
        // and 2, and key 3 is removed.
        if (str_vector_push_back(values, value) != 0 || array_rewrite(c, section, values) != 0) r = -1;
    }
    str_vector_free(values);
    return r;
}

int conf_array_del(conf *c, const char *section, const char *value) {
    if (!value) return -1;
    str_vector *values = conf_get_values(c, section);
    if (!values) return -1;
    int r = 0;
    // Deleting an absent value is a success without writes. Otherwise the rest close up: removing
    // b from 0=a, 1=b, 2=c leaves 0=a, 1=c.
    if (str_vector_find_exact(values, value) >= 0) {
        str_vector_erase(values, value);
        r = array_rewrite(c, section, values);
    }
    str_vector_free(values);
    return r;
}

int conf_clear_section(conf *c, const char *section) {
    str_vector *keys = conf_get_keys(c, section);
    if (!keys) return -1;
    for (int64_t i = 0; i < keys->count; i++) {
        // Only the numbered entries go; keys with other names in the section survive.
        if (all_digits(keys->items[i])) conf_unset_key(c, section, keys->items[i]);
    }
    str_vector_free(keys);
    return 0;
}

const char *conf_get_path(conf *c, const char *path, const char *def) {
    char sec[CONF_SECTION_SIZE];
    const char *key;
    if (!path_split(path, sec, &key)) return def;
    return conf_get(c, sec, key, def);
}

int conf_set_path(conf *c, const char *path, const char *value) {
    char sec[CONF_SECTION_SIZE];
    const char *key;
    if (!path_split(path, sec, &key)) return -1;
    return conf_set(c, sec, key, value);
}

int conf_get_int(conf *c, const char *section, const char *key, int def) {
    const char *v = conf_get(c, section, key, CONF_NOT_FOUND);
    // The marker is compared by text, so a stored value spelled exactly NOT_FOUND also yields the
    // default.
    if (!v || !strcmp(v, CONF_NOT_FOUND)) return def;
    return str_atoi(v);
}

int conf_get_path_int(conf *c, const char *path, int def) {
    const char *v = conf_get_path(c, path, CONF_NOT_FOUND);
    if (!v || !strcmp(v, CONF_NOT_FOUND)) return def;
    return str_atoi(v);
}

int64_t conf_get_path_size(conf *c, const char *path, int64_t def) {
    const char *v = conf_get_path(c, path, CONF_NOT_FOUND);
    if (!v || !strcmp(v, CONF_NOT_FOUND)) return def;
    // Goes through str_size_parse rather than str_atoi, and the result is not narrowed to int.
    return (int64_t)str_size_parse(v);
}

int conf_set_int(conf *c, const char *section, const char *key, int n) {
    // The longest int text, "-2147483648", takes 11 characters plus the terminator, so 16 bytes
    // suffice.
    char buf[16];
    str_sprintf_s2(buf, sizeof buf, "%d", n);
    return conf_set(c, section, key, buf);
}

int conf_set_path_int(conf *c, const char *path, int n) {
    char buf[16];
    str_sprintf_s2(buf, sizeof buf, "%d", n);
    return conf_set_path(c, path, buf);
}

int conf_has_section(conf *c, const char *section) {
    if (!section) return 0;
    str_vector *v = conf_get_sections(c);
    if (!v) return 0;
    int r = str_vector_find_exact(v, section) >= 0 ? 1 : 0;
    str_vector_free(v);
    return r;
}

int conf_has_key(conf *c, const char *section, const char *key) {
    static const char marker[] = "";
    // Compares addresses, not texts: the backend must return the default pointer itself for a
    // missing key. A key that exists with an empty value has another address and counts as
    // present.
    return c && conf_get(c, section, key, marker) != marker ? 1 : 0;
}

char *conf_file_get_path(const char *file, const char *path, const char *def, char *out, uint64_t size) {
    if (!out || !size) return out;
    conf *c = conf_load(file);
    const char *v = c ? conf_get_path(c, path, def) : def;
    // The value belongs to the open configuration, so it is copied out before conf_close. A file
    // that fails to load gives the default, and a null default gives an empty text.
    str_safecopy(out, size, v ? v : "");
    conf_close(c);
    return out;
}

int conf_file_get_path_int(const char *file, const char *path, int def) {
    conf *c = conf_load(file);
    if (!c) return def;
    int r = conf_get_path_int(c, path, def);
    conf_close(c);
    return r;
}

// The first file's sections and keys drive the loop, so keys found only in the second are ignored.
// With a=1, b=2 in the first and b=5, c=6 in the second, the first ends with a=1, b=5.
int conf_merge(const char *file, const char *other) {
    conf *a = conf_load(file);
    conf *b = conf_load(other);
    str_vector *secs = a && b ? conf_get_sections(a) : nullptr;
    if (!secs) {
        conf_close(a);
        conf_close(b);
        return -1;
    }
    int written = 0;
    for (int64_t i = 0; i < secs->count; i++) {
        const char *s = secs->items[i];
        str_vector *keys = conf_get_keys(a, s);
        if (!keys) continue;
        for (int64_t j = 0; j < keys->count; j++) {
            const char *k = keys->items[j];
            if (!conf_has_key(b, s, k)) continue;
            conf_set(a, s, k, conf_get(b, s, k, ""));
            written = 1;
        }
        str_vector_free(keys);
    }
    str_vector_free(secs);
    // A save that fails is reported, not hidden behind a success.
    int r = written ? conf_save(a) : 0;
    conf_close(a);
    conf_close(b);
    return r < 0 ? -1 : 0;
}
