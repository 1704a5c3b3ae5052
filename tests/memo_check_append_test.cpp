// The checker of the dBASE III and FoxPro memo files on bytes built here:
// the end marks other writers leave (one 0x1A and zeros, one 0x1A as the
// file's last byte, no padding after the last memo), an end mark that falls
// on the edge of the pieces the checker reads in, the known FoxPro types,
// and one pass over the file however many memos lack their end mark.  The
// damage a user meets (and the lines the tool prints for it) is in
// tool_memo_check_test.cpp.
#include "engine/check/memo_check_append.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/util/byte_order.h"

namespace marlix::check {
namespace {

using Bytes = std::vector<uint8_t>;

struct Outcome {
  bool is_memo_file = false;
  std::string why;
  std::string findings;
  MemoFacts facts;
  uint64_t bytes_read = 0;
};

Outcome Check(const Bytes &file, MemoLayout layout, const std::vector<uint32_t> &memos) {
  Outcome out;
  std::vector<MemoRef> refs;
  for (size_t i = 0; i < memos.size(); ++i) refs.push_back(MemoRef{static_cast<uint32_t>(i + 1), 2, memos[i]});
  ByteSource read = [&file, &out](uint64_t offset, void *buffer, size_t length) -> int64_t {
    if (offset >= file.size()) return 0;
    const size_t n = std::min<uint64_t>(length, file.size() - offset);
    std::memcpy(buffer, file.data() + offset, n);
    out.bytes_read += n;
    return static_cast<int64_t>(n);
  };
  CheckReport report;
  out.is_memo_file = CheckAppendMemoBytes(read, file.size(), layout, refs, &out.facts, &report, &out.why);
  out.findings = report.Text();
  return out;
}

// A dBASE III file: the header with next block `next`, then `body` from block 1.
Bytes Dbase3(uint32_t next, const std::string &body) {
  Bytes file(512, 0);
  Put32Le(file.data(), next);
  file[16] = 0x03;
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

std::string Padded(std::string text, size_t blocks) {
  text.resize(blocks * 512, '\0');
  return text;
}

TEST(MemoCheckAppendTest, Dbase3EndMarksOfOtherWriters) {
  struct Case {
    const char *name;
    Bytes file;
    std::vector<uint32_t> memos;
    uint32_t blocks_of_first;  // as the checker counts them
  } cases[] = {
      {"0x1A 0x1A", Dbase3(3, Padded("abc\x1A\x1A", 1) + Padded("def\x1A\x1A", 1)), {1, 2}, 1},
      {"one 0x1A, then zeros", Dbase3(3, Padded(std::string("abc\x1A", 4), 1) + Padded("def\x1A\x1A", 1)), {1, 2}, 1},
      {"one 0x1A as the last byte, unpadded", Dbase3(2, "abc\x1A"), {1}, 1},
      {"510 bytes and the mark fill one block", Dbase3(2, std::string(510, 't') + "\x1A\x1A"), {1}, 1},
      {"511 bytes: the mark straddles two blocks", Dbase3(3, std::string(511, 't') + "\x1A\x1A"), {1}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = Check(c.file, MemoLayout::kDbase3, c.memos);
    ASSERT_TRUE(out.is_memo_file) << out.why;
    EXPECT_EQ(out.findings, "");
    ASSERT_EQ(out.facts.live.size(), c.memos.size());
    EXPECT_EQ(out.facts.live[0].second, c.blocks_of_first);
  }
}

TEST(MemoCheckAppendTest, AnEndMarkOnTheEdgeOfAReadPieceIsFound) {
  // The scan reads pieces of 64 KiB and one byte from the memo's start, the
  // last byte read again with the next piece: put the first 0x1A of the
  // mark on that byte, and a lone 0x1A there in a second file whose mark
  // comes later.  (Missing the first 0x1A, the scan would read on into
  // the next memo.)
  const size_t text = 65536;
  std::string body(text, 'x');
  body += "\x1A\x1Aq";  // a byte that does not end a memo behind the mark
  const uint32_t blocks = static_cast<uint32_t>((text + 2 + 511) / 512);
  std::string second = Padded(body, blocks) + Padded("next\x1A\x1A", 1);
  Outcome out = Check(Dbase3(blocks + 2, second), MemoLayout::kDbase3, {1, blocks + 1});
  ASSERT_TRUE(out.is_memo_file) << out.why;
  EXPECT_EQ(out.findings, "");
  ASSERT_EQ(out.facts.live.size(), 2u);
  EXPECT_EQ(out.facts.live[0].second, blocks);

  std::string lone(text, 'x');
  lone += "\x1Ay";  // not a mark: 0x1A followed by a letter
  lone += std::string(600, 'z') + "\x1A\x1A";
  const uint32_t lone_blocks = static_cast<uint32_t>((lone.size() + 511) / 512);
  out = Check(Dbase3(lone_blocks + 1, Padded(lone, lone_blocks)), MemoLayout::kDbase3, {1});
  ASSERT_TRUE(out.is_memo_file) << out.why;
  EXPECT_EQ(out.findings, "");
  EXPECT_EQ(out.facts.live[0].second, lone_blocks);
}

TEST(MemoCheckAppendTest, MemosWithoutEndMarksAreFoundInOnePass) {
  // 400 memos, none with an end mark: reading on to the end of the file for
  // each would read the file 400 times.
  const uint32_t memos = 400;
  Bytes file = Dbase3(memos + 1, std::string(memos * 512, 'x'));
  std::vector<uint32_t> numbers;
  for (uint32_t n = memos; n >= 1; --n) numbers.push_back(n);  // records name them back to front
  Outcome out = Check(file, MemoLayout::kDbase3, numbers);
  ASSERT_TRUE(out.is_memo_file);
  EXPECT_EQ(out.facts.live.size(), 0u);
  EXPECT_NE(out.findings.find("record 1 field 2: memo 400 has no end mark"), std::string::npos);
  EXPECT_NE(out.findings.find("record 400 field 2: memo 1 has no end mark"), std::string::npos);
  EXPECT_LT(out.bytes_read, 2 * file.size());
}

// A FoxPro file of 64-byte blocks: memos at 8 (type `type`, 10 bytes) and 9.
Bytes Fox(uint32_t type) {
  Bytes file(512 + 2 * 64, 0);
  Put32Be(file.data(), 10);
  file[7] = 64;
  Put32Be(file.data() + 512, type);
  Put32Be(file.data() + 516, 10);
  Put32Be(file.data() + 576, 1);
  Put32Be(file.data() + 580, 56);
  return file;
}

TEST(MemoCheckAppendTest, FoxProTypesAndBlockSizes) {
  for (uint32_t type : {0u, 1u, 2u}) {
    Outcome out = Check(Fox(type), MemoLayout::kFoxPro, {8, 9});
    ASSERT_TRUE(out.is_memo_file) << out.why;
    EXPECT_EQ(out.findings, "") << type;
  }
  Outcome out = Check(Fox(3), MemoLayout::kFoxPro, {8, 9});
  EXPECT_EQ(out.findings, "record 1 field 2: memo 8 has type 3 (0 picture, 1 text and 2 object are known)");
  // A memo filling its blocks to the last byte of the file is sound; one
  // byte more is not.
  Bytes file = Fox(1);
  Put32Be(file.data() + 580, 57);
  EXPECT_EQ(Check(file, MemoLayout::kFoxPro, {9}).findings,
            "record 1 field 2: memo 9 claims 57 bytes, the memo file holds 56 behind its block header");
  // A block size of 1024: the header lies in block 0, memos start at 1.
  Bytes big(2048, 0);
  Put32Be(big.data(), 2);
  Put16Be(big.data() + 6, 1024);
  Put32Be(big.data() + 1024, 1);
  Put32Be(big.data() + 1028, 1000);
  out = Check(big, MemoLayout::kFoxPro, {1});
  ASSERT_TRUE(out.is_memo_file) << out.why;
  EXPECT_EQ(out.findings, "");
  EXPECT_EQ(out.facts.first_memo, 1u);
  EXPECT_EQ(out.facts.end_block, 2u);
  big[6] = 0;
  big[7] = 23;
  EXPECT_EQ(Check(big, MemoLayout::kFoxPro, {1}).why, "not a memo file (block size 23)");
}

}  // namespace
}  // namespace marlix::check
