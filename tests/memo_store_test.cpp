// Memo blocks byte for byte: where AddMemo puts a memo, how deleted and
// split runs are reused, reading in pieces, the four ways UpdateMemo changes
// a memo, and the codes for bad arguments and damaged files.
#include <functional>

#include "engine/core/engine_state.h"
#include "engine/util/byte_order.h"
#include "memo_fixture.h"

namespace memo_test {
namespace {

using MemoStoreTest = MemoTest;

// The block size NewTable uses by default. Block n of memo.dbt starts at byte n * 512, so the byte
// offsets in the tests below hold only for tables made with that default.
constexpr uint32_t kBlock = 512;

// Both ends are clamped to the file: a run cut short by the end gives fewer bytes, and a block at
// or beyond the end gives an empty vector, so a comparison fails instead of reading out of range.
Bytes BlockAt(const Bytes &file, uint32_t block, uint32_t count = 1) {
  size_t from = static_cast<size_t>(block) * kBlock;
  size_t to = std::min(file.size(), from + static_cast<size_t>(count) * kBlock);
  return from < to ? Bytes(file.begin() + from, file.begin() + to) : Bytes{};
}

// The expected bytes of a memo's blocks: header, data, zeros to the block end.
Bytes MemoBlocks(const std::string &data, uint32_t block_size = kBlock) {
  // Rounds data plus the 8-byte header up to whole blocks: 504 bytes give (504 + 8 + 511) / 512 =
  // 1 block, 505 bytes give 2 blocks, or 1024 bytes.
  size_t total = (data.size() + 8 + block_size - 1) / block_size * block_size;
  Bytes b(total, 0);
  // Read as a little-endian word these four bytes are 0x0008FFFF, the marker that CheckMemoFile
  // expects at the start of a live memo.
  b[0] = 0xFF;
  b[1] = 0xFF;
  b[2] = 0x08;
  b[3] = 0x00;
  // The length word counts its own 8-byte header, so 30 bytes of data are stored as 38, low byte
  // first.
  uint32_t length = static_cast<uint32_t>(data.size() + 8);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  std::memcpy(b.data() + 8, data.data(), data.size());
  return b;
}

// Works on memo.dbt only, so the table must have NewTable's default name. `live` has to list every
// memo in the file: leaks are not allowed here, and a block that is neither in `live` nor on the
// free list is reported. The head comes from the engine's header image, the blocks from disk.
void ExpectSound(uint32_t handle, const std::map<uint32_t, std::string> &live) {
  MemoFileView v = CheckMemoFile(ReadWholeFile("memo.dbt"), HeadOf(handle), live, false);
  EXPECT_EQ(v.problem, "");
}

TEST_F(MemoStoreTest, AddMemoOnANewFileWritesBlockOne) {
  uint32_t h = NewTable();
  std::string data = Pattern(30, 1);
  EXPECT_EQ(Add(h, data), 1u);

  Bytes file = ReadWholeFile("memo.dbt");
  // Block 0 holds the file header and block 1 the memo, padded to its full 512 bytes although only
  // 38 are used.
  ASSERT_EQ(file.size(), 1024u);
  EXPECT_EQ(BlockAt(file, 1), MemoBlocks(data));
  EXPECT_EQ(BlockAt(file, 1)[4], 38);
  // With nothing freed, the head names the block just past the end, 1024 / 512 = 2, and the next
  // memo added below gets exactly that number.
  EXPECT_EQ(Get32Le(file, 0), 2u);  // next-free written at once ...
  EXPECT_EQ(HeadOf(h), 2u);         // ... and in the image
  SDP s = Stat(h);
  EXPECT_EQ(s.memoFlags & 1u, 1u);
  EXPECT_EQ(s.memoLastRecord, 1u);
  // The size reported is the length word of the block header, 30 + 8, not the data length.
  EXPECT_EQ(s.memoLastSize, 38u);

  EXPECT_EQ(Add(h, Pattern(5, 2)), 2u);
  EXPECT_EQ(Get(h, 1), data);
  ExpectSound(h, {{1, data}, {2, Pattern(5, 2)}});
}

TEST_F(MemoStoreTest, AMemoTakesWholeBlocksForItsDataAndHeader) {
  // `blocks` is size + 8 divided by block_size, rounded up. The pairs sit on both sides of a block
  // boundary: 1016 + 8 fills two 512-byte blocks exactly, and one byte more takes a third. With
  // 100-byte blocks, 5008 bytes need 51.
  struct Case {
    uint32_t block_size;
    uint32_t size;
    uint32_t blocks;
  } cases[] = {{512, 1, 1},     {512, 504, 1},   {512, 505, 2}, {512, 1016, 2}, {512, 1017, 3},
               {1024, 1016, 1}, {1024, 1017, 2}, {24, 16, 1},   {24, 17, 2},    {100, 5000, 51}};
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.block_size) + "/" + std::to_string(c.size));
    // Each case gets its own pair of files. Only the second name advances n, so the table and its
    // memo file share a number.
    std::string name = "b" + std::to_string(n) + ".dbf";
    std::string memo_name = "b" + std::to_string(n++) + ".dbt";
    uint32_t h = NewTable(name.c_str(), c.block_size);
    std::string data = Pattern(c.size, c.size);
    ASSERT_EQ(Add(h, data), 1u);
    // The second memo starts right behind the first, so its number shows how many blocks the first
    // one took: 505 bytes in 512-byte blocks put "next" at 3.
    EXPECT_EQ(Add(h, "next"), 1 + c.blocks);
    Bytes file = ReadWholeFile(memo_name);
    Bytes first(file.begin() + c.block_size, file.begin() + c.block_size * (1 + c.blocks));
    EXPECT_EQ(first, MemoBlocks(data, c.block_size));
    EXPECT_EQ(Get(h, 1), data);
    EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
  }
}

// The free list works as a stack. The memos get blocks 1, 2 and 3 with the head at 4; deleting a
// and then c gives the list 3 -> 1 -> 4, where 4 is the end of the file.
TEST_F(MemoStoreTest, DeletedMemosAreReusedLastFreedFirst) {
  uint32_t h = NewTable();
  uint32_t a = Add(h, Pattern(30, 1));
  uint32_t b = Add(h, Pattern(30, 2));
  uint32_t c = Add(h, Pattern(30, 3));
  ASSERT_EQ(Memo(DELETE_MEMO_XB, h, a).stat, 0);
  Bytes file = ReadWholeFile("memo.dbt");
  // Deleting overwrites just the first word of the block. That replaces the marker with the link,
  // which is what makes the block stop being a memo, while length and data remain.
  EXPECT_EQ(Get32Le(file, a * kBlock), 4u);       // link to the old head
  EXPECT_EQ(Get32Le(file, a * kBlock + 4), 38u);  // the length stays
  EXPECT_EQ(Pattern(30, 1), std::string(file.begin() + a * kBlock + 8, file.begin() + a * kBlock + 38));
  ASSERT_EQ(Memo(DELETE_MEMO_XB, h, c).stat, 0);
  EXPECT_EQ(HeadOf(h), c);

  // Each add takes the run at the head, so 3 goes first and then 1. By then the list holds only
  // its end, block 4, and the third memo extends the file.
  EXPECT_EQ(Add(h, Pattern(20, 4)), c);
  EXPECT_EQ(Add(h, Pattern(20, 5)), a);
  EXPECT_EQ(Add(h, Pattern(20, 6)), 4u);
  ExpectSound(h, {{a, Pattern(20, 5)}, {b, Pattern(30, 2)}, {c, Pattern(20, 4)}, {4, Pattern(20, 6)}});
}

// The 1500-byte memo takes 1508 bytes, blocks 1 to 3. The 20-byte memo that reuses the run needs
// one block, so blocks 2 and 3 have to become a free run of their own, or they would be lost.
TEST_F(MemoStoreTest, ReusingALargeRunSplitsOffTheRemainder) {
  uint32_t h = NewTable();
  uint32_t big = Add(h, Pattern(1500, 1));  // three blocks
  uint32_t after = Add(h, Pattern(10, 2));
  ASSERT_EQ(big, 1u);
  ASSERT_EQ(after, 4u);
  ASSERT_EQ(Memo(DELETE_MEMO_XB, h, big).stat, 0);

  EXPECT_EQ(Add(h, Pattern(20, 3)), 1u);
  Bytes file = ReadWholeFile("memo.dbt");
  EXPECT_EQ(BlockAt(file, 1), MemoBlocks(Pattern(20, 3)));
  Bytes remainder = BlockAt(file, 2);
  EXPECT_EQ(Get32Le(remainder, 0), 5u);     // the run's old link
  EXPECT_EQ(Get32Le(remainder, 4), 1016u);  // two blocks less the header
  // A split writes 16 bytes at the start of the remainder: link, length and these eight
  // characters. Pattern yields capital letters only, so old memo data left in block 2 could not
  // pass this check.
  EXPECT_EQ(std::string(remainder.begin() + 8, remainder.begin() + 16), "AddFreed");
  EXPECT_EQ(HeadOf(h), 2u);
  EXPECT_EQ(Get32Le(file, 0), 2u);
  ExpectSound(h, {{1, Pattern(20, 3)}, {4, Pattern(10, 2)}});

  // The remainder holds 1016 bytes; exactly that fits, and nothing is left.
  EXPECT_EQ(Add(h, Pattern(1016, 4)), 2u);
  // 1016 + 8 bytes fill both blocks of the run, so no remainder is made and the head moves on to
  // the run's own link, 5.
  EXPECT_EQ(HeadOf(h), 5u);
  ExpectSound(h, {{1, Pattern(20, 3)}, {2, Pattern(1016, 4)}, {4, Pattern(10, 2)}});
}

TEST_F(MemoStoreTest, FirstFitSkipsRunsTooSmallAndRelinksThePreviousRun) {
  uint32_t h = NewTable();
  uint32_t big = Add(h, Pattern(1500, 1));  // 1..3
  uint32_t keep = Add(h, Pattern(10, 2));   // 4
  uint32_t small = Add(h, Pattern(10, 3));  // 5
  uint32_t keep2 = Add(h, Pattern(10, 4));  // 6
  ASSERT_EQ(Memo(DELETE_MEMO_XB, h, big).stat, 0);
  ASSERT_EQ(Memo(DELETE_MEMO_XB, h, small).stat, 0);  // list: 5 -> 1 -> 7

  // 600 bytes need two blocks. The walk passes run 5, which has one, and takes blocks 1 and 2 of
  // the three-block run, leaving block 3 as the remainder.
  EXPECT_EQ(Add(h, Pattern(600, 5)), big);  // two blocks: 5 is too small
  Bytes file = ReadWholeFile("memo.dbt");
  // The run that was used is not the first on the list, so the head stays. The link inside run 5
  // has to change instead; left at 1, it would lead the next walk onto a live memo.
  EXPECT_EQ(HeadOf(h), small);
  EXPECT_EQ(Get32Le(file, small * kBlock), 3u);  // 5 now links to the remainder at 3
  EXPECT_EQ(Get32Le(file, 3 * kBlock), 7u);
  ExpectSound(h, {{big, Pattern(600, 5)}, {keep, Pattern(10, 2)}, {keep2, Pattern(10, 4)}});

  // 2008 bytes need four blocks, while the free runs at 5 and 3 have one each, so the walk reaches
  // the end of the list and the memo is appended at block 7.
  EXPECT_EQ(Add(h, Pattern(2000, 6)), 7u);  // nothing on the list is big enough
}

TEST_F(MemoStoreTest, GetMemoDeliversAnyPiece) {
  uint32_t h = NewTable();
  std::string data = Pattern(30, 1);
  uint32_t no = Add(h, data);
  // A request is cut at the end of the memo: from offset 10 of 30 bytes, 1000 asked for give 20.
  // Asking for 0 bytes is allowed, but an offset equal to the length is already an error. Offset
  // 0xFFFFFFFF plus 1 wraps to 0 in 32 bits, so it shows that the offset itself is checked.
  struct Case {
    uint32_t offset;
    uint32_t bytes;
    uint32_t delivered;
    int32_t stat;
  } cases[] = {{0, 30, 30, 0},
               {10, 1000, 20, 0},
               {29, 5, 1, 0},
               {0, 0, 0, 0},
               {30, 1, 0, MLX_MEMO_OFFSET_BEYOND_END},
               {0xFFFFFFFF, 1, 0, MLX_MEMO_OFFSET_BEYOND_END}};
  for (const Case &c : cases) {
    // Memo data from Pattern has no '#', so the first byte behind the delivered ones shows whether
    // GetMemo wrote too far.
    std::string out(1000, '#');
    MDP m = Memo(GET_MEMO_XB, h, no, out.data(), c.bytes, c.offset);
    EXPECT_EQ(m.stat, c.stat) << c.offset;
    EXPECT_EQ(m.memoBytes, c.delivered) << c.offset;
    if (c.stat == 0) {
      EXPECT_EQ(out.substr(0, c.delivered), data.substr(c.offset, c.delivered));
    }
    EXPECT_EQ(out[c.delivered], '#');  // nothing beyond what was delivered
  }

  // A long memo read in uneven pieces, inside and beyond its first block.
  for (uint32_t block_size : {512u, 24u, 4096u}) {
    std::string name = "p" + std::to_string(block_size) + ".dbf";
    uint32_t ph = NewTable(name.c_str(), block_size);
    std::string long_data = Pattern(5000, block_size);
    uint32_t pno = Add(ph, long_data);
    for (uint32_t piece : {7u, 500u, 1000u}) {
      std::string joined;
      // The loop ends before `at` reaches 5000, because that offset would be refused. In pieces of
      // 7 the last request starts at 4998 and delivers 2 bytes, which is why memoBytes and not the
      // piece size decides what is joined.
      for (uint32_t at = 0; at < long_data.size(); at += piece) {
        std::string out(piece, '\0');
        MDP m = Memo(GET_MEMO_XB, ph, pno, out.data(), piece, at);
        ASSERT_EQ(m.stat, 0);
        joined += out.substr(0, m.memoBytes);
      }
      EXPECT_EQ(joined, long_data) << block_size << "/" << piece;
    }
    EXPECT_EQ(HandleCall(CLOSE_DATA_XB, ph), 0);
  }
}

TEST_F(MemoStoreTest, UpdateMemoInPlaceKeepsTheNumber) {
  // The new length is the larger of 30 and offset + bytes, so "inside" keeps 30 and "growing"
  // gives 35. Writing at 40 leaves a gap from 30 to 39 that must read as zeros. 504 bytes plus the
  // header are the most one block can hold without a move.
  struct Case {
    const char *what;
    uint32_t offset;
    uint32_t bytes;
    std::string expected;  // from the 30 bytes "abcdefghijklmnopqrstuvwxyz0123"
  } cases[] = {
      {"inside", 3, 5, "abc#####ijklmnopqrstuvwxyz0123"},
      {"to the end", 25, 5, "abcdefghijklmnopqrstuvwxy#####"},
      {"growing", 25, 10, "abcdefghijklmnopqrstuvwxy##########"},
      {"after a gap", 40, 5, std::string("abcdefghijklmnopqrstuvwxyz0123") + std::string(10, '\0') + "#####"},
      {"up to the block end", 0, 504, std::string(504, '#')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t h = NewTable("memo.dbf");
    uint32_t no = Add(h, "abcdefghijklmnopqrstuvwxyz0123");
    // Takes the block right behind the memo, so an update that wrote past its own block would
    // damage this one and ExpectSound would see it.
    uint32_t next = Add(h, "neighbour");
    std::string fill(c.bytes, '#');
    MDP m = Memo(UPDATE_MEMO_XB, h, no, fill.data(), c.bytes, c.offset);
    ASSERT_EQ(m.stat, 0);
    EXPECT_EQ(m.memoNo, no);
    EXPECT_EQ(Get(h, no), c.expected);
    EXPECT_EQ(Stat(h).memoFlags & 1u, 1u);
    // The block still ends in zeros behind the memo.
    EXPECT_EQ(BlockAt(ReadWholeFile("memo.dbt"), no), MemoBlocks(c.expected));
    ExpectSound(h, {{no, c.expected}, {next, "neighbour"}});
    EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
    // The next case creates the same names again, since ExpectSound reads memo.dbt; the table must
    // be closed before its files are removed.
    std::filesystem::remove("memo.dbf");
    std::filesystem::remove("memo.dbt");
  }
}

TEST_F(MemoStoreTest, UpdateMemoMovesAMemoThatOutgrowsItsBlocks) {
  uint32_t h = NewTable();
  std::string old = Pattern(30, 1);
  uint32_t no = Add(h, old);
  uint32_t next = Add(h, "neighbour");

  std::string grown = Pattern(1000, 2);
  // 1008 bytes need two blocks and block 2 is taken, so the memo goes to the end of the file at 3.
  // The write starts at offset 0 and covers all 30 old bytes, so nothing has to be carried over.
  MDP m = Memo(UPDATE_MEMO_XB, h, no, grown.data(), 1000, 0);
  ASSERT_EQ(m.stat, 0);
  EXPECT_EQ(m.memoNo, 3u);
  EXPECT_EQ(Get(h, 3), grown);
  EXPECT_EQ(Memo(GET_MEMO_SIZE_XB, h, no).stat, MLX_NOT_A_MEMO_BLOCK);  // the old run is free
  EXPECT_EQ(HeadOf(h), no);
  ExpectSound(h, {{3, grown}, {next, "neighbour"}});

  // Appending to a memo copies what it had (more than one 2048-byte piece).
  std::string base = Pattern(5000, 3);
  // 5008 bytes take ten blocks, which hold 5120. Adding 600 bytes makes 5608, one block too many,
  // so the memo has to move and its first 5000 bytes with it.
  uint32_t long_no = Add(h, base);
  std::string tail = Pattern(600, 4);
  m = Memo(UPDATE_MEMO_XB, h, long_no, tail.data(), 600, 5000);
  ASSERT_EQ(m.stat, 0);
  // A caller must store the number the pack returns, because the old one now names a free run.
  // ExpectSound also proves that the old run went onto the free list.
  EXPECT_NE(m.memoNo, long_no);
  EXPECT_EQ(Get(h, m.memoNo), base + tail);
  ExpectSound(h, {{3, grown}, {next, "neighbour"}, {m.memoNo, base + tail}});
}

TEST_F(MemoStoreTest, UpdateMemoWithoutDataShortensAndFreesBlocks) {
  uint32_t h = NewTable();
  std::string data = Pattern(1500, 1);
  uint32_t no = Add(h, data);  // blocks 1..3
  uint32_t next = Add(h, "neighbour");
  ASSERT_EQ(next, 4u);

  // With a null data pointer UpdateMemo takes memoBytes as the new length. 108 bytes fit in block
  // 1, so blocks 2 and 3 are freed and the number stays the same.
  MDP m = Memo(UPDATE_MEMO_XB, h, no, nullptr, 100);
  ASSERT_EQ(m.stat, 0);
  EXPECT_EQ(m.memoNo, no);
  SDP s = Stat(h);  // the freed run's header was the last one written
  EXPECT_EQ(s.memoLastRecord, 2u);
  EXPECT_EQ(s.memoLastSize, 1024u);
  EXPECT_EQ(Memo(GET_MEMO_SIZE_XB, h, no).memoBytes, 100u);
  EXPECT_EQ(Get(h, no), data.substr(0, 100));
  Bytes file = ReadWholeFile("memo.dbt");
  EXPECT_EQ(Get32Le(file, no * kBlock + 4), 108u);
  EXPECT_EQ(Get32Le(file, 2 * kBlock), 5u);         // freed run at 2, linked to the old head
  // This length word counts the whole run, 2 * 512. The remainder that AddMemo splits off a run of
  // the same size has 1016 there, so the word of a free run depends on how it came about.
  EXPECT_EQ(Get32Le(file, 2 * kBlock + 4), 1024u);  // two blocks
  EXPECT_EQ(HeadOf(h), 2u);
  ExpectSound(h, {{no, data.substr(0, 100)}, {next, "neighbour"}});

  EXPECT_EQ(Add(h, Pattern(1016, 2)), 2u);  // the freed blocks hold 1016 bytes

  // Shortening within the last block frees nothing; growing this way is refused.
  m = Memo(UPDATE_MEMO_XB, h, no, nullptr, 50);
  ASSERT_EQ(m.stat, 0);
  // Block 2 was just reused, which left the head at the end of the file, 5. It would differ if
  // shortening from 100 to 50 bytes had freed anything.
  EXPECT_EQ(HeadOf(h), 5u);
  EXPECT_EQ(Memo(UPDATE_MEMO_XB, h, no, nullptr, 51).stat, MLX_MEMO_SHORTEN_GROWS);
  EXPECT_EQ(Get(h, no), data.substr(0, 50));
}

TEST_F(MemoStoreTest, ArgumentsAreChecked) {
  uint32_t h = NewTable();
  uint32_t no = Add(h, "memo");
  uint32_t freed = Add(h, "freed");
  ASSERT_EQ(Memo(DELETE_MEMO_XB, h, freed).stat, 0);
  char buffer[16] = "data";
  // The cases share one table with a live memo in block 1 and a free run in block 2. Block 99 lies
  // past the end of this small file. Block 0x00800000 times 512 is 4294967296, which no longer
  // fits in 32 bits and would wrap to 0, the file header, so it gets a code of its own.
  struct Case {
    const char *what;
    uint32_t func;
    uint32_t memo_no;
    void *data;
    uint32_t bytes;
    int32_t stat;
  } cases[] = {
      {"size of memo 0", GET_MEMO_SIZE_XB, 0, nullptr, 0, MLX_MEMO_NUMBER_ZERO},
      {"get memo 0", GET_MEMO_XB, 0, buffer, 4, MLX_MEMO_NUMBER_ZERO},
      {"update memo 0", UPDATE_MEMO_XB, 0, buffer, 4, MLX_MEMO_NUMBER_ZERO},
      {"delete memo 0", DELETE_MEMO_XB, 0, nullptr, 0, MLX_BLOCK_NUMBER_ZERO},
      {"add 0 bytes", ADD_MEMO_XB, 0, buffer, 0, MLX_MEMO_BYTES_ZERO},
      {"update 0 bytes", UPDATE_MEMO_XB, no, buffer, 0, MLX_MEMO_BYTES_ZERO},
      {"add without data", ADD_MEMO_XB, 0, nullptr, 4, MLX_NULL_MEMO_BUFFER},
      {"get without buffer", GET_MEMO_XB, no, nullptr, 4, MLX_NULL_MEMO_BUFFER},
      {"get a free run", GET_MEMO_XB, freed, buffer, 4, MLX_NOT_A_MEMO_BLOCK},
      {"update a free run", UPDATE_MEMO_XB, freed, buffer, 4, MLX_NOT_A_MEMO_BLOCK},
      {"delete a free run", DELETE_MEMO_XB, freed, nullptr, 0, MLX_NOT_A_MEMO_BLOCK},
      {"size beyond the file", GET_MEMO_SIZE_XB, 99, nullptr, 0, MLX_OS_HANDLE_EOF},
      {"get beyond the file", GET_MEMO_XB, 99, buffer, 4, MLX_OS_HANDLE_EOF},
      {"delete beyond the file", DELETE_MEMO_XB, 99, nullptr, 0, MLX_OS_HANDLE_EOF},
      {"position beyond 2 GB", GET_MEMO_XB, 0x00800000, buffer, 4, MLX_OFFSET_OVERFLOW},
  };
  for (const Case &c : cases) {
    MDP m = Memo(c.func, h, c.memo_no, c.data, c.bytes);
    EXPECT_EQ(m.stat, c.stat) << c.what;
  }
  // A free block still reports its length, less the header.
  MDP size = Memo(GET_MEMO_SIZE_XB, h, freed);
  EXPECT_EQ(size.stat, MLX_NOT_A_MEMO_BLOCK);
  // Deleting left the length word at 13, the 5 bytes of "freed" plus the header, so the size is
  // still filled in although the call reports an error.
  EXPECT_EQ(size.memoBytes, 5u);
  EXPECT_EQ(Get(h, no), "memo");
}

// memoLastRecord / memoLastSize follow the block headers the memo functions
// read, and the header AddMemo writes for a new memo; a length changed in
// place is not a header read, so the one read before it stays.
TEST_F(MemoStoreTest, StatDataReportsTheLastBlockHeaderSeen) {
  uint32_t h = NewTable();
  // Serves as source and as the buffer of the GetMemo step. That step reads back '#' bytes that
  // came from here, so the later steps still write the same contents.
  std::string piece(1500, '#');
  uint32_t a = 0;
  uint32_t moved = 0;
  // The calls are kept as functions so that each one runs in the loop, directly before its
  // StatData. Every step builds on the file the earlier ones left, so they can't be reordered.
  // `stat` comes last with a default of 0, and only a step that expects an error names it.
  struct Step {
    const char *what;
    std::function<int32_t()> run;
    uint32_t last_record;
    uint32_t last_size;
    int32_t stat = 0;
  } steps[] = {
      {"add at the end of a new file", [&] { return Memo(ADD_MEMO_XB, h, 0, piece.data(), 30).stat; }, 1, 38},
      {"add a 3-block memo", [&] { return Memo(ADD_MEMO_XB, h, 0, piece.data(), 1500).stat; }, 2, 1508},
      {"add a neighbour", [&] { return Memo(ADD_MEMO_XB, h, 0, "neighbour", 9).stat; }, 5, 17},
      {"size of memo 1", [&] { return Memo(GET_MEMO_SIZE_XB, h, 1).stat; }, 1, 38},
      {"piece of memo 2", [&] { return Memo(GET_MEMO_XB, h, 2, piece.data(), 10, 700).stat; }, 2, 1508},
      {"rewrite inside memo 1", [&] { return Memo(UPDATE_MEMO_XB, h, 1, "12345", 5, 0).stat; }, 1, 38},
      {"size of the neighbour", [&] { return Memo(GET_MEMO_SIZE_XB, h, 5).stat; }, 5, 17},
      {"grow memo 1 in its block", [&] { return Memo(UPDATE_MEMO_XB, h, 1, piece.data(), 10, 25).stat; }, 1, 38},
      {"shorten memo 2, freeing 3-4", [&] { return Memo(UPDATE_MEMO_XB, h, 2, nullptr, 100).stat; }, 3, 1024},
      {"shorten memo 1 in its block", [&] { return Memo(UPDATE_MEMO_XB, h, 1, nullptr, 20).stat; }, 1, 43},
      {"move memo 1 into 3-4",
       [&] {
         // 608 bytes need two blocks and fit the run freed at 3 exactly. The header reported
         // afterwards is still that of the old block 1, with 20 + 8 bytes, and not that of the new
         // memo at 3.
         MDP m = Memo(UPDATE_MEMO_XB, h, 1, piece.data(), 600, 0);
         moved = m.memoNo;
         return m.stat;
       },
       1, 28},
      {"delete the neighbour", [&] { return Memo(DELETE_MEMO_XB, h, 5).stat; }, 5, 17},
      {"add into the neighbour's run",
       [&] {
         // The list is now 5 -> 1 -> 6, as the neighbour was freed after memo 1's old block, so
         // this memo gets block 5.
         MDP m = Memo(ADD_MEMO_XB, h, 0, piece.data(), 20);
         a = m.memoNo;
         return m.stat;
       },
       5, 28},
      {"size of the freed memo 1", [&] { return Memo(GET_MEMO_SIZE_XB, h, 1).stat; }, 1, 28, MLX_NOT_A_MEMO_BLOCK},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    // Stops at the first wrong result, since the remaining steps would run on a different file
    // than their numbers assume.
    ASSERT_EQ(step.run(), step.stat);
    SDP s = Stat(h);
    EXPECT_EQ(s.memoLastRecord, step.last_record);
    EXPECT_EQ(s.memoLastSize, step.last_size);
  }
  EXPECT_EQ(moved, 3u);
  EXPECT_EQ(a, 5u);
}

// GetMemo checks the memo and the offset before it needs the buffer, so the
// memo's own codes win over a missing buffer.
TEST_F(MemoStoreTest, GetMemoChecksTheMemoBeforeTheBuffer) {
  uint32_t h = NewTable();
  uint32_t no = Add(h, Pattern(30, 1));
  uint32_t freed = Add(h, "freed");
  ASSERT_EQ(Memo(DELETE_MEMO_XB, h, freed).stat, 0);
  struct Case {
    const char *what;
    uint32_t memo_no;
    uint32_t offset;
    int32_t stat;
    uint32_t memo_bytes;  // afterwards, from 7 in
  } cases[] = {
      {"memo 0", 0, 0, MLX_MEMO_NUMBER_ZERO, 7},           {"beyond the file", 99, 0, MLX_OS_HANDLE_EOF, 7},
      {"a free run", freed, 0, MLX_NOT_A_MEMO_BLOCK, 7},   {"offset at the end", no, 30, MLX_MEMO_OFFSET_BEYOND_END, 0},
      {"a sound request", no, 0, MLX_NULL_MEMO_BUFFER, 7},
  };
  for (const Case &c : cases) {
    // The buffer is null in every case, yet only the row with a valid memo and offset gets the
    // code for it.
    MDP m = Memo(GET_MEMO_XB, h, c.memo_no, nullptr, 7, c.offset);
    EXPECT_EQ(m.stat, c.stat) << c.what;
    // The count passed in is left at 7 by the other errors; only an offset at or past the end sets
    // it to 0, the number of bytes available there.
    EXPECT_EQ(m.memoBytes, c.memo_bytes) << c.what;
  }
}

TEST_F(MemoStoreTest, HandlesAreChecked) {
  // Version 0x03 announces no memo file, so CreateTable makes NOTE a character field and the
  // handle is valid but has no memos.
  ASSERT_EQ(CreateTable("plain.dbf", 0x03), 0);
  uint32_t plain = 0;
  ASSERT_EQ(OpenTable("plain.dbf", &plain), 0);
  // A registered control block whose first byte has bit 0 clear, as an index's has.
  alignas(8) static uint8_t index_block[64] = {};
  int32_t slot = 0;
  ASSERT_EQ(marlix::FindFreeSlot(&slot), 0);
  const uint32_t index_handle = 4000;
  // Registers the block under a handle number, so the lookup succeeds and the calls fail on the
  // kind of block, not on an unknown handle.
  marlix::FillSlot(slot, index_handle, index_block);

  char buffer[4] = {'a', 'b', 'c', 'd'};
  for (uint32_t func : {GET_MEMO_SIZE_XB, GET_MEMO_XB, ADD_MEMO_XB, UPDATE_MEMO_XB, DELETE_MEMO_XB}) {
    EXPECT_EQ(Memo(func, plain, 1, buffer, 4).stat, MLX_NO_MEMO_FILE) << func;
    EXPECT_EQ(Memo(func, plain + 50, 1, buffer, 4).stat, MLX_HANDLE_UNKNOWN) << func;
    EXPECT_EQ(Memo(func, 0, 1, buffer, 4).stat, MLX_HANDLE_UNKNOWN) << func;
    EXPECT_EQ(Memo(func, index_handle, 1, buffer, 4).stat, MLX_WRONG_HANDLE_KIND) << func;
  }
  for (uint32_t operation = 1; operation <= 5; ++operation) {
    EXPECT_EQ(Bypass(index_handle, operation), MLX_WRONG_HANDLE_KIND) << operation;
  }
  // Takes the made-up control block out of the slot table again, so that no later lookup treats
  // these 64 zero bytes as an open file.
  marlix::ClearSlot(slot);
  EXPECT_EQ(HandleCall(CLOSE_DATA_XB, plain), 0);
}

// A memo file written by hand: block size, head, and raw blocks.
class DamagedMemoFileTest : public MemoTest {
 protected:
  // The order matters: CreateData makes its own files first, then the memo file is replaced, and
  // only then does the engine open it and see the given header. Tests that call this in a loop
  // close the handle and remove both files before the next round.
  uint32_t OpenWith(const Bytes &memo_file) {
    EXPECT_EQ(CreateTable("bad.dbf"), 0);
    WriteWholeFile("bad.dbt", memo_file);
    uint32_t h = 0;
    EXPECT_EQ(OpenTable("bad.dbf", &h), 0);
    return h;
  }
  // `blocks` includes block 0, so 2 means a header and one block. All else stays zero, which makes
  // each block read as link 0 and length 0 until a test fills it. Block sizes below 24 still get
  // 24 bytes per block, because the size word at offset 20 needs that much room.
  static Bytes Header(uint32_t block_size, uint32_t head, uint32_t blocks) {
    Bytes b(static_cast<size_t>(block_size >= 24 ? block_size : 24) * blocks, 0);
    Put32Le(b, 0, head);
    Put32Le(b, 20, block_size);
    return b;
  }
};

TEST_F(DamagedMemoFileTest, SmallBlockSizeIsRefusedByEveryMemoFunction) {
  // 23 is the largest size refused; 24, the length of the file header, works in the tests above.
  // Opening such a file succeeds, and the error comes from the memo calls.
  for (uint32_t block_size : {0u, 8u, 23u}) {
    uint32_t h = OpenWith(Header(block_size, 1, 4));
    char buffer[4] = {};
    for (uint32_t func : {GET_MEMO_SIZE_XB, GET_MEMO_XB, ADD_MEMO_XB, UPDATE_MEMO_XB, DELETE_MEMO_XB}) {
      EXPECT_EQ(Memo(func, h, 1, buffer, 4).stat, MLX_MEMO_BLOCK_TOO_SMALL) << block_size << "/" << func;
    }
    EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
    std::filesystem::remove("bad.dbf");
    std::filesystem::remove("bad.dbt");
  }
}

TEST_F(DamagedMemoFileTest, DamagedFreeListsAreReportedNotFollowed) {
  struct Case {
    const char *what;
    int32_t stat;
  } cases[] = {{"head on a memo", MLX_FREE_BLOCK_IN_USE},
               {"link 0", MLX_BLOCK_NUMBER_ZERO},
               {"head 0", MLX_BLOCK_NUMBER_ZERO},
               {"short circle", MLX_FREE_BLOCK_IN_USE},
               {"long circle", MLX_FREE_BLOCK_IN_USE}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file;
    std::string name = c.what;
    if (name == "head on a memo") {
      // The head points at block 1, but that block carries the marker of a live memo. Using it as
      // free space would overwrite the memo.
      file = Header(512, 1, 2);
      Put32Le(file, 512, 0x0008FFFF);
      Put32Le(file, 516, 12);
    } else if (name == "link 0") {
      file = Header(512, 1, 2);
      // A length of 12 means one block, too small for the memo added below, so the walk goes on to
      // the link, which is still 0. Block 0 is the file header and can't be a free run.
      Put32Le(file, 516, 12);
    } else if (name == "head 0") {
      file = Header(512, 0, 2);
    } else if (name == "short circle") {
      file = Header(512, 1, 3);
      // Blocks 1 and 2 link to each other, so the walk never reaches the end of the file.
      Put32Le(file, 512, 2);
      Put32Le(file, 1024, 1);
    } else {
      const uint32_t runs = 1500;  // longer than any walk before the check
      file = Header(64, 1, runs + 1);
      for (uint32_t i = 1; i <= runs; ++i) {
        // Each run links to the next one and the last back to block 1, which closes the circle
        // after 1500 runs.
        Put32Le(file, i * 64, i == runs ? 1 : i + 1);
        Put32Le(file, i * 64 + 4, 8);
      }
    }
    uint32_t h = OpenWith(file);
    // 608 bytes need two blocks of 512 or ten of 64, more than any run here offers. A memo that
    // fitted the first run would be stored without its link being followed.
    std::string data = Pattern(600, 1);
    EXPECT_EQ(Memo(ADD_MEMO_XB, h, 0, data.data(), 600).stat, c.stat);
    EXPECT_EQ(ReadWholeFile("bad.dbt"), file);  // nothing written
    EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
    std::filesystem::remove("bad.dbf");
    std::filesystem::remove("bad.dbt");
  }
}

// GetMemoSize reports the length word less 8 whatever the block holds,
// also alongside 8704, and in 32 bits when the word is below 8.
TEST_F(DamagedMemoFileTest, GetMemoSizeReportsTheLengthWordLessEight) {
  struct Case {
    const char *what;
    uint32_t first_word;
    uint32_t length;
    int32_t stat;
    uint32_t memo_bytes;
  } cases[] = {
      {"a memo", 0x0008FFFF, 38, 0, 30},
      {"a deleted memo", 5, 13, MLX_NOT_A_MEMO_BLOCK, 5},
      {"a free run of length 0", 5, 0, MLX_NOT_A_MEMO_BLOCK, 0xFFFFFFF8},
      {"a memo marker with length 4", 0x0008FFFF, 4, MLX_NOT_A_MEMO_BLOCK, 0xFFFFFFFC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Five blocks with the head at 5 make an empty free list, so only the two words of block 1
    // differ between the cases.
    Bytes file = Header(512, 5, 5);
    Put32Le(file, 512, c.first_word);
    Put32Le(file, 516, c.length);
    uint32_t h = OpenWith(file);
    MDP m = Memo(GET_MEMO_SIZE_XB, h, 1);
    EXPECT_EQ(m.stat, c.stat);
    // Below 8 the subtraction wraps: 0 - 8 gives 0xFFFFFFF8. A caller must look at stat before
    // using memoBytes as a buffer size.
    EXPECT_EQ(m.memoBytes, c.memo_bytes);
    EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
    std::filesystem::remove("bad.dbf");
    std::filesystem::remove("bad.dbt");
  }
}

TEST_F(DamagedMemoFileTest, ImplausibleBlockHeadersAreRefused) {
  Bytes file = Header(512, 3, 3);
  Put32Le(file, 512, 0x0008FFFF);
  Put32Le(file, 516, 4);  // a length below the header's own 8 bytes
  Put32Le(file, 1024, 0x0008FFFF);
  Put32Le(file, 1028, 1000000);  // far longer than the file
  uint32_t h = OpenWith(file);
  char buffer[64] = {};
  EXPECT_EQ(Memo(GET_MEMO_XB, h, 1, buffer, 64).stat, MLX_NOT_A_MEMO_BLOCK);
  EXPECT_EQ(Memo(GET_MEMO_SIZE_XB, h, 1).stat, MLX_NOT_A_MEMO_BLOCK);
  EXPECT_EQ(Memo(UPDATE_MEMO_XB, h, 1, buffer, 4).stat, MLX_NOT_A_MEMO_BLOCK);
  // The long one delivers what the file holds, never more than asked.
  MDP m = Memo(GET_MEMO_XB, h, 2, buffer, 64, 600);
  EXPECT_EQ(m.stat, 0);
  EXPECT_EQ(m.memoBytes, 0u);
  // From offset 400 the data starts at byte 1432, which leaves 104 bytes in the file, enough for
  // all 64 asked for.
  m = Memo(GET_MEMO_XB, h, 2, buffer, 64, 400);
  EXPECT_EQ(m.stat, 0);
  EXPECT_EQ(m.memoBytes, 64u);
  EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
}

}  // namespace
}  // namespace memo_test
