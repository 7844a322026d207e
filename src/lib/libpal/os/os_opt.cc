// Option table: key=value texts into named rows, then into the program's variables.
#include "libpal/os/os_opt.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_num.h"
#include "liblog/liblog.h"

#define TAG "pal"

#define OPT_PART_MAX 256  // key and value each, with the NUL

static os_opt_kv *opt_find(os_opt_kv *table, const char *key) {
    if (!table || !key) return nullptr;
    for (os_opt_kv *row = table; row->key; row++)
        if (strcasecmp(row->key, key) == 0) return row;
    return nullptr;
}

// Stores a text into the row's target: an integer through the checked parser,
// a text as a new copy (the old one stays with its owner).
static int opt_store(os_opt_kv *row, const char *value) {
    if (!row->target) return -1;
    if (row->type == OS_OPT_INT) {
        *(int32_t *)row->target = str_atoi(value);
        return 0;
    }
    char *copy = pl_strdup(value);
    if (!copy) return -1;
    *(char **)row->target = copy;
    return 0;
}

// Copies at most OPT_PART_MAX - 1 bytes of src[0, n) into out.
static void opt_copy_part(char *out, const char *src, size_t n) {
    if (n > OPT_PART_MAX - 1) n = OPT_PART_MAX - 1;
    memcpy(out, src, n);
    out[n] = 0;
}

int os_opt_kv_get(os_opt_kv *table, const char *text) {
    PL_ASSERT_RET(TAG, table != NULL && text != NULL, -1);
    if (strcmp(text, "list") == 0) {
        printf("support the following key settings\n");
        for (os_opt_kv *row = table; row->key; row++) printf("%s\n", row->key);
        fflush(stdout);
        pl_exit_process(0);
    }
    const char *eq = strchr(text, '=');
    if (!eq) {
        LOG_ERR(TAG, "%s syntax error Example: k=v\n", text);
        return -1;
    }
    char key[OPT_PART_MAX], value[OPT_PART_MAX];
    opt_copy_part(key, text, (size_t)(eq - text));
    opt_copy_part(value, eq + 1, strlen(eq + 1));
    os_opt_kv *row = opt_find(table, key);
    if (!row) {
        LOG_ERR(TAG, "unsupported key [%s]\n", key);
        return -1;
    }
    char *copy = pl_strdup(value);
    if (!copy) return -1;
    pl_free(row->value);
    row->value = copy;
    return 0;
}

int os_opt_kv_set2(os_opt_kv *table, const char *key, const char *value) {
    PL_ASSERT_RET(TAG, table != NULL && key != NULL && value != NULL, -1);
    os_opt_kv *row = opt_find(table, key);
    if (!row) {
        LOG_DBG(TAG, "unsupported key=[%s] val=[%s]\n", key, value);
        return -1;
    }
    return opt_store(row, value);
}

int os_opt_kv_apply(os_opt_kv *table) {
    if (!table) return 0;
    for (os_opt_kv *row = table; row->key; row++)
        if (row->value) opt_store(row, row->value);
    return 0;
}

int os_opt_kv_free(os_opt_kv *table) {
    if (!table) return 0;
    for (os_opt_kv *row = table; row->key; row++) {
        pl_free(row->value);
        row->value = nullptr;
    }
    return 0;
}
