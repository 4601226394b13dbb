/*
 * Checks the allocator's rules for empty and cleared blocks, and a doubly linked list whose header
 * also serves as the sentinel at its ends. The nodes sit inside the caller's items, so the list
 * allocates nothing and an item must stay alive while it is linked. In an empty list tailPred
 * points back at the header, and removing the last node has to restore that.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/list.h"
#include "core/mem.h"

namespace {

TEST(Mem, ZeroSizeYieldsNoBlock) {
  EXPECT_EQ(mem_alloc(0, 0), nullptr);
  EXPECT_EQ(mem_alloc(0, 1), nullptr);
  // A request for no bytes answers null, so freeing null has to be accepted.
  mem_free(nullptr);
}

TEST(Mem, ZeroFlagClearsTheBlock) {
  auto* p = static_cast<unsigned char*>(mem_alloc(4096, 1));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0);
  mem_free(p);
}

struct Item {
  // Must stay the first member, because values() casts a node's pointer straight to its Item.
  vxListNode node;
  int value;
};

std::vector<int> values(vxList& list) {
  std::vector<int> out;
  for (vxListNode* n = list_first(&list); n; n = list_next(n)) out.push_back(reinterpret_cast<Item*>(n)->value);
  return out;
}

TEST(List, EmptyListSentinels) {
  vxList list;
  list_init(&list);
  EXPECT_TRUE(list_is_empty(&list));
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.tailPred, reinterpret_cast<vxListNode*>(&list));
  EXPECT_EQ(list_first(&list), nullptr);
  EXPECT_EQ(list_count(&list), 0);
}

TEST(List, TailAddOnEmptyListIsHeadAndTailPredThenRemoveEmptiesIt) {
  vxList list;
  list_init(&list);
  Item a{{}, 1};
  list_add_tail(&list, &a.node);
  EXPECT_EQ(list.head, &a.node);
  EXPECT_EQ(list.tailPred, &a.node);
  // Removal is given only the node, so it has to repair the header through the node's own links.
  list_remove(&a.node);
  EXPECT_TRUE(list_is_empty(&list));
  EXPECT_EQ(list.tailPred, reinterpret_cast<vxListNode*>(&list));
}

TEST(List, InsertPositions) {
  vxList list;
  list_init(&list);
  Item a{{}, 1}, b{{}, 2}, c{{}, 3}, d{{}, 4}, e{{}, 5};
  list_add_tail(&list, &b.node);
  list_add_head(&list, &a.node);
  // A node goes in behind the one named. From 1 2, the 4 goes to the end, the 3 behind 2 and the 5
  // to the front, giving 5 1 2 3 4.
  list_insert(&list, &d.node, list_tail_sentinel(&list));  // the tail sentinel: at the tail
  list_insert(&list, &c.node, &b.node);                    // between b and d
  list_insert(&list, &e.node, nullptr);                    // none: at the head
  EXPECT_EQ(values(list), (std::vector<int>{5, 1, 2, 3, 4}));
  EXPECT_EQ(list_count(&list), 5);
  list_remove(&c.node);
  list_remove(&e.node);
  EXPECT_EQ(values(list), (std::vector<int>{1, 2, 4}));
  // The first node has the header before it, but callers must see null there, or a backward walk
  // would treat the header as an item.
  EXPECT_EQ(list_prev(&a.node), nullptr);
  EXPECT_EQ(list_last(&list), &d.node);
}

}  // namespace
