// Intrusive circular doubly linked list: the link lives inside the caller's record and
// a list head is the same link. An empty list is a head whose next and prev point to
// itself. Constant-time operations except the checks; not locked.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libpal/os/os_panic.h"

struct list_node {
    list_node *next;
    list_node *prev;
};

// The record that holds node n at byte offset off.
#define LIST_ENTRY(n, type, member) ((type *)((char *)(n) - offsetof(type, member)))

static inline void list_head_init(list_node *h) { h->next = h->prev = h; }
static inline int list_empty(const list_node *h) { return h->next == h; }

// Link n between the adjacent nodes a and b.
static inline void list_link_between(list_node *a, list_node *n, list_node *b) {
    n->prev = a;
    n->next = b;
    a->next = n;
    b->prev = n;
}

static inline void list_add(list_node *h, list_node *n) { list_link_between(h, n, h->next); }
static inline void list_add_tail(list_node *h, list_node *n) { list_link_between(h->prev, n, h); }
static inline void list_add_after(list_node *h, list_node *p, list_node *n) {
    (void)h;
    list_link_between(p, n, p->next);
}
static inline void list_add_before(list_node *h, list_node *p, list_node *n) {
    (void)h;
    list_link_between(p->prev, n, p);
}

// Unlinks n; n's own links are left as they were.
static inline void list_del(list_node *n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
}
static inline void list_del_init(list_node *n) {
    list_del(n);
    list_head_init(n);
}
static inline void list_del_from(list_node *h, list_node *n) {
    PL_ASSERT_FATAL("pal", !list_empty(h));
    list_del(n);
}

// The record of the first node (node address minus offset) after unlinking it; null
// when the list is empty.
static inline void *list_pop(list_node *h, size_t offset) {
    if (list_empty(h)) return nullptr;
    list_node *n = h->next;
    list_del(n);
    return (char *)n - offset;
}

// Move every node of from to the end (append) or the front (prepend) of to; from is
// left empty.
static inline void list_append_list(list_node *to, list_node *from) {
    if (list_empty(from)) return;
    list_node *first = from->next, *last = from->prev;
    first->prev = to->prev;
    to->prev->next = first;
    last->next = to;
    to->prev = last;
    list_head_init(from);
}
static inline void list_prepend_list(list_node *to, list_node *from) {
    if (list_empty(from)) return;
    list_node *first = from->next, *last = from->prev;
    last->next = to->next;
    to->next->prev = last;
    first->prev = to;
    to->next = first;
    list_head_init(from);
}

// h when every node's prev points to the node before it (the head's prev to the last
// node). On the first broken link: with a text, logs it and stops the process through
// the fatal assertion path; with a null text, returns null.
list_node *list_check(list_node *h, const char *text);
// The same check on the ring that n belongs to, walked from n.
list_node *list_check_node(list_node *n, const char *text);
