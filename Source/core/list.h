// A doubly linked list whose header doubles as its head and tail sentinels.
// Records that a list links start with a vxListNode.
#pragma once

struct vxListNode {
  vxListNode* succ;
  vxListNode* pred;
};

// head: the first node, or the address of the tail field when empty;
// tail: always none; tailPred: the last node, or the header when empty.
// {head, tail} is the head sentinel's {succ, pred}; {tail, tailPred} the tail
// sentinel's.
struct vxList {
  vxListNode* head;
  vxListNode* tail;
  vxListNode* tailPred;
};

void list_init(vxList* list);
void list_add_head(vxList* list, vxListNode* node);
void list_add_tail(vxList* list, vxListNode* node);
// pred none: at the head; pred the tail sentinel (succ none): at the tail;
// else between pred and its successor.
void list_insert(vxList* list, vxListNode* node, vxListNode* pred);
void list_remove(vxListNode* node);

inline vxListNode* list_head_sentinel(vxList* list) { return reinterpret_cast<vxListNode*>(&list->head); }
inline vxListNode* list_tail_sentinel(vxList* list) { return reinterpret_cast<vxListNode*>(&list->tail); }
inline bool list_is_empty(const vxList* list) { return list->head->succ == nullptr; }
// The first and last real nodes, or none for an empty list.
inline vxListNode* list_first(vxList* list) { return list_is_empty(list) ? nullptr : list->head; }
inline vxListNode* list_last(vxList* list) { return list_is_empty(list) ? nullptr : list->tailPred; }
// The node after or before a node, or none at the ends.
inline vxListNode* list_next(vxListNode* node) { return node->succ->succ ? node->succ : nullptr; }
inline vxListNode* list_prev(vxListNode* node) { return node->pred->pred ? node->pred : nullptr; }
int list_count(const vxList* list);
