// Memo files against independent readers and writers: Perl's XBase module
// (dBASE IV tables with memo files) reads back the memos the engine stored,
// the engine reads the memos XBase stored, and dbfread reads the engine's
// 512-byte-block memos too.  The tools exchange memo contents as one line of
// hexadecimal digits per record.
#include <cstdio>

#include "memo_fixture.h"
#include "memo_oracle_exchange.h"

namespace memo_test {
namespace {

// Every byte value, the end-of-file byte among them.
std::string Binary(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 % 256);
  return s;
}

class MemoOracleTest : public MemoTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    MemoTest::SetUp();
    xbase_ = ToolWorks("perl -MXBase -e 1");
    dbfread_ = ToolWorks("/usr/bin/python3 -c 'import dbfread'");
  }

  static int Perl(const std::string &mode, const std::string &table, const std::string &file) {
    return std::system(("perl " + kOracleDir + "memo_xbase.pl " + mode + " " + table + " " + file).c_str());
  }
  static int DbfRead(const std::string &table, const std::string &file) {
    return std::system(("/usr/bin/python3 " + kOracleDir + "memo_dbfread.py " + table + " " + file).c_str());
  }

  // Appends a record whose memo field holds memo_no as ten digits.
  static void AddRecord(uint32_t handle, uint32_t id, uint32_t memo_no) {
    char record[18];
    std::snprintf(record, sizeof(record), " %06u%010u", id, memo_no);
    AP a{};
    a.func = ADD_RECORD_XB;
    a.handle = handle;
    a.recData = record;
    ASSERT_EQ(MARLIX(&a), 0);
  }

  // The memo number in record rec_no's memo field (0 when blank).
  static uint32_t MemoNumberOf(uint32_t handle, int32_t rec_no) {
    char record[18] = {};
    AP a{};
    a.func = GET_RECORD_XB;
    a.handle = handle;
    a.recNo = rec_no;
    a.recData = record;
    EXPECT_EQ(MARLIX(&a), 0);
    std::string field(record + 7, 10);
    size_t digit = field.find_first_not_of(' ');
    return digit == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(field.substr(digit)));
  }

  bool xbase_ = false;
  bool dbfread_ = false;
};

// Memos stored through the engine with reuse, splits, moves and shortening
// along the way; the result is what each record's memo must read as.
std::vector<std::string> StoreThroughEngine(uint32_t h, std::vector<uint32_t> *numbers) {
  std::vector<std::string> contents;
  auto add = [&](const std::string &data) {
    uint32_t no = MemoTest::Memo(ADD_MEMO_XB, h, 0, data.data(), static_cast<uint32_t>(data.size())).memoNo;
    numbers->push_back(no);
    contents.push_back(data);
  };
  for (size_t size : {1, 30, 504, 505, 1500, 5000, 20000}) add(Pattern(size, static_cast<uint32_t>(size)));
  add(Binary(3000));
  // Churn: delete two, shorten one, move one, grow one in place, reuse space.
  EXPECT_EQ(MemoTest::Memo(DELETE_MEMO_XB, h, (*numbers)[4]).stat, 0);
  EXPECT_EQ(MemoTest::Memo(DELETE_MEMO_XB, h, (*numbers)[1]).stat, 0);
  EXPECT_EQ(MemoTest::Memo(UPDATE_MEMO_XB, h, (*numbers)[5], nullptr, 700).stat, 0);
  contents[5].resize(700);
  std::string tail = Pattern(4000, 9);
  MDP moved = MemoTest::Memo(UPDATE_MEMO_XB, h, (*numbers)[2], tail.data(), 4000, 504);
  EXPECT_EQ(moved.stat, 0);
  (*numbers)[2] = moved.memoNo;
  contents[2] += tail;
  EXPECT_EQ(MemoTest::Memo(UPDATE_MEMO_XB, h, (*numbers)[0], "xyz", 3, 1).stat, 0);
  contents[0] = contents[0] + "xyz";
  (*numbers)[1] = MemoTest::Memo(ADD_MEMO_XB, h, 0, "reused", 6).memoNo;
  contents[1] = "reused";
  (*numbers)[4] = MemoTest::Memo(ADD_MEMO_XB, h, 0, contents[4].data(), 1500).memoNo;
  return contents;
}

TEST_P(MemoOracleTest, ToolsReadTheMemosTheEngineStored) {
  if (!xbase_) GTEST_SKIP() << "Perl's XBase module is not installed";
  const uint32_t block_size = GetParam();
  uint32_t h = NewTable("eng.dbf", block_size);
  std::vector<uint32_t> numbers;
  std::vector<std::string> contents = StoreThroughEngine(h, &numbers);
  for (size_t i = 0; i < numbers.size(); ++i) AddRecord(h, static_cast<uint32_t>(i), numbers[i]);
  ASSERT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);

  ASSERT_EQ(Perl("read", "eng.dbf", "xbase.txt"), 0);
  std::vector<std::string> read = ReadLines("xbase.txt");
  ASSERT_EQ(read.size(), contents.size());
  for (size_t i = 0; i < contents.size(); ++i) {
    EXPECT_TRUE(read[i] == contents[i]) << "record " << i << ": " << read[i].size() << " bytes read, "
                                        << contents[i].size() << " stored";
  }

  if (block_size != 512 || !dbfread_) return;
  ASSERT_EQ(DbfRead("eng.dbf", "dbfread.txt"), 0);
  read = ReadLines("dbfread.txt");
  ASSERT_EQ(read.size(), contents.size());
  for (size_t i = 0; i < contents.size(); ++i) {
    // dbfread reads memos as text (it stops at a 0x1F or 0x1A), and it
    // takes the length word as the data length, so it hands out up to 8
    // bytes more than the memo holds.
    if (contents[i].find_first_of("\x1A\x1F", 0, 2) != std::string::npos) continue;
    EXPECT_TRUE(read[i].compare(0, contents[i].size(), contents[i]) == 0)
        << "record " << i << ": " << read[i].size() << " bytes read, " << contents[i].size() << " stored";
    EXPECT_LE(read[i].size(), contents[i].size() + 8) << "record " << i;
  }
}

TEST_P(MemoOracleTest, TheEngineReadsAndExtendsWhatXBaseStored) {
  if (!xbase_) GTEST_SKIP() << "Perl's XBase module is not installed";
  // XBase creates its memo files with 512-byte blocks; with a parameter of
  // 1024 the engine creates the table and XBase appends to it instead.
  const uint32_t block_size = GetParam();
  std::vector<std::string> contents = {"short", Pattern(504, 1), Pattern(505, 2), Pattern(3000, 3), Binary(1100)};
  uint32_t h = 0;
  size_t engine_records = 0;
  if (block_size == 512) {
    WriteLines("in.txt", contents);
    ASSERT_EQ(Perl("write", "xb.dbf", "in.txt"), 0);
  } else {
    h = NewTable("xb.dbf", block_size);
    std::vector<uint32_t> numbers;
    std::vector<std::string> mine = StoreThroughEngine(h, &numbers);
    for (size_t i = 0; i < numbers.size(); ++i) AddRecord(h, static_cast<uint32_t>(i), numbers[i]);
    ASSERT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
    WriteLines("in.txt", contents);
    ASSERT_EQ(Perl("append", "xb.dbf", "in.txt"), 0);
    engine_records = mine.size();
    contents.insert(contents.begin(), mine.begin(), mine.end());
  }

  ASSERT_EQ(OpenTable("xb.dbf", &h), 0);
  ASSERT_EQ(Stat(h).memoBlockSize, block_size);
  for (size_t i = 0; i < contents.size(); ++i) {
    uint32_t no = MemoNumberOf(h, static_cast<int32_t>(i + 1));
    ASSERT_NE(no, 0u) << "record " << i;
    EXPECT_TRUE(Get(h, no) == contents[i]) << "record " << i << (i < engine_records ? " (engine)" : " (XBase)");
  }

  // The engine adds to the file XBase wrote; XBase reads it all back.
  std::string extra = Pattern(2000, 4);
  uint32_t no = Add(h, extra);
  AddRecord(h, 99, no);
  contents.push_back(extra);
  ASSERT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
  ASSERT_EQ(Perl("read", "xb.dbf", "out.txt"), 0);
  std::vector<std::string> read = ReadLines("out.txt");
  ASSERT_EQ(read.size(), contents.size());
  for (size_t i = 0; i < contents.size(); ++i) {
    EXPECT_TRUE(read[i] == contents[i]) << "record " << i << ": " << read[i].size() << " bytes read, "
                                        << contents[i].size() << " stored";
  }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, MemoOracleTest, ::testing::Values(512u, 1024u));

}  // namespace
}  // namespace memo_test
