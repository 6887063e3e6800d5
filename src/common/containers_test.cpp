/*
 * Exercises the containers that find items by 32-bit key and the first-in first-out rings, on one
 * thread and through their public operations. Each test builds its own containers, so no state
 * passes between tests. Refused operations go through MessageOf, which ties a failure to both its
 * exception type and its exact text, so rewording a message breaks these tests. The ring tests
 * tell datagrams apart by size alone, which checks order and byte totals together.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/fifo_list.h"
#include "common/hash_list.h"

namespace vx {
namespace {

// Runs f and returns the text of the E it raises. E must be named at the call, since no parameter
// carries it. An exception of another type passes through and fails the test, while no exception
// yields a text that matches no expected message.
template <typename E, typename F>
std::string MessageOf(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(nothing raised)";
}

TEST(HashListTest, CreationAddFindDelete) {
  // Zero needs its own check: 0 AND -1 is 0, so the power-of-two test alone would accept it.
  EXPECT_EQ(MessageOf<EHashList>([] { THashList<int> h(0); }), "0 is not a positive number");
  EXPECT_EQ(MessageOf<EHashList>([] { THashList<int> h(-4); }), "-4 is not a positive number");
  EXPECT_EQ(MessageOf<EHashList>([] { THashList<int> h(1000); }), "1000 is not a power of 2");

  THashList<int> h(4);
  int a = 1, b = 2, c = 3;
  h.Add(1, &a);
  h.Add(5, &b);  // same bucket as 1
  h.Add(0xFFFFFFFF, &c);
  EXPECT_EQ(h.Find(1), &a);
  EXPECT_EQ(h.Find(5), &b);
  // 9 AND 3 is 1, the bucket of 1 and 5, so the chain is walked and only comparing whole keys
  // rejects it.
  EXPECT_EQ(h.Find(9), nullptr);
  EXPECT_TRUE(h.Contains(0xFFFFFFFF));
  EXPECT_EQ(MessageOf<EHashList>([&] { h.Add(5, &c); }), "Item nr 5 already exists");
  // Key 1 is the tail of its chain and sits in node 0. The last node, 0xFFFFFFFF, moves into that
  // place and the head of bucket 3 must follow it.
  h.Delete(1);
  EXPECT_FALSE(h.Contains(1));
  EXPECT_EQ(h.Find(5), &b);
  EXPECT_EQ(MessageOf<EHashList>([&] { h.Delete(1); }), "Item nr 1 does not exist");
  // Messages print the key as a signed 32-bit value, hence -2.
  EXPECT_EQ(MessageOf<EHashList>([&] { h.Delete(0xFFFFFFFE); }), "Item nr -2 does not exist");
}

// Deleting moves entries inside the table: every other key must still be found, in any bucket.
TEST(HashListTest, ManyKeysSurviveDeletesInAnyOrder) {
  // 200 keys over 8 buckets make chains of 25.
  THashList<int> h(8);
  std::vector<int> items(200);
  for (uint32_t k = 0; k < items.size(); ++k) h.Add(k * 3, &items[k]);
  for (uint32_t k = 0; k < items.size(); k += 2) h.Delete(k * 3);  // every other one, chains included
  EXPECT_EQ(h.Count(), items.size() / 2);
  for (uint32_t k = 0; k < items.size(); ++k) EXPECT_EQ(h.Find(k * 3), k % 2 ? &items[k] : nullptr) << k;
  // The decrement happens inside the test, so the body sees 199 down to 0 and the unsigned counter
  // ends the loop without another pass.
  for (uint32_t k = items.size(); k-- > 0;)
    if (k % 2) h.Delete(k * 3);
  EXPECT_EQ(h.Count(), 0u);
  // The bucket heads outlive their nodes, so each must be back to empty or this chain would lead
  // to a stale index.
  h.Add(6, &items[0]);
  EXPECT_EQ(h.Find(6), &items[0]);
}

TEST(MultiListTest, KeepsInsertionOrderAndFindsById) {
  TMultiList<std::string> list(8);
  EXPECT_EQ(list.Add(std::make_unique<std::string>("a"), 10), 1u);
  EXPECT_EQ(list.Add(std::make_unique<std::string>("b"), 20), 2u);
  EXPECT_EQ(list.Add(std::make_unique<std::string>("c"), 30), 3u);
  EXPECT_EQ(MessageOf<EHashList>([&] { list.Add(std::make_unique<std::string>("d"), 20); }),
            "Item nr 20 already exists");
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_EQ(*list.Get(20), "b");
  auto removed = list.Remove(20);
  EXPECT_EQ(*removed, "b");
  EXPECT_EQ(MessageOf<EHashList>([&] { list.Remove(20); }), "Item nr 20 does not exist");
  EXPECT_EQ(*list.At(0), "a");
  EXPECT_EQ(*list.At(1), "c");
  EXPECT_EQ(list.IndexOf(30), 1);
  // The highest count ever reached, which Remove does not lower.
  EXPECT_EQ(list.MaxCount(), 3u);
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_FALSE(list.Contains(10));
}

TPacketPtr PacketOfSize(int32_t size) {
  auto p = std::make_unique<TPacket>();
  p->SetSize(size);
  return p;
}

TEST(FIFOListTest, CreationLimitsInOrder) {
  struct Case {
    int64_t start, max, grow;
    const char* message;
  } cases[] = {
      {10, 5, 1, "StartItems if more than MaxItems"},
      {10, 100001, 1, "100001 Items is to much. A FifoList can contain 100.000 items"},
      {10, 100, 10001, "10001 Items is to much. A FifoList can grow with 10.000 items at a time max"},
      {-1, 100, 1, "Negative parameter is not allowed"},
      {1, 100, -1, "Negative parameter is not allowed"},
  };
  // Each row breaks a single limit.
  for (const auto& c : cases) {
    EXPECT_EQ(MessageOf<EFIFOList>([&] { TFIFOList l(c.start, c.max, c.grow); }), c.message);
    EXPECT_EQ(MessageOf<EFIFOList>([&] { TFIFOList_Playerid l(c.start, c.max, c.grow); }), c.message);
  }
}

TEST(FIFOListTest, GrowsInStepsKeepsOrderAndCountsBytes) {
  TFIFOList list(2, 5, 2);
  list.Push(nullptr);  // nothing
  EXPECT_EQ(list.Count(), 0);
  // Wrap the ring before it grows so that the copy must put the oldest first.
  list.Push(PacketOfSize(1));
  list.Push(PacketOfSize(2));
  EXPECT_EQ(list.Pop()->Size(), 1);
  list.Push(PacketOfSize(3));
  // The ring holds 3 in slot 0 and 2 in slot 1 here, so a copy in slot order would swap them.
  list.Push(PacketOfSize(4));  // grows 2 -> 4
  EXPECT_EQ(list.Capacity(), 4);
  list.Push(PacketOfSize(5));
  list.Push(PacketOfSize(6));  // grows 4 -> 5 (the maximum)
  EXPECT_EQ(list.Capacity(), 5);
  EXPECT_EQ(list.ByteSize(), 2 + 3 + 4 + 5 + 6);
  EXPECT_EQ(MessageOf<EFIFOList>([&] { list.Push(PacketOfSize(7)); }), "TFIFOList max items reached( 5, 2, 5)");
  for (int expected = 2; expected <= 6; ++expected) EXPECT_EQ(list.Pop()->Size(), expected);
  EXPECT_EQ(list.Pop(), nullptr);
  // Zero also shows that the refused 7-byte datagram was never counted.
  EXPECT_EQ(list.ByteSize(), 0);
}

TEST(FIFOListTest, PlayerIdsAreQueuedOnce) {
  TFIFOList_Playerid ids(2, 10, 2);
  ids.Push(7);
  ids.Push(8);
  ids.Push(7);
  EXPECT_EQ(ids.Count(), 2);
  uint32_t id = 0;
  ASSERT_TRUE(ids.Pop(id));
  EXPECT_EQ(id, 7u);
  ids.Push(7);  // no longer queued: goes to the tail
  ASSERT_TRUE(ids.Pop(id));
  EXPECT_EQ(id, 8u);
  ASSERT_TRUE(ids.Pop(id));
  EXPECT_EQ(id, 7u);
  EXPECT_FALSE(ids.Pop(id));
  EXPECT_FALSE(ids.Peek(id));
  ids.MoveFrontToBack();  // empty: nothing happens

  // Moving the front to the back keeps the id queued once, behind the others.
  ids.Push(1);
  ids.Push(2);
  ASSERT_TRUE(ids.Peek(id));
  EXPECT_EQ(id, 1u);
  ids.MoveFrontToBack();
  ids.Push(1);  // still queued: not added again
  EXPECT_EQ(ids.Count(), 2);
  EXPECT_TRUE(ids.Contains(1));
  ASSERT_TRUE(ids.Pop(id));
  EXPECT_EQ(id, 2u);
  ASSERT_TRUE(ids.Pop(id));
  EXPECT_EQ(id, 1u);
  EXPECT_FALSE(ids.Contains(1));
}

}  // namespace
}  // namespace vx
