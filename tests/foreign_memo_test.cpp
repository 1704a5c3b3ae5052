// Memo files without a free list: the dBASE III layout (.dbt of a 0x83 data
// file) and the FoxPro layout (.fpt of 0xF5 and 0x30 files), byte for byte;
// the choice of layout by version byte; CreateData's refusal of memo fields
// without a memo file; damaged memo files of both layouts.
#include "memo_fixture.h"
#include "support/fault_loop.h"
#include "support/fault_services.h"

namespace memo_test {
namespace {

class ForeignMemoTest : public MemoTest {
 protected:
  // Creates and opens a table of `file_id` (its memo file comes with it).
  uint32_t NewForeign(const char *name, uint32_t file_id) {
    EXPECT_EQ(CreateTable(name, file_id), 0);
    uint32_t h = 0;
    EXPECT_EQ(OpenTable(name, &h), 0);
    return h;
  }
};

TEST_F(ForeignMemoTest, NewMemoFilesOfEachLayout) {
  uint32_t h3 = NewForeign("d3.dbf", 0x83);
  EXPECT_EQ(Stat(h3).memoBlockSize, 512u);
  uint32_t hf = NewForeign("fp.dbf", 0xF5);
  EXPECT_EQ(Stat(hf).memoBlockSize, 64u);
  uint32_t hv = NewForeign("vf.dbf", 0x30);
  EXPECT_NE(Stat(hv).memoHandle, 0u);

  Bytes d3 = ReadWholeFile("d3.dbt");
  Bytes expected(512, 0);
  expected[0] = 1;
  expected[16] = 3;
  EXPECT_EQ(d3, expected);
  Bytes fp = ReadWholeFile("fp.fpt");
  expected.assign(512, 0);
  expected[3] = 8;   // next free block 8, big-endian
  expected[7] = 64;  // block size 64, big-endian
  EXPECT_EQ(fp, expected);
  EXPECT_EQ(ReadWholeFile("vf.fpt"), expected);
  EXPECT_FALSE(std::filesystem::exists("d3.fpt"));
}

TEST_F(ForeignMemoTest, Dbase3MemosAreTextEndedByTwoEndBytes) {
  uint32_t h = NewForeign("d3.dbf", 0x83);
  EXPECT_EQ(Add(h, "hello"), 1u);
  std::string long_text = Pattern(1022, 1);  // 1022 + 2 = exactly two blocks
  EXPECT_EQ(Add(h, long_text), 2u);
  EXPECT_EQ(Add(h, "x"), 4u);

  Bytes file = ReadWholeFile("d3.dbt");
  ASSERT_EQ(file.size(), 5u * 512);
  EXPECT_EQ(Get32Le(file, 0), 5u);  // the next free block is written at once
  EXPECT_EQ(std::string(file.begin() + 512, file.begin() + 519), std::string("hello\x1A\x1A"));
  EXPECT_EQ(file[519], 0);
  EXPECT_EQ(file[1024 + 1022], 0x1A);
  EXPECT_EQ(file[1024 + 1023], 0x1A);

  EXPECT_EQ(Get(h, 1), "hello");
  EXPECT_EQ(Get(h, 2), long_text);
  EXPECT_EQ(Stat(h).memoLastRecord, 2u);
  EXPECT_EQ(Stat(h).memoLastSize, 1022u + 8);  // the size as the free-list layout reports it
  char piece[8] = {};
  MDP part = Memo(GET_MEMO_XB, h, 2, piece, 8, 1018);
  EXPECT_EQ(part.stat, 0);
  EXPECT_EQ(part.memoBytes, 4u);
  EXPECT_EQ(std::string(piece, 4), long_text.substr(1018));
  EXPECT_EQ(Memo(GET_MEMO_XB, h, 1, piece, 8, 5).stat, MLX_MEMO_OFFSET_BEYOND_END);
}

TEST_F(ForeignMemoTest, Dbase3UpdatesInPlaceWhileTheTextFitsAndAppendsOtherwise) {
  uint32_t h = NewForeign("d3.dbf", 0x83);
  uint32_t a = Add(h, "first memo");
  uint32_t b = Add(h, "second");

  MDP in_place = Memo(UPDATE_MEMO_XB, h, a, "MEMO, longer now", 16, 6);
  EXPECT_EQ(in_place.stat, 0);
  EXPECT_EQ(in_place.memoNo, a);
  EXPECT_EQ(Get(h, a), "first MEMO, longer now");
  // 510 bytes still fit the one block; 511 do not.
  std::string fits = Pattern(510, 2);
  EXPECT_EQ(Memo(UPDATE_MEMO_XB, h, a, fits.data(), 510).memoNo, a);
  EXPECT_EQ(Get(h, a), fits);
  Bytes before = ReadWholeFile("d3.dbt");
  std::string grows = Pattern(511, 3);
  MDP moved = Memo(UPDATE_MEMO_XB, h, a, grows.data(), 511);
  EXPECT_EQ(moved.stat, 0);
  EXPECT_EQ(moved.memoNo, 3u);  // appended at the next free block
  EXPECT_EQ(Get(h, 3), grows);
  EXPECT_EQ(Get(h, a), fits);  // the old text stays where it was
  Bytes after = ReadWholeFile("d3.dbt");
  EXPECT_TRUE(std::equal(before.begin() + 4, before.end(), after.begin() + 4));

  // Writing past the end leaves zeros between; shortening frees nothing.
  EXPECT_EQ(Memo(UPDATE_MEMO_XB, h, b, "!", 1, 8).stat, 0);
  EXPECT_EQ(Get(h, b), std::string("second\0\0!", 9));
  EXPECT_EQ(Memo(UPDATE_MEMO_XB, h, b, nullptr, 3).stat, 0);
  EXPECT_EQ(Get(h, b), "sec");
  EXPECT_EQ(Memo(UPDATE_MEMO_XB, h, b, nullptr, 4).stat, MLX_MEMO_SHORTEN_GROWS);

  Bytes kept = ReadWholeFile("d3.dbt");
  EXPECT_EQ(Memo(DELETE_MEMO_XB, h, b).stat, 0);
  EXPECT_EQ(ReadWholeFile("d3.dbt"), kept);  // dBASE III keeps no free list
  EXPECT_EQ(Get(h, b), "sec");
  EXPECT_EQ(Memo(DELETE_MEMO_XB, h, 0).stat, MLX_BLOCK_NUMBER_ZERO);
  EXPECT_EQ(Add(h, "next"), 5u);  // after memo 3's two blocks
}

TEST_F(ForeignMemoTest, Dbase3RefusesTextThatWouldHoldTheEndMark) {
  uint32_t h = NewForeign("d3.dbf", 0x83);
  uint32_t a = Add(h,
                   "ab\x1A"
                   "cd");  // one end byte alone is text
  EXPECT_EQ(Get(h, a),
            "ab\x1A"
            "cd");
  Bytes before = ReadWholeFile("d3.dbt");
  struct Case {
    const char *what;
    uint32_t func;
    std::string data;
    uint32_t offset;
  } cases[] = {
      {"two end bytes inside", ADD_MEMO_XB,
       "ab\x1A\x1A"
       "cd",
       0},
      {"an end byte last", ADD_MEMO_XB, "abc\x1A", 0},
      {"an end byte before a zero", ADD_MEMO_XB, std::string("ab\x1A\0cd", 6), 0},
      {"joins the end byte before it", UPDATE_MEMO_XB,
       "\x1A"
       "x",
       3},
      {"joins the end byte after it", UPDATE_MEMO_XB, "x\x1A", 0},
      {"ends the memo with an end byte", UPDATE_MEMO_XB, "\x1A", 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MDP m =
        Memo(c.func, h, c.func == ADD_MEMO_XB ? 0 : a, c.data.data(), static_cast<uint32_t>(c.data.size()), c.offset);
    EXPECT_EQ(m.stat, MLX_MEMO_TEXT_HOLDS_END_MARK);
  }
  EXPECT_EQ(Memo(UPDATE_MEMO_XB, h, a, nullptr, 3).stat, MLX_MEMO_TEXT_HOLDS_END_MARK);
  EXPECT_EQ(ReadWholeFile("d3.dbt"), before);
}

// Writers that end a memo with one 0x1A (before the block's zeros, or at the
// end of the file) are read as well.
TEST_F(ForeignMemoTest, Dbase3ReadsMemosEndedByOneEndByte) {
  uint32_t h = NewForeign("d3.dbf", 0x83);
  Add(h, "first");
  Add(h, "second");
  ASSERT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
  Bytes b = ReadWholeFile("d3.dbt");
  b[512 + 6] = 0;      // "first" 1A 00
  b.resize(1024 + 7);  // "second" 1A, then the end of the file
  WriteWholeFile("d3.dbt", b);
  ASSERT_EQ(OpenTable("d3.dbf", &h), 0);
  EXPECT_EQ(Get(h, 1), "first");
  EXPECT_EQ(Get(h, 2), "second");
}

TEST_F(ForeignMemoTest, FoxProMemosHaveBigEndianBlockHeaders) {
  uint32_t h = NewForeign("fp.dbf", 0xF5);
  EXPECT_EQ(Add(h, "hello"), 8u);
  std::string big = Pattern(120, 4);  // 128 bytes with its header: two blocks
  EXPECT_EQ(Add(h, big), 9u);
  Bytes file = ReadWholeFile("fp.fpt");
  ASSERT_EQ(file.size(), 512u + 3 * 64);
  EXPECT_EQ(Get32Be(file, 0), 11u);
  EXPECT_EQ(Get32Be(file, 512), 1u);  // text
  EXPECT_EQ(Get32Be(file, 516), 5u);
  EXPECT_EQ(std::string(file.begin() + 520, file.begin() + 525), "hello");
  EXPECT_EQ(Get(h, 8), "hello");
  EXPECT_EQ(Get(h, 9), big);

  EXPECT_EQ(Memo(UPDATE_MEMO_XB, h, 8, "HELLO world", 11).memoNo, 8u);
  EXPECT_EQ(Get(h, 8), "HELLO world");
  std::string grown = Pattern(57, 5);  // 57 + 8 > 64
  MDP moved = Memo(UPDATE_MEMO_XB, h, 8, grown.data(), 57);
  EXPECT_EQ(moved.memoNo, 11u);
  EXPECT_EQ(Get(h, 11), grown);
  EXPECT_EQ(Memo(UPDATE_MEMO_XB, h, 9, nullptr, 7).stat, 0);
  EXPECT_EQ(Get(h, 9), big.substr(0, 7));
  EXPECT_EQ(Memo(DELETE_MEMO_XB, h, 9).stat, 0);
  EXPECT_EQ(Memo(GET_MEMO_SIZE_XB, h, 1).stat, MLX_NOT_A_MEMO_BLOCK);  // inside the header
}

// Damaged memo files of both layouts give codes, never an overrun.
TEST_F(ForeignMemoTest, DamagedMemoFilesGiveCodes) {
  struct Case {
    const char *what;
    uint32_t file_id;
    const char *memo_name;
    void (*damage)(Bytes &);
    uint32_t func;
    uint32_t memo_no;
    int32_t expected;
  } cases[] = {
      {"dBASE III: memo number past the end", 0x83, "t.dbt", [](Bytes &) {}, GET_MEMO_SIZE_XB, 9, MLX_OS_HANDLE_EOF},
      {"dBASE III: no end mark", 0x83, "t.dbt", [](Bytes &b) { b[517] = b[518] = 'x'; }, GET_MEMO_XB, 1,
       MLX_MEMO_DAMAGED},
      {"dBASE III: no end mark, delete", 0x83, "t.dbt", [](Bytes &b) { std::fill(b.begin() + 517, b.end(), 'y'); },
       DELETE_MEMO_XB, 1, MLX_MEMO_DAMAGED},
      {"dBASE III: next free beyond the end", 0x83, "t.dbt", [](Bytes &b) { b[0] = 99; }, ADD_MEMO_XB, 0,
       MLX_MEMO_DAMAGED},
      {"FoxPro: length past the end", 0xF5, "t.fpt", [](Bytes &b) { Put32Be(b, 516, 0x7FFFFFF0); }, GET_MEMO_XB, 8,
       MLX_MEMO_DAMAGED},
      {"FoxPro: memo number past the end", 0xF5, "t.fpt", [](Bytes &) {}, GET_MEMO_XB, 0x7FFFFFFF, MLX_OS_HANDLE_EOF},
      {"FoxPro: memo number in the header", 0xF5, "t.fpt", [](Bytes &) {}, GET_MEMO_XB, 3, MLX_NOT_A_MEMO_BLOCK},
      {"FoxPro: block size 0", 0xF5, "t.fpt", [](Bytes &b) { b[6] = b[7] = 0; }, GET_MEMO_XB, 8,
       MLX_MEMO_BLOCK_TOO_SMALL},
      {"FoxPro: next free beyond the end", 0xF5, "t.fpt", [](Bytes &b) { Put32Be(b, 0, 1000); }, ADD_MEMO_XB, 0,
       MLX_MEMO_DAMAGED},
      {"FoxPro: shorter than its header", 0xF5, "t.fpt", [](Bytes &b) { b.resize(100); }, ADD_MEMO_XB, 0,
       MLX_MEMO_DAMAGED},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = "case" + std::to_string(n++);
    std::filesystem::create_directory(dir);
    std::string data = dir + "/t.dbf";
    uint32_t h = NewForeign(data.c_str(), c.file_id);
    Add(h, "hello");
    ASSERT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
    std::string memo = dir + "/" + c.memo_name;
    Bytes bytes = ReadWholeFile(memo);
    c.damage(bytes);
    WriteWholeFile(memo, bytes);
    ASSERT_EQ(OpenTable(data.c_str(), &h), 0);
    char buffer[16] = {};
    MDP m = Memo(c.func, h, c.memo_no, c.func == ADD_MEMO_XB ? "new" : buffer, c.func == ADD_MEMO_XB ? 3 : 16);
    EXPECT_EQ(m.stat, c.expected);
    EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
    EXPECT_EQ(ReadWholeFile(memo), bytes);  // a refused call writes nothing
  }
}

// A write that fails part way through AddMemo or a moving UpdateMemo leaves
// the memo file byte for byte as before (the new copy is cut off again and
// the next free block put back), in both layouts.
TEST_F(ForeignMemoTest, FailedAppendsLeaveTheMemoFileAsItWas) {
  using marlix::test::RunFaultLoop;
  struct Case {
    const char *what;
    uint32_t file_id;
    const char *memo_name;
    bool update;
  } cases[] = {
      {"dBASE III AddMemo", 0x83, "t.dbt", false},
      {"dBASE III UpdateMemo that moves", 0x83, "t.dbt", true},
      {"FoxPro AddMemo", 0xF5, "t.fpt", false},
      {"FoxPro UpdateMemo that moves", 0xF5, "t.fpt", true},
  };
  int dir_number = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = Pattern(1500, 6);
    std::string memo;
    uint32_t h = 0, first = 0;
    Bytes before;
    MDP m{};
    auto build = [&](uint32_t) {
      std::string dir = "f" + std::to_string(dir_number++);
      std::filesystem::create_directory(dir);
      std::string data = dir + "/t.dbf";
      memo = dir + "/" + c.memo_name;
      h = NewForeign(data.c_str(), c.file_id);
      first = Add(h, "first");
      before = ReadWholeFile(memo);
    };
    auto run = [&] {
      m = c.update ? Memo(UPDATE_MEMO_XB, h, first, text.data(), 1500, 5) : Memo(ADD_MEMO_XB, h, 0, text.data(), 1500);
      return m.stat;
    };
    auto check = [&](uint32_t, bool, int32_t) {
      if (m.stat != 0) {
        EXPECT_EQ(m.stat, MLX_OS_DISK_FULL);
        EXPECT_EQ(ReadWholeFile(memo), before);
        EXPECT_EQ(Get(h, first), "first");
        EXPECT_EQ(Add(h, "again"), first + 1);  // the next free block was put back
      } else {
        EXPECT_EQ(Get(h, m.memoNo), c.update ? "first" + text : text);
      }
      ASSERT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
    };
    EXPECT_TRUE(RunFaultLoop({VECTOR_WRITE_FILE, MLX_OS_DISK_FULL}, build, run, check, {VECTOR_WRITE_FILE}).stopped);
  }
}

TEST_F(ForeignMemoTest, AMissingMemoFileLeavesTheDataFileOpen) {
  uint32_t h = NewForeign("d3.dbf", 0x83);
  ASSERT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
  std::filesystem::remove("d3.dbt");
  ASSERT_EQ(OpenTable("d3.dbf", &h), MLX_MEMO_NOT_OPENED);
  EXPECT_EQ(Memo(GET_MEMO_SIZE_XB, h, 1).stat, MLX_NO_MEMO_FILE);
  EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
}

TEST_F(ForeignMemoTest, CreateDataRefusesAMemoFieldWithoutAMemoFile) {
  struct Case {
    uint32_t file_id;
    const char *memo_file;  // created with it, or null
    int32_t expected;
  } cases[] = {
      {0x03, nullptr, MLX_MEMO_FIELD_WITHOUT_MEMO_FILE},
      {0x04, nullptr, MLX_MEMO_FIELD_WITHOUT_MEMO_FILE},
      {0x80, nullptr, MLX_MEMO_FIELD_WITHOUT_MEMO_FILE},
      {0x83, "dbt", 0},
      {0x8B, "dbt", 0},
      {0xF5, "fpt", 0},
      {0x30, "fpt", 0},
      {0x31, "fpt", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file_id);
    std::string name = "t" + std::to_string(c.file_id) + ".dbf";
    for (char type : {'M', 'm'}) {
      std::filesystem::remove(name);
      std::filesystem::remove(name.substr(0, name.size() - 3) + "dbt");
      std::filesystem::remove(name.substr(0, name.size() - 3) + "fpt");
      FD fields[2]{};
      std::strcpy(fields[0].fieldName, "ID");
      fields[0].fieldType = 'C';
      fields[0].fieldLen = 6;
      std::strcpy(fields[1].fieldName, "NOTE");
      fields[1].fieldType = type;
      fields[1].fieldLen = 10;
      CDP cdp{};
      cdp.func = CREATE_DATA_XB;
      cdp.filename = name.c_str();
      cdp.noFields = 2;
      cdp.fieldListPtr = fields;
      cdp.fileID = c.file_id;
      EXPECT_EQ(MARLIX(&cdp), c.expected);
      EXPECT_EQ(std::filesystem::exists(name), c.expected == 0);
      if (c.memo_file != nullptr) {
        EXPECT_TRUE(std::filesystem::exists(name.substr(0, name.size() - 3) + c.memo_file));
      }
    }
  }
  // Without a memo field every identifier is taken as before.
  EXPECT_EQ(CreateTable("plain.dbf", 0x03), 0);
  EXPECT_FALSE(std::filesystem::exists("plain.dbt"));
}

}  // namespace
}  // namespace memo_test
