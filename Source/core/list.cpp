/*
 * Links and unlinks nodes that sit inside the caller's records; nothing is allocated or freed
 * here. Both ends are sentinels in the header, so adding and removing need no test for an empty
 * list. list_init must run first, and the header must then stay where it is, because the end nodes
 * point into it.
 */
#include "core/list.h"

void list_init(vxList* list) {
  list->head = list_tail_sentinel(list);
  list->tail = nullptr;
  list->tailPred = list_head_sentinel(list);
}

void list_add_head(vxList* list, vxListNode* node) {
  node->succ = list->head;
  node->pred = list_head_sentinel(list);
  list->head->pred = node;
  list->head = node;
}

void list_add_tail(vxList* list, vxListNode* node) {
  node->succ = list_tail_sentinel(list);
  node->pred = list->tailPred;
  list->tailPred->succ = node;
  list->tailPred = node;
}

void list_insert(vxList* list, vxListNode* node, vxListNode* pred) {
  if (!pred) {
    list_add_head(list, node);
  } else if (!pred->succ) {
    list_add_tail(list, node);
  } else {
    node->succ = pred->succ;
    node->pred = pred;
    // Must run before pred->succ changes, as it still reads the old successor there.
    pred->succ->pred = node;
    pred->succ = node;
  }
}

void list_remove(vxListNode* node) {
  // The removed node keeps its own old links.
  node->succ->pred = node->pred;
  node->pred->succ = node->succ;
}

int list_count(const vxList* list) {
  int n = 0;
  for (const vxListNode* node = list->head; node->succ; node = node->succ) ++n;
  return n;
}
