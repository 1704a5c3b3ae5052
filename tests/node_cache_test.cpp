// The node cache behind the node buffer never shows an index a node image
// the file no longer holds: changes made through another open of the file
// are seen after the header is read again, and a replacement read service
// sees every node read.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "btree_fixture.h"
#include "engine/index/node_cache.h"
#include "support/fault_services.h"

namespace marlix::test {
namespace {

class NodeCacheTest : public BtreeTest {
 protected:
  static std::string Key(int i) {
    char k[13];
    std::snprintf(k, sizeof k, "%012d", i);
    return std::string(k, 12);
  }

  // Every record number in key order.
  std::vector<int32_t> Scan(uint32_t handle) {
    std::vector<int32_t> seen;
    std::string k(12, '\0');
    int32_t rec = 0;
    int32_t rc = KeyCall(FIRST_KEY_XB, handle, k.data(), &rec);
    while (rc == 0) {
      seen.push_back(rec);
      rc = KeyCall(NEXT_KEY_XB, handle, k.data(), &rec);
    }
    EXPECT_TRUE(rc == MLX_END_OF_INDEX || rc == MLX_INDEX_EMPTY) << rc;
    return seen;
  }
};

TEST_F(NodeCacheTest, AHeaderReReadShowsChangesMadeThroughAnotherOpen) {
  uint32_t writer = MakeIndex("shared.ix3", 1, 12, 512);
  for (int i = 1; i <= 200; ++i) ASSERT_EQ(Store(writer, Key(i), i), 0);
  ASSERT_EQ(CallHandle(FLUSH_INDEX_HEADER_XB, writer), 0);

  uint32_t reader = OpenIndex("shared.ix3");
  ASSERT_EQ(Scan(reader).size(), 200u);  // the reader now holds images of every node

  // The writer splits and rewrites nodes the reader holds.
  for (int i = 201; i <= 600; ++i) ASSERT_EQ(Store(writer, Key(i), i), 0);
  for (int i = 1; i <= 100; ++i) ASSERT_EQ(Delete(writer, Key(i)), 0);
  ASSERT_EQ(CallHandle(FLUSH_INDEX_HEADER_XB, writer), 0);

  ASSERT_EQ(CallHandle(READ_INDEX_HEADER_XB, reader), 0);
  std::vector<int32_t> expected;
  for (int i = 101; i <= 600; ++i) expected.push_back(i);
  EXPECT_EQ(Scan(reader), expected);
  ExpectSound(reader);
}

TEST_F(NodeCacheTest, AReplacementReadServiceSeesEveryNodeRead) {
  uint32_t h = MakeIndex("faults.ix3", 1, 12, 512);
  for (int i = 1; i <= 300; ++i) ASSERT_EQ(Store(h, Key(i), i), 0);
  ASSERT_EQ(Scan(h).size(), 300u);  // with the built-ins every node is now held

  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  faults.Arm(VECTOR_READ_FILE, 1, MLX_OS_INVALID_HANDLE);
  std::string k = Key(150);
  int32_t rec = 0;
  // The node buffer holds the last leaf; the descent to key 150 reads the
  // root, and that read reaches the replacement and fails there.
  int32_t rc = KeyCall(EQUAL_KEY_XB, h, k.data(), &rec);
  faults.Disarm();
  faults.Uninstall();
  EXPECT_EQ(rc, MLX_OS_INVALID_HANDLE);
  EXPECT_EQ(KeyCall(EQUAL_KEY_XB, h, k.data(), &rec), 0);
  EXPECT_EQ(rec, 150);
}

}  // namespace
}  // namespace marlix::test
