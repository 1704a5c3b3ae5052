// The memo file as a whole: its name, the header block a new file gets, and
// how it follows its data file through create, open, header reads and
// writes and close, plus the direct controls of MemoBypass.
#include "engine/core/engine_state.h"
#include "memo_fixture.h"

namespace memo_test {
namespace {

using MemoFileTest = MemoTest;

std::string MemoName(const char *data_name) {
  char out[512] = {};
  int32_t rc = marlix::BuildMemoFileName(data_name, out, sizeof(out));
  return rc == 0 ? std::string(out) : "<error " + std::to_string(rc) + ">";
}

TEST_F(MemoFileTest, NameReplacesTheExtensionAndFollowsItsCase) {
  struct Case {
    const char *data_name;
    const char *memo_name;
  } cases[] = {
      {"EMPLOYEE.DBF", "EMPLOYEE.DBT"},
      {"EMPLOYEE", "EMPLOYEE.DBT"},
      {"a.dbf", "a.dbt"},
      {"A.DBF", "A.DBT"},
      {"a.Dbf", "a.DBT"},  // mixed case: the extension as configured
      {"t.x", "t.dbt"},    // a short lower-case extension
      {"t.1", "t.DBT"},    // no letters: not lower case
      {"x.", "x.DBT"},     // an empty extension is still cut
      {"archive.tar.dbf", "archive.tar.dbt"},
      {"name.long", "name.long.DBT"},  // a '.' further back is no extension
      {"dir.d/x", "dir.d/x.DBT"},      // nor is one in a directory name
      {"dir.d/table", "dir.d/table.DBT"},
      {"./$qz_rix.dbf", "./$qz_rix.dbt"},
      {".dbf", ".dbf.DBT"},  // a leading '.' is part of the name
      {"dir/.dbf", "dir/.dbf.DBT"},
  };
  for (const Case &c : cases) EXPECT_EQ(MemoName(c.data_name), c.memo_name) << c.data_name;

  SetSysVar(SYSVAR_MEMO_EXTENSION, 'M' | 'E' << 8 | 'M' << 16);
  EXPECT_EQ(MemoName("A.DBF"), "A.MEM");
  EXPECT_EQ(MemoName("a.dbf"), "a.mem");
}

TEST_F(MemoFileTest, NameRefusesUnterminatedInputAndSmallOutput) {
  std::string long_name(marlix::MaxPathLength(), 'a');  // no NUL within the limit
  std::vector<char> unterminated(long_name.begin(), long_name.end());
  char out[16];
  EXPECT_EQ(marlix::BuildMemoFileName(unterminated.data(), out, sizeof(out)), MLX_NAME_NOT_TERMINATED);
  EXPECT_EQ(marlix::BuildMemoFileName("abcdefgh.dbf", out, 12), MLX_OS_FILENAME_TOO_LONG);
  EXPECT_EQ(marlix::BuildMemoFileName("abcdefgh.dbf", out, 13), 0);
  EXPECT_STREQ(out, "abcdefgh.dbt");
}

TEST_F(MemoFileTest, CreateDataWritesTheHeaderBlock) {
  std::filesystem::create_directory("sub");
  struct Case {
    uint32_t block_size;
    const char *data_name;
    const char *memo_name;
    const char *base;
    size_t file_size;
  } cases[] = {
      {512, "memo.dbf", "memo.dbt", "memo", 512},
      {1024, "LONGNAME12.DBF", "LONGNAME12.DBT", "LONGNAME", 512},  // base cut to 8, header up to 512
      {24, "x.dbf", "x.dbt", "x", 24},
      {100, "sub/Tab.dbf", "sub/Tab.dbt", "Tab", 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.data_name);
    SetSysVar(SYSVAR_MEMO_BLOCK_SIZE, c.block_size);
    ASSERT_EQ(CreateTable(c.data_name), 0);
    Bytes expected(c.file_size, 0);
    expected[0] = 1;  // next-free
    std::memcpy(expected.data() + 8, c.base, std::strlen(c.base));
    expected[20] = static_cast<uint8_t>(c.block_size);
    expected[21] = static_cast<uint8_t>(c.block_size >> 8);
    EXPECT_EQ(ReadWholeFile(c.memo_name), expected);
  }
}

TEST_F(MemoFileTest, CreateDataMakesAMemoFileOnlyForTheMemoBits) {
  struct Case {
    uint32_t file_id;
    bool memo;
  } cases[] = {{0x03, false}, {0x8B, true}, {0x88, true}, {0x80, false}, {0x08, false}, {0x1FF, true}};
  int n = 0;
  for (const Case &c : cases) {
    std::string name = "t" + std::to_string(n++) + ".dbf";
    ASSERT_EQ(CreateTable(name.c_str(), c.file_id), 0);
    std::string memo = name.substr(0, name.size() - 1) + "t";
    EXPECT_EQ(std::filesystem::exists(memo), c.memo) << std::hex << c.file_id;
  }
}

TEST_F(MemoFileTest, CreateDataRefusesSmallBlocksAndExistingMemoFiles) {
  SetSysVar(SYSVAR_MEMO_BLOCK_SIZE, 23);
  EXPECT_EQ(CreateTable("small.dbf"), MLX_MEMO_BLOCK_TOO_SMALL);
  EXPECT_TRUE(std::filesystem::exists("small.dbf"));  // the data file stays
  EXPECT_FALSE(std::filesystem::exists("small.dbt"));

  SetSysVar(SYSVAR_MEMO_BLOCK_SIZE, 512);
  WriteWholeFile("taken.dbt", Bytes{1, 2, 3});
  EXPECT_EQ(CreateTable("taken.dbf"), MLX_OS_FILE_EXISTS);
  EXPECT_EQ(ReadWholeFile("taken.dbt"), (Bytes{1, 2, 3}));  // never written over
}

TEST_F(MemoFileTest, OpenDataReadsTheMemoHeader) {
  uint32_t h = NewTable("memo.dbf", 1024);
  SDP s = Stat(h);
  EXPECT_GE(s.memoHandle, 3u);
  EXPECT_EQ(s.memoBlockSize, 1024u);
  EXPECT_EQ(s.memoFlags, 0u);
  EXPECT_EQ(s.memoLastRecord, 0u);
  EXPECT_EQ(s.memoLastSize, 0u);
  EXPECT_EQ(HeadOf(h), 1u);
  EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
}

TEST_F(MemoFileTest, OpenDataWithoutUsableMemoFileWarnsAndKeepsTheHandle) {
  struct Case {
    const char *what;
    bool remove;
    Bytes replacement;
  } cases[] = {{"missing", true, {}}, {"short header", false, Bytes(10, 0)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(CreateTable("w.dbf"), 0);
    if (c.remove) {
      std::filesystem::remove("w.dbt");
    } else {
      WriteWholeFile("w.dbt", c.replacement);
    }
    uint32_t h = 0;
    EXPECT_EQ(OpenTable("w.dbf", &h), MLX_MEMO_NOT_OPENED);
    ASSERT_GE(h, 3u);
    EXPECT_EQ(Stat(h).memoHandle, 0u);
    std::string text = "text";
    EXPECT_EQ(Memo(ADD_MEMO_XB, h, 0, text.data(), 4).stat, MLX_NO_MEMO_FILE);
    EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
    std::filesystem::remove("w.dbf");
    std::filesystem::remove("w.dbt");
  }
}

TEST_F(MemoFileTest, ADataFileWithTheMemoExtensionIsNotItsOwnMemoFile) {
  EXPECT_EQ(CreateTable("t.dbt"), MLX_OS_FILE_EXISTS);  // the memo file would be the data file
  Bytes data_file = ReadWholeFile("t.dbt");
  uint32_t h = 0;
  EXPECT_EQ(OpenTable("t.dbt", &h), MLX_MEMO_NOT_OPENED);
  ASSERT_GE(h, 3u);
  EXPECT_EQ(Stat(h).memoHandle, 0u);
  EXPECT_EQ(Memo(ADD_MEMO_XB, h, 0, "text", 4).stat, MLX_NO_MEMO_FILE);
  EXPECT_EQ(Bypass(h, 2), MLX_OS_SHARING_VIOLATION);
  EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
  EXPECT_EQ(ReadWholeFile("t.dbt"), data_file);
}

TEST_F(MemoFileTest, HeaderChangesReachTheFileOnlyThroughHeaderWrites) {
  uint32_t h = NewTable();
  uint32_t a = Add(h, "first");
  uint32_t b = Add(h, "second");
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
  ASSERT_EQ(Memo(DELETE_MEMO_XB, h, a).stat, 0);

  EXPECT_EQ(Stat(h).memoFlags & 1u, 1u);
  EXPECT_EQ(HeadOf(h), a);
  EXPECT_EQ(Get32Le(ReadWholeFile("memo.dbt"), 0), 3u);  // the file still has the old head
  EXPECT_EQ(HandleCall(READ_DATA_HEADER_XB, h), MLX_HEADER_DIRTY);

  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
  EXPECT_EQ(Stat(h).memoFlags & 1u, 0u);
  EXPECT_EQ(Get32Le(ReadWholeFile("memo.dbt"), 0), a);

  // Another program moves the head; re-reading the header picks it up.
  Bytes file = ReadWholeFile("memo.dbt");
  file[0] = 9;
  WriteWholeFile("memo.dbt", file);
  ASSERT_EQ(HandleCall(READ_DATA_HEADER_XB, h), 0);
  EXPECT_EQ(HeadOf(h), 9u);
  EXPECT_EQ(Get(h, b), "second");
  EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
}

TEST_F(MemoFileTest, CloseDataWritesTheChangedMemoHeader) {
  uint32_t h = NewTable();
  uint32_t a = Add(h, Pattern(700, 1));
  uint32_t b = Add(h, Pattern(10, 2));
  ASSERT_EQ(Memo(DELETE_MEMO_XB, h, a).stat, 0);
  ASSERT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
  EXPECT_EQ(Get32Le(ReadWholeFile("memo.dbt"), 0), a);

  ASSERT_EQ(OpenTable("memo.dbf", &h), 0);
  EXPECT_EQ(Add(h, Pattern(20, 3)), a);  // the deleted memo's run is reused
  EXPECT_EQ(Get(h, b), Pattern(10, 2));
  EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
}

TEST_F(MemoFileTest, BypassRefusesUnknownOperationsAndClosedMemoFiles) {
  ASSERT_EQ(CreateTable("plain.dbf", 0x03), 0);
  uint32_t h = 0;
  ASSERT_EQ(OpenTable("plain.dbf", &h), 0);
  struct Case {
    uint32_t operation;
    int32_t expected;
  } cases[] = {{0, MLX_INVALID_FUNCTION}, {6, MLX_INVALID_FUNCTION}, {0xFFFFFFFF, MLX_INVALID_FUNCTION},
               {3, MLX_NO_MEMO_FILE},     {4, MLX_NO_MEMO_FILE},     {5, MLX_NO_MEMO_FILE}};
  for (const Case &c : cases) EXPECT_EQ(Bypass(h, c.operation), c.expected) << c.operation;
  EXPECT_EQ(Bypass(h + 100, 3), MLX_HANDLE_UNKNOWN);
  EXPECT_EQ(Bypass(0, 1), MLX_HANDLE_UNKNOWN);
  EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
}

TEST_F(MemoFileTest, BypassCreatesOpensAndClosesTheMemoFile) {
  ASSERT_EQ(CreateTable("plain.dbf", 0x03), 0);
  uint32_t h = 0;
  ASSERT_EQ(OpenTable("plain.dbf", &h), 0);

  ASSERT_EQ(Bypass(h, 1), 0);
  EXPECT_EQ(ReadWholeFile("plain.dbt").size(), 512u);
  SDP s = Stat(h);
  EXPECT_EQ(s.fileID, 0x8Bu);
  EXPECT_EQ(s.memoHandle, 0u);  // created, left closed
  EXPECT_EQ(s.flags & 1u, 1u);  // the new identifier is waiting for the header write
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
  EXPECT_EQ(ReadWholeFile("plain.dbf")[0], 0x8B);

  ASSERT_EQ(Bypass(h, 2), 0);
  uint32_t memo_handle = Stat(h).memoHandle;
  ASSERT_GE(memo_handle, 3u);
  uint32_t a = Add(h, "kept");
  uint32_t b = Add(h, "dropped");
  ASSERT_EQ(Memo(DELETE_MEMO_XB, h, b).stat, 0);

  // An open memo file is neither created again nor reopened.
  EXPECT_EQ(Bypass(h, 1), MLX_OS_FILE_EXISTS);
  EXPECT_EQ(Bypass(h, 2), 0);
  EXPECT_EQ(Stat(h).memoHandle, memo_handle);
  EXPECT_EQ(HeadOf(h), b);  // the unwritten head survived

  // Re-reading over an unwritten change is refused; writing it first works.
  EXPECT_EQ(Bypass(h, 4), MLX_HEADER_DIRTY);
  ASSERT_EQ(Bypass(h, 5), 0);
  EXPECT_EQ(Stat(h).memoFlags & 1u, 0u);
  EXPECT_EQ(Get32Le(ReadWholeFile("plain.dbt"), 0), b);
  EXPECT_EQ(Bypass(h, 4), 0);
  EXPECT_EQ(Bypass(h, 5), 0);  // nothing to write

  ASSERT_EQ(Bypass(h, 3), 0);
  s = Stat(h);
  EXPECT_EQ(s.memoHandle, 0u);
  EXPECT_EQ(s.memoBlockSize, 0u);
  EXPECT_EQ(Memo(GET_MEMO_SIZE_XB, h, a).stat, MLX_NO_MEMO_FILE);
  EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);

  // The data file now announces its memo file: OpenData opens it.
  ASSERT_EQ(OpenTable("plain.dbf", &h), 0);
  EXPECT_EQ(Get(h, a), "kept");
  EXPECT_EQ(Add(h, "again"), b);
  EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
}

// A data file open for reading only cannot write its header: MemoBypass 1
// still creates the memo file and sets the bits in the image, and the data
// file closes cleanly, unchanged.
TEST_F(MemoFileTest, BypassCreateOnAReadOnlyDataFileLeavesItsHeaderClean) {
  ASSERT_EQ(CreateTable("plain.dbf", 0x03), 0);
  Bytes data_file = ReadWholeFile("plain.dbf");
  uint32_t h = 0;
  ASSERT_EQ(OpenTable("plain.dbf", &h, 0x40), 0);
  ASSERT_EQ(Bypass(h, 1), 0);
  EXPECT_EQ(ReadWholeFile("plain.dbt").size(), 512u);
  SDP s = Stat(h);
  EXPECT_EQ(s.fileID, 0x8Bu);
  EXPECT_EQ(s.flags & 1u, 0u);
  EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
  EXPECT_EQ(ReadWholeFile("plain.dbf"), data_file);
}

TEST_F(MemoFileTest, BypassCreateRefusesSmallBlocks) {
  ASSERT_EQ(CreateTable("plain.dbf", 0x03), 0);
  uint32_t h = 0;
  ASSERT_EQ(OpenTable("plain.dbf", &h), 0);
  SetSysVar(SYSVAR_MEMO_BLOCK_SIZE, 16);
  EXPECT_EQ(Bypass(h, 1), MLX_MEMO_BLOCK_TOO_SMALL);
  EXPECT_FALSE(std::filesystem::exists("plain.dbt"));
  EXPECT_EQ(Stat(h).fileID, 0x03u);
  EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
}

}  // namespace
}  // namespace memo_test
