// Memo files of the dBASE III and FoxPro layouts against independent tools:
// the dbf module (python3-dbf) and Perl's XBase module write dBASE III
// tables the engine reads byte for byte, and read back the dBASE III memos
// the engine writes; the engine reads FoxPro tables with memos from the dbf
// module (0xF5 and 0x30 with their 263-byte header block), and the dbf
// module reads the FoxPro memos the engine writes.  Memo contents travel as
// one line of hexadecimal digits per record.
#include <cstdio>

#include "memo_fixture.h"
#include "memo_oracle_exchange.h"

namespace memo_test {
namespace {

// Text with every byte from 0x20 to 0xFF, none at the end a tool might trim.
std::string HighText(size_t size) {
  std::string s(size, 'x');
  for (size_t i = 0; i + 1 < size; ++i) s[i] = static_cast<char>(0x20 + i * 7 % 0xE0);
  return s;
}

const std::vector<std::string> &Contents() {
  static const std::vector<std::string> contents = {"short",          Pattern(510, 1), Pattern(511, 2),
                                                    Pattern(3000, 3), HighText(700),   "x"};
  return contents;
}

class ForeignOracleTest : public MemoTest {
 protected:
  void SetUp() override {
    MemoTest::SetUp();
    xbase_ = ToolWorks("perl -MXBase -e 1");
    dbf_ = ToolWorks("/usr/bin/python3 -c 'import dbf'");
  }

  static int Tool(const std::string &command) { return std::system(command.c_str()); }
  static int Dbf(const std::string &args) { return Tool("/usr/bin/python3 " + kOracleDir + "memo_dbf.py " + args); }
  static int Perl(const std::string &args) { return Tool("perl " + kOracleDir + "memo_xbase.pl " + args); }

  // The memo number in the memo field of record rec_no: ten digits, or a
  // 4-byte little-endian number when the field is 4 bytes long.
  static uint32_t MemoNumberOf(uint32_t handle, int32_t rec_no) {
    SDP sdp = Stat(handle);
    std::string record(sdp.recordLength, '\0');
    AP a{};
    a.func = GET_RECORD_XB;
    a.handle = handle;
    a.recNo = rec_no;
    a.recData = record.data();
    EXPECT_EQ(MARLIX(&a), 0);
    std::string field = record.substr(7);
    if (field.size() == 4) return Get32Le(Bytes(field.begin(), field.end()), 0);
    size_t digit = field.find_first_not_of(' ');
    return digit == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(field.substr(digit)));
  }

  // Opens `table` and checks that every record's memo reads as contents[i].
  void ExpectEngineReads(const std::string &table, size_t fields, const std::vector<std::string> &contents) {
    uint32_t h = 0;
    ASSERT_EQ(OpenTable(table.c_str(), &h), 0);
    SDP sdp = Stat(h);
    EXPECT_EQ(sdp.fields, fields);
    ASSERT_EQ(sdp.records, contents.size());
    for (size_t i = 0; i < contents.size(); ++i) {
      uint32_t no = MemoNumberOf(h, static_cast<int32_t>(i + 1));
      ASSERT_NE(no, 0u) << "record " << i;
      EXPECT_TRUE(Get(h, no) == contents[i]) << "record " << i;
    }
    ASSERT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
  }

  // Stores the contents through the engine into a new table of `file_id`,
  // with an in-place update and a memo that moves on the way.
  void StoreThroughEngine(const char *table, uint32_t file_id, std::vector<std::string> *contents) {
    ASSERT_EQ(CreateTable(table, file_id), 0);
    uint32_t h = 0;
    ASSERT_EQ(OpenTable(table, &h), 0);
    *contents = Contents();
    std::vector<uint32_t> numbers;
    for (const std::string &c : *contents) numbers.push_back(Add(h, c));
    ASSERT_EQ(Memo(UPDATE_MEMO_XB, h, numbers[0], "ER", 2, 4).stat, 0);  // in place
    (*contents)[0] = "shorER";
    std::string tail = Pattern(600, 7);
    MDP moved = Memo(UPDATE_MEMO_XB, h, numbers[1], tail.data(), 600, 510);
    ASSERT_EQ(moved.stat, 0);
    numbers[1] = moved.memoNo;
    (*contents)[1] += tail;
    for (size_t i = 0; i < numbers.size(); ++i) {
      char record[18];
      std::snprintf(record, sizeof(record), " %06u%010u", static_cast<unsigned>(i + 1), numbers[i]);
      AP a{};
      a.func = ADD_RECORD_XB;
      a.handle = h;
      a.recData = record;
      ASSERT_EQ(MARLIX(&a), 0);
    }
    ASSERT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
  }

  void ExpectLines(const std::string &path, const std::vector<std::string> &contents) {
    std::vector<std::string> read = ReadLines(path);
    ASSERT_EQ(read.size(), contents.size());
    for (size_t i = 0; i < contents.size(); ++i) {
      EXPECT_TRUE(read[i] == contents[i])
          << "record " << i << ": " << read[i].size() << " bytes read, " << contents[i].size() << " stored";
    }
  }

  bool xbase_ = false;
  bool dbf_ = false;
};

TEST_F(ForeignOracleTest, TheEngineReadsDbase3MemosOfBothTools) {
  WriteLines("in.txt", Contents());
  if (dbf_) {
    ASSERT_EQ(Dbf("write db3 py.dbf in.txt"), 0);
    ExpectEngineReads("py.dbf", 2, Contents());
  }
  if (xbase_) {
    ASSERT_EQ(Perl("write3 pl.dbf in.txt"), 0);
    ExpectEngineReads("pl.dbf", 2, Contents());
  }
  if (!dbf_ && !xbase_) GTEST_SKIP() << "neither python3-dbf nor Perl's XBase is installed";
}

TEST_F(ForeignOracleTest, BothToolsReadTheDbase3MemosTheEngineWrites) {
  std::vector<std::string> contents;
  StoreThroughEngine("eng.dbf", 0x83, &contents);
  if (dbf_) {
    ASSERT_EQ(Dbf("read eng.dbf py.txt"), 0);
    ExpectLines("py.txt", contents);
  }
  if (xbase_) {
    ASSERT_EQ(Perl("read eng.dbf pl.txt"), 0);
    // XBase looks for the end mark inside one block at a time: when its two
    // bytes straddle a block boundary (a text of 511 bytes modulo 512, as
    // the dbf module writes it too) XBase reads on into the next memo.
    std::vector<std::string> read = ReadLines("pl.txt");
    ASSERT_EQ(read.size(), contents.size());
    for (size_t i = 0; i < contents.size(); ++i) {
      if (contents[i].size() % 512 == 511) continue;
      EXPECT_TRUE(read[i] == contents[i]) << "record " << i;
    }
  }
  if (!dbf_ && !xbase_) GTEST_SKIP() << "neither python3-dbf nor Perl's XBase is installed";
}

TEST_F(ForeignOracleTest, TheEngineReadsFoxProMemos) {
  if (!dbf_) GTEST_SKIP() << "python3-dbf is not installed";
  WriteLines("in.txt", Contents());
  for (const char *kind : {"fp", "vfp"}) {
    SCOPED_TRACE(kind);
    std::string table = std::string(kind) + ".dbf";
    ASSERT_EQ(Dbf(std::string("write ") + kind + " " + table + " in.txt"), 0);
    ExpectEngineReads(table, 2, Contents());
  }
}

TEST_F(ForeignOracleTest, TheDbfModuleReadsTheFoxProMemosTheEngineWrites) {
  if (!dbf_) GTEST_SKIP() << "python3-dbf is not installed";
  std::vector<std::string> contents;
  StoreThroughEngine("eng.dbf", 0xF5, &contents);
  ASSERT_EQ(Dbf("read eng.dbf py.txt"), 0);
  ExpectLines("py.txt", contents);
}

}  // namespace
}  // namespace memo_test
