// AVL tree: a balanced binary search tree from opaque keys to values.
//
// Keys are compared with the caller's comparator, or, when none is given, with strcmp
// (flag bits 0x1/0x2) or as unsigned pointer values. Keys and values are not owned by
// the tree unless the flags make it keep copies or release replaced values. Not locked.
#pragma once

#include <stdint.h>

#define AVL_F_KEY_STR 0x1         // keys are strings, copied into the tree
#define AVL_F_KEY_CMP_STR 0x2     // keys are compared as strings (not copied)
#define AVL_F_VAL_STR 0x100       // values are strings, copied into the tree
#define AVL_F_VAL_PL_FREE 0x200   // a replaced or deleted value is released with pl_free
#define AVL_F_VAL_FREE_PROC 0x400 // a replaced or deleted value is passed to free_value

#define AVL_ITER_STACK 100

typedef int (*avl_cmp_proc)(const void *a, const void *b);
typedef void (*avl_free_proc)(void *value);

struct avl_opt {
    uint32_t flags;
    avl_cmp_proc cmp;
    void *alloc_arg;
    int32_t slab_type;
    int32_t pool_type;
    avl_free_proc free_value;
};

struct avl_node {
    void *key;
    void *value;
    avl_node *left;
    avl_node *right;
    int32_t balance;  // height of the right subtree minus height of the left: -1, 0 or +1
};

struct avl {
    uint32_t flags;
    avl_cmp_proc cmp;
    avl_free_proc free_value;
    avl_node *root;
    uint64_t count;
};

struct avl_iter {
    void *key;  // null at the end
    void *value;
    avl_node *node;
    avl_node *stack[AVL_ITER_STACK];
    int32_t depth;
    uint32_t dir;  // 0 ascending, 1 descending
};

avl *avl_new(const avl_opt *opt);
void avl_free(avl *tree);
int avl_insert(avl *tree, const void *key, const void *value);  // 1 added, 0 replaced or failed
int avl_delete(avl *tree, const void *key);                     // 1 removed, 0 absent
void *avl_get(avl *tree, const void *key);
avl_node *avl_find(avl *tree, const void *key);
uint64_t avl_count(const avl *tree);
void avl_iter_init(avl_iter *iter, avl *tree, uint32_t dir);
void avl_iter_next(avl_iter *iter);
int avl_check(avl *tree);  // 1 when balances, order and count are consistent
