// The index file format on disk and the node layer: golden bytes of new
// files, maxKeys, node reads through the one buffer and its tag, writes with
// the zeroed tail, allocation from the free chain or nextNode, the offset
// checks, and damaged nodes that must not be decoded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/index/index_control_block.h"
#include "engine/index/index_file.h"
#include "engine/index/node_io.h"
#include "engine/util/byte_order.h"
#include "marlix.h"
#include "support/engine_test.h"
#include "support/fault_services.h"

namespace marlix::test {
namespace {

// These tests drive the index engine at two levels: public calls create, open and close files,
// while the node functions work directly on the control block. A node travels between disk and the
// control block's single buffer, and a tag there names the node held, with 0 meaning none.
// Allocating, freeing and setting header values change the header in memory, which reaches the
// file only through a header write. Several tests rewrite the file behind the open index, so they
// also set the in-memory header to match before calling the node functions.
class IndexFormatTest : public EngineTest {
 protected:
  // Returns the engine's result code unchanged, so callers can assert on it. The key length has no
  // parameter of its own: it travels in bits 8 to 15 of `sort`, so 0x0801 asks for 8-byte keys.
  int32_t Create(const char *name, uint32_t sort, uint32_t node_size, const char *expr = "") {
    CIP cip{};
    cip.func = CREATE_INDEX_XB;
    cip.filename = name;
    cip.keyExp = expr;
    cip.xbLink = -1;
    cip.sortFunction = sort;
    cip.nodeSize = node_size;
    return Call(&cip);
  }

  // A new index of `key_length`-byte keys, opened; its block in icb_.
  void OpenNew(uint32_t key_length = 8, uint32_t node_size = 512) {
    // With the default length of 8 the sort value becomes 0x0001 | 0x0800 = 0x0801. The ASSERT
    // macros return from the function they stand in, which is why this helper returns void.
    ASSERT_EQ(Create("n.ix3", 0x0001 | (key_length << 8), node_size), MLX_OK);
    OP op{};
    op.func = OPEN_INDEX_XB;
    op.filename = "n.ix3";
    op.asMode = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;
    op.xbLink = -1;
    ASSERT_EQ(Call(&op), MLX_OK);
    handle_ = op.handle;
    // The engine call yields only a handle; the lookup turns it into the control block that the
    // node functions take.
    ASSERT_EQ(FindIndexFile(handle_, &icb_), MLX_OK);
  }

  // Puts `count` entries with keys "K0..." into the node buffer.
  void FillBuffer(uint32_t count) {
    // Entry 0 gets a key of all 'A' and record number 100, entry 1 all 'B' and 101, so keys
    // ascend. Every child link is 0. Bytes after the last entry and the tag are left as they were,
    // which the tail test relies on.
    NodeView view = NodeBufferView(icb_);
    view.SetCount(count);
    view.SetLeftChild(0, 0);
    for (uint32_t i = 0; i < count; ++i) {
      std::memset(view.Key(i), 'A' + static_cast<int>(i), KeyLength(icb_));
      view.SetRecNo(i, 100 + i);
      view.SetRightChild(i, 0);
    }
  }

  // Nodes are numbered from 1 and follow the 1024-byte header, so with 512-byte nodes node 1
  // starts at 1024 and node 3 at 2048. The file is read afresh, bypassing the node buffer. Needs
  // OpenNew first, since the node size comes from icb_.
  std::string NodeOnDisk(uint32_t node) {
    return ReadTextFile("n.ix3").substr(1024 + (node - 1) * NodeSize(icb_), NodeSize(icb_));
  }

  uint32_t handle_ = 0;
  // Obtained from FindIndexFile and not freed here. It stays null until OpenNew runs, so a test
  // that skips OpenNew must use neither this nor the helpers built on it.
  IndexControlBlock *icb_ = nullptr;
};

TEST_F(IndexFormatTest, NewFilesAreByteForByte) {
  struct Case {
    uint32_t node_size;
    uint32_t sort;
    uint32_t key_length, max_keys;
  } cases[] = {{512, 0x0801, 8, 31}, {1024, 0x10A01, 10, 56}, {2048, 0x0406, 4, 170}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.node_size);
    std::remove("g.ix3");
    ASSERT_EQ(Create("g.ix3", c.sort, c.node_size, "cust_no+x"), MLX_OK);
    // A new file is the header plus one zeroed node, although nextNode is still 1 and that node
    // has not been handed out.
    std::string expected(1024 + c.node_size, '\0');
    std::memcpy(expected.data(), "31ch", 4);
    Put32Le(expected, 0x04, c.node_size);
    Put32Le(expected, 0x14, 1);  // nextNode; rootNode, keys, freeNode stay 0
    Put32Le(expected, 0x18, c.key_length);
    Put32Le(expected, 0x1C, c.max_keys);
    // The key length has its own field at 0x18, so its byte is cleared from the stored sort value:
    // 0x10A01 is written as 0x10001.
    Put32Le(expected, 0x28, c.sort & ~0xFF00u);
    // The expression was passed in lower case and is stored in upper case.
    std::memcpy(expected.data() + 0x15C, "CUST_NO+X", 9);
    EXPECT_EQ(ReadTextFile("g.ix3"), expected);
  }
  // The last case left its file behind: 1024 bytes of header plus one node of 2048.
  EXPECT_EQ(FileSizeOf("g.ix3"), 3072);
}

// A node spends 1 byte on the count and 4 on the leftmost child; each entry takes the key plus 8
// bytes. For 512 and 10 that gives (512 - 5) / 18 = 28, rounded down. The pair 512 and 64 is a
// tight fit: 7 entries of 72 bytes fill 504 of the 507 bytes.
TEST_F(IndexFormatTest, MaxKeysFollowsNodeAndKeySize) {
  struct Case {
    uint32_t node_size, key_length, max_keys;
  } cases[] = {{512, 10, 28}, {1024, 64, 14}, {2048, 4, 170}, {512, 64, 7}, {2048, 1, 227}, {512, 1, 56}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.node_size) + "/" + std::to_string(c.key_length));
    std::remove("m.ix3");
    ASSERT_EQ(Create("m.ix3", 0x0001 | (c.key_length << 8), c.node_size), MLX_OK);
    EXPECT_EQ(Get32Le(ReadTextFile("m.ix3"), 0x1C), c.max_keys);
  }
}

TEST_F(IndexFormatTest, ReadUsesTheBufferWhenTheTagMatches) {
  OpenNew();
  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  ASSERT_EQ(ReadNode(icb_, 1), MLX_OK);
  // Taken after the first read, so the later comparison does not depend on how many calls came
  // before it.
  const uint32_t reads = faults.Calls(VECTOR_READ_FILE);
  EXPECT_EQ(icb_->node_tag, 1u);
  ASSERT_EQ(ReadNode(icb_, 1), MLX_OK);
  EXPECT_EQ(faults.Calls(VECTOR_READ_FILE), reads) << "no file access for the node held";
  // A read answered from the buffer counts both as a read and as a hit.
  EXPECT_EQ(icb_->node_read_count, 2u);
  EXPECT_EQ(icb_->node_hit_count, 1u);
}

TEST_F(IndexFormatTest, WriteClearsTheTailAndAllocationReusesFreedNodes) {
  OpenNew();
  uint32_t node = 0;
  ASSERT_EQ(AllocateNode(icb_, &node), MLX_OK);
  EXPECT_EQ(node, 1u) << "a new file hands out node 1 first";
  EXPECT_EQ(NextNode(icb_), 2u);
  EXPECT_TRUE(HeaderDirty(icb_));
  // Garbage after the last entry must not reach the disk.
  std::memset(icb_->node, 0xEE, NodeSize(icb_));
  FillBuffer(2);
  ASSERT_EQ(WriteNode(icb_, 1), MLX_OK);
  std::string on_disk = NodeOnDisk(1);
  EXPECT_EQ(on_disk[0], 2);
  EXPECT_EQ(Get32Le(on_disk, 5 + 8), 100u) << "record number after the key";
  // Two 16-byte entries end at offset 37, so the remaining 475 bytes must be zero although the
  // buffer held 0xEE there.
  EXPECT_EQ(on_disk.substr(5 + 2 * 16), std::string(512 - 5 - 2 * 16, '\0'));
  // After an entry is dropped, its bytes are cleared too.
  NodeBufferView(icb_).SetCount(1);
  ASSERT_EQ(WriteNode(icb_, 1), MLX_OK);
  EXPECT_EQ(NodeOnDisk(1).substr(5 + 16), std::string(512 - 5 - 16, '\0'));

  uint32_t second = 0, third = 0;
  ASSERT_EQ(AllocateNode(icb_, &second), MLX_OK);
  FillBuffer(1);
  // Nodes 2 and 3 lie past the end of the new file. Writing them extends it, so that they can be
  // read back before being freed.
  ASSERT_EQ(WriteNode(icb_, second), MLX_OK);
  ASSERT_EQ(AllocateNode(icb_, &third), MLX_OK);
  FillBuffer(3);
  ASSERT_EQ(WriteNode(icb_, third), MLX_OK);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(third, 3u);
  EXPECT_EQ(NextNode(icb_), 4u);

  // Free 2, then 3: the chain is last in, first out; nextNode stays.
  ASSERT_EQ(ReadNode(icb_, 2), MLX_OK);
  // FreeCurrentNode takes no node number: it frees whichever node the buffer holds, so the read
  // before it selects the victim.
  ASSERT_EQ(FreeCurrentNode(icb_), MLX_OK);
  ASSERT_EQ(ReadNode(icb_, 3), MLX_OK);
  ASSERT_EQ(FreeCurrentNode(icb_), MLX_OK);
  EXPECT_EQ(FreeNodeHead(icb_), 3u);
  std::string freed = NodeOnDisk(3);
  // The link takes the first four bytes, over the count byte and part of the leftmost child; the
  // other 508 bytes are zeroed.
  EXPECT_EQ(Get32Le(freed, 0), 2u) << "a freed node links to the next free one";
  EXPECT_EQ(freed.substr(4), std::string(508, '\0'));
  EXPECT_EQ(Get32Le(NodeOnDisk(2), 0), 0u) << "the chain ends in 0";
  // The head, 3, is taken first and its link, 2, becomes the new head. The next call takes 2,
  // whose link of 0 empties the chain.
  ASSERT_EQ(AllocateNode(icb_, &node), MLX_OK);
  EXPECT_EQ(node, 3u);
  EXPECT_EQ(FreeNodeHead(icb_), 2u);
  ASSERT_EQ(AllocateNode(icb_, &node), MLX_OK);
  EXPECT_EQ(node, 2u);
  EXPECT_EQ(FreeNodeHead(icb_), 0u);
  EXPECT_EQ(NextNode(icb_), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(icb_->node), 512), std::string(512, '\0'))
      << "an allocated node starts all zero";
}

TEST_F(IndexFormatTest, TheHeaderOnDiskLagsUntilFlushed) {
  OpenNew();
  uint32_t node = 0;
  ASSERT_EQ(AllocateNode(icb_, &node), MLX_OK);
  FillBuffer(1);
  ASSERT_EQ(WriteNode(icb_, node), MLX_OK);
  SetRootNode(icb_, node);
  SetKeyCount(icb_, 1);
  std::string file = ReadTextFile("n.ix3");
  // Root, key count and nextNode still show the values of the new file, although all three have
  // changed in memory.
  EXPECT_EQ(Get32Le(file, 0x08), 0u);
  EXPECT_EQ(Get32Le(file, 0x14), 1u);
  EXPECT_EQ(file[1024], 1) << "the node itself is on disk at once";
  ASSERT_EQ(WriteIndexHeader(icb_), MLX_OK);
  file = ReadTextFile("n.ix3");
  EXPECT_EQ(Get32Le(file, 0x08), 1u);
  EXPECT_EQ(Get32Le(file, 0x0C), 1u);
  EXPECT_EQ(Get32Le(file, 0x14), 2u);
}

TEST_F(IndexFormatTest, FailuresClearTheTag) {
  OpenNew();
  // Node 2 exists on disk with an entry count above maxKeys (31).
  std::string file = ReadTextFile("n.ix3");
  file.resize(1024 + 3 * 512, '\0');
  // The first byte of a node is its entry count; node 2 starts 512 bytes after node 1.
  file[1024 + 512] = 32;
  WriteTextFile("n.ix3", file);
  // The header was loaded before the file grew, so nextNode is raised in memory to cover nodes 1
  // to 3.
  SetNextNode(icb_, 4);

  // Node 3 starts at 2048, so a limit of 2047 refuses it and 2048 accepts it: the limit is
  // inclusive. In 32 bits, 0x8FFFFF * 512 would wrap to 0x1FFFFE00, while 0x7FFFFF * 512 =
  // 0xFFFFFE00 still fits and only adding 1024 carries. Both wrapped offsets would pass a plain
  // comparison with the limit, so the carry itself must be detected.
  struct Case {
    const char *what;
    uint32_t node;
    uintptr_t max_offset;
    int32_t code;
  } cases[] = {
      {"node 0", 0, 0x7FEFFFFF, MLX_NODE_ZERO_READ},
      {"count above maxKeys", 2, 0x7FEFFFFF, MLX_BAD_NODE_POSITION},
      {"beyond the end of the file", 9, 0x7FEFFFFF, MLX_OS_HANDLE_EOF},
      {"offset above system variable 41", 3, 1024 + 2 * 512 - 1, MLX_OFFSET_OVERFLOW},
      {"offset exactly at the limit", 3, 1024 + 2 * 512, MLX_OK},
      {"multiplication carries out of 32 bits", 0x00900000, 0xFFFFFFFF, MLX_OFFSET_OVERFLOW},
      {"addition carries out of 32 bits", 0x00800000, 0xFFFFFFFF, MLX_OFFSET_OVERFLOW},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SetSystemVariable(SYSVAR_MAX_INDEX_OFFSET, c.max_offset), MLX_OK);
    // Puts tag 1 in place before each case; otherwise a 0 left by the previous failure would hide
    // a tag that was not cleared.
    ASSERT_EQ(ReadNode(icb_, 1), MLX_OK);
    EXPECT_EQ(icb_->node_tag, 1u);
    EXPECT_EQ(ReadNode(icb_, c.node), c.code);
    EXPECT_EQ(icb_->node_tag, c.code == MLX_OK ? c.node : 0u);
  }
  ASSERT_EQ(SetSystemVariable(SYSVAR_MAX_INDEX_OFFSET, 0x7FEFFFFF), MLX_OK);

  // Writes: node 0, a count above maxKeys, an offset out of bounds, a
  // failing write service.
  ASSERT_EQ(ReadNode(icb_, 1), MLX_OK);
  EXPECT_EQ(WriteNode(icb_, 0), MLX_NODE_ZERO_WRITE);
  EXPECT_EQ(icb_->node_tag, 0u);
  FillBuffer(1);
  // The count byte is set directly to 40, above the 31 entries that fit.
  icb_->node[0] = 40;
  EXPECT_EQ(WriteNode(icb_, 1), MLX_BAD_NODE_POSITION);
  EXPECT_EQ(NodeOnDisk(1), std::string(512, '\0')) << "nothing written";
  FillBuffer(1);
  // The limit is now 0x7FEFFFFF, and the wrapped offset 0x20000200 lies below it, so the write
  // path must also catch the carry.
  EXPECT_EQ(WriteNode(icb_, 0x00900000), MLX_OFFSET_OVERFLOW);
  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  faults.Arm(VECTOR_WRITE_FILE, 1, MLX_OS_DISK_FULL);
  EXPECT_EQ(WriteNode(icb_, 1), MLX_OS_DISK_FULL);
  EXPECT_EQ(icb_->node_tag, 0u);
  faults.Disarm();
  faults.Arm(VECTOR_READ_FILE, 1, MLX_OS_ACCESS_DENIED);
  // The failed write cleared the tag, so this read has to go to the file and meets the armed
  // error. With tag 1 still set, the buffer would have answered.
  EXPECT_EQ(ReadNode(icb_, 1), MLX_OS_ACCESS_DENIED);
  EXPECT_EQ(icb_->node_tag, 0u);
}

TEST_F(IndexFormatTest, AllocationRefusesADamagedChainAndAnOutOfRangeNode) {
  OpenNew();
  // Node 2 is on the chain and links to itself.
  std::string file = ReadTextFile("n.ix3");
  file.resize(1024 + 3 * 512, '\0');
  // The link of a free node is its first four bytes, so this makes node 2 its own successor.
  // Accepting it would leave 2 at the head and hand out the same node again and again.
  Put32Le(file, 1024 + 512, 2);
  WriteTextFile("n.ix3", file);
  SetNextNode(icb_, 4);
  SetFreeNodeHead(icb_, 2);
  uint32_t node = 0;
  EXPECT_EQ(AllocateNode(icb_, &node), MLX_BAD_NODE_POSITION);
  EXPECT_EQ(FreeNodeHead(icb_), 2u) << "the header is unchanged";
  // A link at or beyond nextNode.
  Put32Le(file, 1024 + 512, 4);
  WriteTextFile("n.ix3", file);
  EXPECT_EQ(AllocateNode(icb_, &node), MLX_BAD_NODE_POSITION);

  // nextNode whose offset is beyond system variable 41.
  SetFreeNodeHead(icb_, 0);
  // With the free chain empty, allocation turns to nextNode. Node 4 would start at 1024 + 3 * 512
  // = 2560, above the limit of 2048, and nextNode must not advance on the refusal.
  ASSERT_EQ(SetSystemVariable(SYSVAR_MAX_INDEX_OFFSET, 1024 + 2 * 512), MLX_OK);
  EXPECT_EQ(AllocateNode(icb_, &node), MLX_OFFSET_OVERFLOW);
  EXPECT_EQ(NextNode(icb_), 4u);
  ASSERT_EQ(SetSystemVariable(SYSVAR_MAX_INDEX_OFFSET, 0x7FEFFFFF), MLX_OK);
}

TEST_F(IndexFormatTest, RandomlyDamagedFilesAreRefusedOrReadSafely) {
  ASSERT_EQ(Create("base.ix3", 0x0A01, 512), MLX_OK);
  const std::string base = ReadTextFile("base.ix3") + std::string(3 * 512, '\0');
  // The seed is fixed, so each run damages the files in the same way and a reported round can be
  // reproduced.
  const uint32_t seed = 4242;
  uint32_t state = seed;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    // The low bits of a generator modulo 2^32 repeat after short periods, so they are dropped
    // before the remainders are taken.
    return state >> 8;
  };
  int opened = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = base;
    // Damage a few words of the changing header part and a few node bytes.
    for (int k = 0; k < 3; ++k) {
      // Picks one of the first 28 four-byte words, offsets 0 to 108, which include node size,
      // nextNode, key length and maxKeys.
      const uint32_t at = (next() % 28) * 4;
      const uint32_t values[] = {0, 1, 2, 3, 4, 7, 31, 56, 512, 1024, 2048, 0xFFFFFFFF, next()};
      Put32Le(bytes, at, values[next() % 13]);
    }
    for (int k = 0; k < 8; ++k) bytes[1024 + next() % (4 * 512)] = static_cast<char>(next());
    // The header stays whole, but the cut may fall anywhere in the four nodes, even inside one,
    // which produces the end-of-file results accepted below.
    bytes.resize(1024 + next() % (4 * 512 + 1));
    // Word 0 may have been overwritten above. Restoring the signature keeps files from being
    // refused for that alone, so the checks on other fields get exercised.
    std::memcpy(bytes.data(), "31ch", 4);
    WriteTextFile("r.ix3", bytes);
    OP op{};
    op.func = OPEN_INDEX_XB;
    op.filename = "r.ix3";
    op.asMode = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;
    op.xbLink = -1;
    const int32_t rc = Call(&op);
    ASSERT_TRUE(rc == MLX_OK || rc == MLX_NOT_AN_INDEX) << "seed " << seed << " round " << round << ": " << rc;
    if (rc != MLX_OK) continue;
    ++opened;
    IndexControlBlock *icb = nullptr;
    ASSERT_EQ(FindIndexFile(op.handle, &icb), MLX_OK);
    // Runs from node 0, which is refused by number, up to nextNode itself, one past the last node
    // handed out.
    for (uint32_t node = 0; node < NextNode(icb) + 1; ++node) {
      const int32_t read = ReadNode(icb, node);
      ASSERT_TRUE(read == MLX_OK || read == MLX_NODE_ZERO_READ || read == MLX_OS_HANDLE_EOF ||
                  read == MLX_BAD_NODE_POSITION)
          << "round " << round << " node " << node << ": " << read;
      if (read == MLX_OK) {
        // The count bounds any walk over the entries, so a successful read must never deliver one
        // above maxKeys.
        ASSERT_LE(icb->node[0], MaxKeys(icb));
      }
    }
    HP hp{};
    hp.func = CLOSE_INDEX_XB;
    hp.handle = op.handle;
    ASSERT_EQ(Call(&hp), MLX_OK);
  }
  // Without this the test could pass with every file refused at open and no node ever read.
  EXPECT_GT(opened, 10) << "the damage left some files openable";
}

TEST_F(IndexFormatTest, NodeViewAddressesEntriesInPlace) {
  OpenNew(10, 512);  // entries of 18 bytes
  NodeView view = NodeBufferView(icb_);
  view.SetCount(2);
  view.SetLeftChild(0, 7);
  view.SetRecNo(0, 0x01020304);
  view.SetRightChild(0, 8);
  view.SetRightChild(1, 9);
  // Key returns a pointer into the node buffer, not a copy, so writes through it change the node.
  EXPECT_EQ(view.Key(0), icb_->node + 5);
  EXPECT_EQ(view.Key(1), icb_->node + 5 + 18);
  EXPECT_EQ(Get32Le(std::string(reinterpret_cast<char *>(icb_->node), 64), 1), 7u);
  EXPECT_EQ(icb_->node[5 + 10], 0x04) << "record number little-endian after the key";
  // Neighbouring entries share one stored link, so setting the right child of entry 0 also sets
  // the left child of entry 1. LeftChild(2), one past the last entry, reaches the rightmost child.
  EXPECT_EQ(view.LeftChild(1), 8u) << "the child left of entry 1 is entry 0's right child";
  EXPECT_EQ(view.LeftChild(2), 9u);
  // The offset just past two entries: 5 + 2 * 18 = 41.
  EXPECT_EQ(view.EndOffset(2), 5u + 36);
}

}  // namespace
}  // namespace marlix::test
