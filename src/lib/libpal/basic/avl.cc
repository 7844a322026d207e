// AVL tree with recursive insert and delete and a stack-based iterator.
#include "libpal/basic/avl.h"

#include <stddef.h>
#include <string.h>

#include "libpal/basic/pl_sort.h"
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"

#define TAG "pal"

static int avl_sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

avl *avl_new(const avl_opt *opt) {
    avl_opt zero;
    if (!opt) {
        memset(&zero, 0, sizeof zero);
        opt = &zero;
    }
    avl *avl = (struct avl *)pl_zalloc(sizeof *avl);
    PL_ASSERT_RET(TAG, avl != NULL, nullptr);
    avl->flags = opt->flags;
    // Without a comparator: strings for the string-key flags (bits 0-1), else
    // key pointers as unsigned numbers.
    avl->cmp = cmp_get_proc(opt->flags, opt->cmp);
    avl->free_value = opt->free_value;
    return avl;
}

// Releases a value that leaves the tree, as the flags say.
static void avl_release_value(avl *t, void *value) {
    if (!value) return;
    if (t->flags & AVL_F_VAL_STR)
        pl_free(value);
    else if (t->flags & AVL_F_VAL_PL_FREE)
        pl_free(value);
    else if ((t->flags & AVL_F_VAL_FREE_PROC) && t->free_value)
        t->free_value(value);
}

static void avl_free_nodes(avl *t, avl_node *n) {
    while (n) {
        avl_free_nodes(t, n->left);
        avl_node *right = n->right;
        // Copies belong to the tree; caller-owned values stay with the caller.
        if (t->flags & AVL_F_KEY_STR) pl_free(n->key);
        if (t->flags & AVL_F_VAL_STR) pl_free(n->value);
        pl_free(n);
        n = right;
    }
}

void avl_free(avl *tree) {
    if (!tree) return;
    avl_free_nodes(tree, tree->root);
    pl_free(tree);
}

/* ---- rotations ---- */

// Rebalances the subtree at *pp whose balance is +2 or -2. Returns 1 when the subtree
// is one level lower afterwards, 0 when its height is unchanged (delete case only).
static int avl_rebalance(avl_node **pp) {
    avl_node *n = *pp;
    if (n->balance > 0) {
        avl_node *r = n->right;
        if (r->balance >= 0) {  // single left rotation
            n->right = r->left;
            r->left = n;
            *pp = r;
            if (r->balance == 0) {
                n->balance = 1;
                r->balance = -1;
                return 0;
            }
            n->balance = 0;
            r->balance = 0;
            return 1;
        }
        avl_node *rl = r->left;  // right-left double rotation
        r->left = rl->right;
        n->right = rl->left;
        rl->left = n;
        rl->right = r;
        n->balance = rl->balance > 0 ? -1 : 0;
        r->balance = rl->balance < 0 ? 1 : 0;
        rl->balance = 0;
        *pp = rl;
        return 1;
    }
    avl_node *l = n->left;
    if (l->balance <= 0) {  // single right rotation
        n->left = l->right;
        l->right = n;
        *pp = l;
        if (l->balance == 0) {
            n->balance = -1;
            l->balance = 1;
            return 0;
        }
        n->balance = 0;
        l->balance = 0;
        return 1;
    }
    avl_node *lr = l->right;  // left-right double rotation
    l->right = lr->left;
    n->left = lr->right;
    lr->right = n;
    lr->left = l;
    n->balance = lr->balance < 0 ? 1 : 0;
    l->balance = lr->balance > 0 ? -1 : 0;
    lr->balance = 0;
    *pp = lr;
    return 1;
}

// The subtree on side `side` (-1 left, +1 right) of *pp became one level lower.
// Returns 1 when *pp as a whole became lower too.
static int avl_shrunk(avl_node **pp, int side) {
    avl_node *n = *pp;
    n->balance -= side;
    if (n->balance == 0) return 1;
    if (n->balance == 1 || n->balance == -1) return 0;
    return avl_rebalance(pp);
}

/* ---- insert ---- */

// Returns 1 when the subtree at *pp grew by one level. *res: 1 added, 0 replaced or failed.
static int avl_ins(avl *t, avl_node **pp, const void *key, const void *value, int *res) {
    avl_node *n = *pp;
    if (!n) {
        avl_node *node = (avl_node *)pl_malloc(sizeof *node);
        *res = 0;
        PL_ASSERT_RET(TAG, node != NULL, 0);
        void *k = (void *)key, *v = (void *)value;
        if (t->flags & AVL_F_KEY_STR) k = pl_strdup((const char *)key);
        if ((t->flags & AVL_F_VAL_STR) && value) v = pl_strdup((const char *)value);
        if (((t->flags & AVL_F_KEY_STR) && !k) || ((t->flags & AVL_F_VAL_STR) && value && !v)) {
            if (t->flags & AVL_F_KEY_STR) pl_free(k);
            if (t->flags & AVL_F_VAL_STR) pl_free(v);
            pl_free(node);
            return 0;
        }
        node->key = k;
        node->value = v;
        node->left = node->right = nullptr;
        node->balance = 0;
        *pp = node;
        t->count++;
        *res = 1;
        return 1;
    }
    int c = avl_sign(t->cmp(key, n->key));
    if (c == 0) {
        *res = 0;
        // New copies are made before the old ones go, so a key or value that points into
        // the stored one is still readable while it is copied.
        void *k = (void *)key, *v = (void *)value;
        if (t->flags & AVL_F_KEY_STR) {
            k = pl_strdup((const char *)key);
            if (!k) return 0;
        }
        if ((t->flags & AVL_F_VAL_STR) && value) {
            v = pl_strdup((const char *)value);
            if (!v) {
                if (t->flags & AVL_F_KEY_STR) pl_free(k);
                return 0;
            }
        }
        if (t->flags & AVL_F_KEY_STR) pl_free(n->key);
        n->key = k;
        // Storing the same caller-owned value again must not release it.
        if ((t->flags & AVL_F_VAL_STR) || n->value != v) avl_release_value(t, n->value);
        n->value = v;
        return 0;
    }
    if (!avl_ins(t, c < 0 ? &n->left : &n->right, key, value, res)) return 0;
    n->balance += c;
    if (n->balance == 0) return 0;
    if (n->balance == c) return 1;
    avl_rebalance(pp);  // after an insert a rotation restores the old height
    return 0;
}

int avl_insert(avl *tree, const void *key, const void *value) {
    int res = 0;
    avl_ins(tree, &tree->root, key, value, &res);
    return res;
}

/* ---- delete ---- */

// Unlinks the leftmost (side -1) or rightmost (side +1) node of *pp into *out.
// Returns 1 when the subtree became lower.
static int avl_take_extreme(avl_node **pp, int side, avl_node **out) {
    avl_node *n = *pp;
    avl_node **child = side < 0 ? &n->left : &n->right;
    if (*child) {
        if (!avl_take_extreme(child, side, out)) return 0;
        return avl_shrunk(pp, side);
    }
    *out = n;
    *pp = side < 0 ? n->right : n->left;
    return 1;
}

// Returns 1 when the subtree at *pp became lower; *out receives the unlinked node.
static int avl_del(avl *t, avl_node **pp, const void *key, avl_node **out) {
    avl_node *n = *pp;
    if (!n) return 0;
    int c = avl_sign(t->cmp(key, n->key));
    if (c != 0) {
        if (!avl_del(t, c < 0 ? &n->left : &n->right, key, out)) return 0;
        return avl_shrunk(pp, c);
    }
    *out = n;
    if (!n->left || !n->right) {
        *pp = n->left ? n->left : n->right;
        return 1;
    }
    // Two children: the neighbour from the heavier side takes the node's place, so stored
    // keys and values never move between nodes.
    int side = n->balance > 0 ? 1 : -1;
    avl_node *nb = nullptr;
    int lower = avl_take_extreme(side > 0 ? &n->right : &n->left, -side, &nb);
    nb->left = n->left;
    nb->right = n->right;
    nb->balance = n->balance;
    *pp = nb;
    if (!lower) return 0;
    return avl_shrunk(pp, side);
}

int avl_delete(avl *tree, const void *key) {
    avl_node *gone = nullptr;
    avl_del(tree, &tree->root, key, &gone);
    if (!gone) return 0;
    if (tree->flags & AVL_F_KEY_STR) pl_free(gone->key);
    avl_release_value(tree, gone->value);
    tree->count--;
    pl_free(gone);
    return 1;
}

/* ---- lookups ---- */

avl_node *avl_find(avl *tree, const void *key) {
    avl_node *n = tree->root;
    while (n) {
        int c = tree->cmp(key, n->key);
        if (c == 0) return n;
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

void *avl_get(avl *tree, const void *key) {
    avl_node *n = avl_find(tree, key);
    return n ? n->value : nullptr;
}

uint64_t avl_count(const avl *tree) { return tree->count; }

/* ---- iteration ---- */

// Pushes n and its chain of children on the iterator's chosen side.
static void avl_iter_push(avl_iter *it, avl_node *n) {
    while (n && it->depth < AVL_ITER_STACK) {
        it->stack[it->depth++] = n;
        n = it->dir ? n->right : n->left;
    }
}

static void avl_iter_pop(avl_iter *it) {
    if (it->depth <= 0) {
        it->node = nullptr;
        it->key = it->value = nullptr;
        return;
    }
    it->node = it->stack[--it->depth];
    it->key = it->node->key;
    it->value = it->node->value;
}

void avl_iter_init(avl_iter *iter, avl *tree, uint32_t dir) {
    iter->depth = 0;
    iter->dir = dir ? 1 : 0;
    iter->node = nullptr;
    avl_iter_push(iter, tree->root);
    avl_iter_pop(iter);
}

void avl_iter_next(avl_iter *iter) {
    if (!iter->node) return;
    avl_iter_push(iter, iter->dir ? iter->node->left : iter->node->right);
    avl_iter_pop(iter);
}

/* ---- consistency check ---- */

struct avl_check_ctx {
    avl *t;
    const void *prev;
    int have_prev;
    uint64_t seen;
    int ok;
};

// Returns the height of the subtree and clears ctx->ok on any inconsistency.
static int avl_check_node(avl_check_ctx *c, avl_node *n) {
    if (!n || !c->ok) return 0;
    int hl = avl_check_node(c, n->left);
    if (c->have_prev && c->t->cmp(c->prev, n->key) >= 0) c->ok = 0;
    c->prev = n->key;
    c->have_prev = 1;
    c->seen++;
    int hr = avl_check_node(c, n->right);
    if (n->balance != hr - hl || n->balance < -1 || n->balance > 1) c->ok = 0;
    return 1 + (hl > hr ? hl : hr);
}

int avl_check(avl *tree) {
    avl_check_ctx c = {tree, nullptr, 0, 0, 1};
    avl_check_node(&c, tree->root);
    return c.ok && c.seen == tree->count;
}
