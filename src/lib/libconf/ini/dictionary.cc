// Ini dictionary: parallel arrays of keys, values, comments and key hashes.
#include "libconf/ini/dictionary.h"

#include <string.h>

#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libpal/vfile/qvfile.h"

// Stores ini entries in four parallel arrays, where one slot index selects the key, value, comment
// and hash of an entry. A null key marks a free slot, so removal leaves a hole and every scan runs
// over all slots, not just the first n. Lookup, setting and removal by key go through the same
// linear search, while the section calls match on a key prefix ending at a TAB. The table owns
// copies of its strings, and slot order is the order in which callers walk the entries.
#define TAG "conf"

namespace {

// A null result alone is ambiguous, since a null string is a valid value; the flag is raised only
// when a copy fails and is never cleared, so several calls can share it.
char *dup_or_null(const char *s, bool *failed) {
    if (!s) return nullptr;
    char *r = pl_strdup(s);
    if (!r) *failed = true;
    return r;
}

// Doubles the four arrays; on failure nothing changes.
int dict_grow(dictionary *d) {
    // A table of 128 slots becomes one of 256. The strings stay where they are and only their
    // pointers move, so slot numbers and pointers already handed out remain valid.
    int64_t ns = d->size * 2;
    char **val = (char **)pl_calloc((uint64_t)ns, sizeof(char *));
    char **key = (char **)pl_calloc((uint64_t)ns, sizeof(char *));
    char **com = (char **)pl_calloc((uint64_t)ns, sizeof(char *));
    uint32_t *hash = (uint32_t *)pl_calloc((uint64_t)ns, sizeof(uint32_t));
    if (!val || !key || !com || !hash) {
        pl_free(val);
        pl_free(key);
        pl_free(com);
        pl_free(hash);
        return -1;
    }
    memcpy(val, d->val, (uint64_t)d->size * sizeof(char *));
    memcpy(key, d->key, (uint64_t)d->size * sizeof(char *));
    memcpy(com, d->comment, (uint64_t)d->size * sizeof(char *));
    memcpy(hash, d->hash, (uint64_t)d->size * sizeof(uint32_t));
    pl_free(d->val);
    pl_free(d->key);
    pl_free(d->comment);
    pl_free(d->hash);
    d->val = val;
    d->key = key;
    d->comment = com;
    d->hash = hash;
    d->size = ns;
    return 0;
}

// Clearing the key is what frees the slot for reuse. The count drops here too, so callers must
// pass a slot in use and must not lower n themselves.
void dict_free_slot(dictionary *d, int64_t i) {
    pl_free(d->key[i]);
    pl_free(d->val[i]);
    pl_free(d->comment[i]);
    d->key[i] = d->val[i] = d->comment[i] = nullptr;
    d->hash[i] = 0;
    d->n--;
}

// The entry is the section itself or one of its keys.
bool in_section(const char *key, const char *section, uint64_t slen) {
    // The test after the prefix keeps "net" from matching "network". An empty section name matches
    // the entry "" and keys that start with a TAB.
    return !strncmp(key, section, slen) && (key[slen] == 0 || key[slen] == '\t');
}

}  // namespace

dictionary *dictionary_new(int64_t size) {
    if (size < DICT_MIN_SIZE) size = DICT_MIN_SIZE;
    dictionary *d = (dictionary *)pl_zalloc(sizeof(dictionary));
    if (!d) return nullptr;
    // The size is set before the arrays exist because the failure path calls dictionary_del, which
    // loops over it and skips arrays that are null.
    d->size = size;
    d->val = (char **)pl_calloc((uint64_t)size, sizeof(char *));
    d->key = (char **)pl_calloc((uint64_t)size, sizeof(char *));
    d->comment = (char **)pl_calloc((uint64_t)size, sizeof(char *));
    d->hash = (uint32_t *)pl_calloc((uint64_t)size, sizeof(uint32_t));
    if (!d->val || !d->key || !d->comment || !d->hash) {
        dictionary_del(d);
        return nullptr;
    }
    return d;
}

void dictionary_del(dictionary *d) {
    if (!d) return;
    for (int64_t i = 0; i < d->size; i++) {
        if (d->key) pl_free(d->key[i]);
        if (d->val) pl_free(d->val[i]);
        if (d->comment) pl_free(d->comment[i]);
    }
    pl_free(d->key);
    pl_free(d->val);
    pl_free(d->comment);
    pl_free(d->hash);
    pl_free(d->tail);
    pl_free(d);
}

// Bob Jenkins's one-at-a-time hash.
uint32_t dictionary_hash(const char *key) {
    if (!key) return 0;
    uint32_t h = 0;
    for (const unsigned char *p = (const unsigned char *)key; *p; p++) {
        h += *p;
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

int64_t dictionary_find(const dictionary *d, const char *key) {
    if (!d || !key) return -1;
    // The hash only spares string comparisons; it does not choose the slot. The key test comes
    // first because free slots hold hash 0, which is also the hash of an empty string.
    uint32_t h = dictionary_hash(key);
    for (int64_t i = 0; i < d->size; i++) {
        if (d->key[i] && d->hash[i] == h && !strcmp(d->key[i], key)) return i;
    }
    return -1;
}

const char *dictionary_get(const dictionary *d, const char *key, const char *def) {
    int64_t i = dictionary_find(d, key);
    // The default is for missing keys only: an entry stored without a value, such as a section,
    // returns null.
    return i < 0 ? def : d->val[i];
}

const char *dictionary_get_comment(const dictionary *d, const char *key) {
    int64_t i = dictionary_find(d, key);
    return i < 0 ? nullptr : d->comment[i];
}

int dictionary_set(dictionary *d, const char *key, const char *val, const char *comment) {
    if (!d || !key) return -1;
    bool failed = false;
    int64_t i = dictionary_find(d, key);
    if (i >= 0) {
        // The copy is made before the old value is freed, so val may point at the current value
        // and a failed copy changes nothing. The existing comment stays and the new one is
        // ignored.
        char *v = dup_or_null(val, &failed);
        if (failed) return -1;
        pl_free(d->val[i]);
        d->val[i] = v;
        return 0;
    }
    if (d->n == d->size && dict_grow(d) != 0) return -1;
    char *k = dup_or_null(key, &failed);
    char *v = dup_or_null(val, &failed);
    char *c = dup_or_null(comment, &failed);
    if (failed) {
        pl_free(k);
        pl_free(v);
        pl_free(c);
        return -1;
    }
    // Without holes, slot n is the first free one. With 5 entries and slot 2 removed, n is 4, slot
    // 4 is taken and the entry lands in slot 5. In a table of 128 with only slot 3 free, the
    // search starts at 127 and wraps round to 3. The growth check above ensures that a free slot
    // exists.
    int64_t slot = d->n;
    for (int64_t t = 0; t < d->size; t++, slot++) {
        if (slot >= d->size) slot = 0;
        if (!d->key[slot]) break;
    }
    d->key[slot] = k;
    d->val[slot] = v;
    d->comment[slot] = c;
    d->hash[slot] = dictionary_hash(key);
    d->n++;
    return 0;
}

int dictionary_set_tail(dictionary *d, const char *text) {
    if (!d) return -1;
    bool failed = false;
    char *t = dup_or_null(text, &failed);
    if (failed) return -1;
    pl_free(d->tail);
    d->tail = t;
    return 0;
}

int dictionary_unset(dictionary *d, const char *key) {
    int64_t i = dictionary_find(d, key);
    if (i < 0) return -1;
    dict_free_slot(d, i);
    return 0;
}

int dictionary_unset_section(dictionary *d, const char *section) {
    if (!d || !section) return -2;
    uint64_t slen = strlen(section);
    int hit = 0;
    for (int64_t i = 0; i < d->size; i++) {
        if (d->key[i] && in_section(d->key[i], section, slen)) {
            dict_free_slot(d, i);
            hit = 1;
        }
    }
    return hit ? 0 : -2;
}

int dictionary_secrename(dictionary *d, const char *section, const char *new_name) {
    if (!d || !section || !new_name) return -2;
    uint64_t slen = strlen(section), nlen = strlen(new_name);
    // The new name must be unused, keys included: renamed keys would otherwise
    // collide with keys already filed under it.
    for (int64_t i = 0; i < d->size; i++) {
        if (d->key[i] && in_section(d->key[i], new_name, nlen)) {
            LOG_ERR(TAG, "nsec=%s exist error\n", new_name);
            return -1;
        }
    }
    int hit = 0;
    for (int64_t i = 0; i < d->size; i++) {
        if (!d->key[i] || !in_section(d->key[i], section, slen)) continue;
        // The rest is empty for the section entry and starts with the TAB for a key, so renaming
        // "net" to "lan" turns "net", TAB, "port" into "lan", TAB, "port". The slot stays the
        // same, but the hash must be renewed or lookups would miss the entry.
        const char *rest = d->key[i] + slen;
        uint64_t rlen = strlen(rest);
        char *k = (char *)pl_malloc(nlen + rlen + 1);
        if (!k) return -1;
        memcpy(k, new_name, nlen);
        memcpy(k + nlen, rest, rlen + 1);
        pl_free(d->key[i]);
        d->key[i] = k;
        d->hash[i] = dictionary_hash(k);
        hit = 1;
    }
    return hit ? 0 : -2;
}

void dictionary_print(const dictionary *d, qvfile_stream *out) {
    if (!d || !out) return;
    if (d->n < 1) {
        qvfprintf(out, "empty dictionary\n");
        return;
    }
    for (int64_t i = 0; i < d->size; i++) {
        if (d->key[i]) qvfprintf(out, "%20s\t[%s]\n", d->key[i], d->val[i] ? d->val[i] : "UNDEF");
    }
}
