// Consistency check of the intrusive list.
#include "libpal/basic/list.h"

#include "liblog/liblog.h"

#define TAG "pal"

static list_node *list_corrupt(list_node *h, list_node *n, uint32_t pos, const char *text) {
    if (!text) return nullptr;
    LOG_ERR(TAG, "%s: prev corrupt in node %p (%u) of %p\n", text, (void *)n, pos, (void *)h);
    pl_assert_crash();
}

list_node *list_check(list_node *h, const char *text) {
    list_node *prev = h;
    uint32_t pos = 1;
    for (list_node *n = h->next; n != h; prev = n, n = n->next, pos++)
        if (n->prev != prev) return list_corrupt(h, n, pos, text);
    // The head closes the ring: its prev is the last node (position 0 names the head).
    if (h->prev != prev) return list_corrupt(h, h, 0, text);
    return h;
}

list_node *list_check_node(list_node *n, const char *text) { return list_check(n, text) ? n : nullptr; }
