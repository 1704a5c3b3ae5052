// Files left behind by a crash, damaged files and hostile calls: a stale
// data or index header refuses writes until it is repaired, an unfinished
// rebuild is refused until it is rebuilt, the real error of a damaged node
// reaches the caller, engine handles cannot be closed behind the engine's
// back, memo headers are bounded, and calls from callbacks cannot free what
// the running operation uses.
//
// The crash images are made the way a kill makes them: the engine writes
// records and nodes at once and headers only at a header write, so a copy
// of the files taken while changes are unflushed is what a killed process
// leaves on disk.
#include <fstream>
#include <string>
#include <vector>

#include "engine/api/function_list.h"
#include "engine/data/data_file.h"
#include "marlix_errors.h"
#include "reindex_fixture.h"

namespace marlix::reindextest {
namespace {

void CopyFile(const std::string &from, const std::string &to) {
  const std::vector<uint8_t> bytes = FileBytes(from);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites bytes of a file in place, straight through the system.
void PatchFile(const std::string &path, size_t at, const std::string &bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Le32Bytes(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

class CrashRecoveryTest : public ReindexTest {
 protected:
  uint32_t Open(const std::string &name, int32_t link = -2) {
    OP op{link == -2 ? OPEN_DATA_XB : OPEN_INDEX_XB, 0, 0, name.c_str(), kShared, link == -2 ? 0 : link};
    EXPECT_EQ(Call(&op), 0) << name << ": " << marlix_error_name(op.stat);
    return op.handle;
  }
  int32_t AddRecord(uint32_t data, std::string record) {
    AP ap{ADD_RECORD_XB, 0, data, 0, record.data(), nullptr, nullptr};
    return Call(&ap);
  }
  int32_t RecordCall(uint32_t func, uint32_t data, int32_t rec_no, std::string *record) {
    AP ap{func, 0, data, rec_no, record->data(), nullptr, nullptr};
    return Call(&ap);
  }
  int32_t KeyCall(uint32_t func, uint32_t index, std::string key, int32_t rec_no = 1) {
    key.resize(72, ' ');
    AP ap{func, 0, index, rec_no, nullptr, key.data(), nullptr};
    return Call(&ap);
  }
  // Insert of one new record with its key into `index`; the pack's stat.
  int32_t Insert(uint32_t index, const std::string &ssn) {
    std::string record = Employee(ssn, "NEW");
    uint8_t key[72] = {};
    AP ap{INSERT_XB, 0, index, 0, record.data(), key, nullptr};
    (void)Call(&ap);
    return ap.stat;
  }
  uint32_t Records(uint32_t data) {
    SDP sdp{};
    sdp.func = STAT_DATA_XB;
    sdp.handle = data;
    EXPECT_EQ(Call(&sdp), 0);
    return sdp.records;
  }
};

// ------------------------------------------------------------ data header

// Records appended after the last header write lie beyond the count; the
// file refuses every write (a header write would cut them off, an append
// overwrite them) until RecoverRecordCount takes them into the count.
TEST_F(CrashRecoveryTest, AStaleDataHeaderRefusesWritesUntilTheCountIsRecovered) {
  uint32_t data = Employees("emp.dbf");
  for (uint32_t i = 1; i <= 3; ++i) Add(data, Employee(Ssn(i), "OLD"));
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, data), 0);
  for (uint32_t i = 4; i <= 7; ++i) Add(data, Employee(Ssn(i), "NEW"));
  CopyFile("emp.dbf", "crash.dbf");  // the killed process's file: 7 records, count 3
  const std::vector<uint8_t> image = FileBytes("crash.dbf");
  ASSERT_EQ(Get32Le(image, 4), 3u);

  uint32_t crash = Open("crash.dbf");
  EXPECT_EQ(Records(crash), 3u);
  std::string record(kRecordLength, ' ');
  EXPECT_EQ(RecordCall(GET_RECORD_XB, crash, 3, &record), 0) << "reads stay allowed";
  struct Refused {
    const char *what;
    int32_t rc;
  };
  std::string other = Employee("999", "X");
  const Refused refused[] = {
      {"AddRecord", AddRecord(crash, other)},
      {"UpdateRecord", RecordCall(UPDATE_RECORD_XB, crash, 1, &other)},
      {"DeleteRecord", RecordCall(DELETE_RECORD_XB, crash, 1, &other)},
      {"DebumpRecord", RecordCall(DEBUMP_RECORD_XB, crash, 3, &other)},
      {"PackRecords", HandleCall(PACK_RECORDS_XB, crash)},
  };
  for (const Refused &r : refused) EXPECT_EQ(r.rc, MLX_DATA_STALE_HEADER) << r.what << ": " << marlix_error_name(r.rc);
  EXPECT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, crash), 0);
  ASSERT_EQ(HandleCall(CLOSE_DATA_XB, crash), 0);
  EXPECT_TRUE(FileBytes("crash.dbf") == image) << "nothing was cut or overwritten";

  crash = Open("crash.dbf");
  DataControlBlock *dcb = nullptr;
  ASSERT_EQ(FindDataFile(crash, &dcb), 0);
  uint32_t recovered = 0;
  ASSERT_EQ(RecoverRecordCount(dcb, &recovered), 0);
  EXPECT_EQ(recovered, 4u);
  EXPECT_EQ(Records(crash), 7u);
  ASSERT_EQ(RecordCall(GET_RECORD_XB, crash, 7, &record), 0);
  EXPECT_EQ(record, Employee(Ssn(7), "NEW"));
  EXPECT_EQ(AddRecord(crash, other), 0);
  ASSERT_EQ(HandleCall(CLOSE_DATA_XB, crash), 0);
  const uint32_t header_length = image[8] | (image[9] << 8);
  EXPECT_EQ(FileBytes("crash.dbf").size(), header_length + 8 * kRecordLength + 1) << "8 records and the end byte";
}

// A header re-read (ReadDataHeader, and so every first lock) judges the file
// again: records another process appended and never counted are found.
TEST_F(CrashRecoveryTest, AHeaderReReadFindsRecordsBeyondTheCount) {
  uint32_t data = Employees("emp.dbf");
  Add(data, Employee(Ssn(1), "A"));
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, data), 0);
  EXPECT_EQ(AddRecord(data, Employee(Ssn(2), "B")), 0);
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, data), 0);
  // Another process's append that its header never counted.
  const std::vector<uint8_t> bytes = FileBytes("emp.dbf");
  PatchFile("emp.dbf", bytes.size() - 1, Employee(Ssn(3), "DEAD") + "\x1a");
  ASSERT_EQ(HandleCall(READ_DATA_HEADER_XB, data), 0);
  EXPECT_EQ(AddRecord(data, Employee(Ssn(4), "C")), MLX_DATA_STALE_HEADER);
  DataControlBlock *dcb = nullptr;
  ASSERT_EQ(FindDataFile(data, &dcb), 0);
  uint32_t recovered = 0;
  ASSERT_EQ(RecoverRecordCount(dcb, &recovered), 0);
  EXPECT_EQ(recovered, 1u);
  EXPECT_EQ(AddRecord(data, Employee(Ssn(4), "C")), 0);
  // One byte more than the count is the end-of-file byte, never a record:
  // a file of one-byte records is not taken for stale.
  FD tag_only[1] = {};
  std::snprintf(tag_only[0].fieldName, sizeof tag_only[0].fieldName, "F");
  tag_only[0].fieldType = 'C';
  tag_only[0].fieldLen = 0;
  tag_only[0].altFieldLength = 0;
  uint32_t tiny = Data("tiny.dbf", tag_only, 1);
  EXPECT_EQ(AddRecord(tiny, " "), 0);
  ASSERT_EQ(HandleCall(CLOSE_DATA_XB, tiny), 0);
  tiny = Open("tiny.dbf");
  EXPECT_EQ(AddRecord(tiny, " "), 0);
}

// A file cut short (its count names records it no longer holds) would take
// the next append far beyond its end: every write is refused until the count
// is recovered down to the records the file still holds.  Reads of the
// records that are there stay allowed; those that are gone give end of file.
TEST_F(CrashRecoveryTest, ADataFileCutShortRefusesWritesUntilTheCountIsRecovered) {
  uint32_t data = Employees("emp.dbf");
  for (uint32_t i = 1; i <= 5; ++i) Add(data, Employee(Ssn(i), "REC"));
  ASSERT_EQ(HandleCall(CLOSE_DATA_XB, data), 0);
  std::vector<uint8_t> image = FileBytes("emp.dbf");
  const uint32_t header_length = image[8] | (image[9] << 8);
  // Two and a half records and the end byte are gone; so is a count of a
  // million records on an otherwise sound file.
  struct Case {
    const char *what;
    size_t keep;
    uint32_t count;
    uint32_t whole;
  };
  const Case cases[] = {
      {"cut inside record 3", header_length + 2 * kRecordLength + kRecordLength / 2, 5, 2},
      {"count far beyond the file", image.size(), 1000000, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(c.keep));
    std::ofstream(std::string("cut.dbf"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    PatchFile("cut.dbf", 4, Le32Bytes(c.count));
    const std::vector<uint8_t> before = FileBytes("cut.dbf");
    uint32_t cut = Open("cut.dbf");
    std::string record(kRecordLength, ' ');
    EXPECT_EQ(RecordCall(GET_RECORD_XB, cut, 2, &record), 0) << "reads stay allowed";
    EXPECT_EQ(RecordCall(GET_RECORD_XB, cut, static_cast<int32_t>(c.whole + 1), &record), MLX_OS_HANDLE_EOF);
    std::string other = Employee("999", "X");
    EXPECT_EQ(AddRecord(cut, other), MLX_DATA_CUT_SHORT);
    EXPECT_EQ(RecordCall(UPDATE_RECORD_XB, cut, 1, &other), MLX_DATA_CUT_SHORT);
    EXPECT_EQ(HandleCall(PACK_RECORDS_XB, cut), MLX_DATA_CUT_SHORT);
    ASSERT_EQ(HandleCall(CLOSE_DATA_XB, cut), 0);
    EXPECT_TRUE(FileBytes("cut.dbf") == before) << "nothing was written";

    cut = Open("cut.dbf");
    DataControlBlock *dcb = nullptr;
    ASSERT_EQ(FindDataFile(cut, &dcb), 0);
    uint32_t recovered = 99;
    ASSERT_EQ(RecoverRecordCount(dcb, &recovered), 0);
    EXPECT_EQ(recovered, 0u);
    EXPECT_EQ(Records(cut), c.whole);
    EXPECT_EQ(AddRecord(cut, other), 0);
    ASSERT_EQ(HandleCall(CLOSE_DATA_XB, cut), 0);
    EXPECT_EQ(FileBytes("cut.dbf").size(), header_length + (c.whole + 1) * kRecordLength + 1)
        << "the records it held, the new one and the end byte";
  }
}

// ------------------------------------------------------------ index header

// Nodes written after the last index-header write lie beyond nextNode; the
// index refuses writes (an insert would hand those nodes out again) but
// stays readable, and a rebuild mends it.
TEST_F(CrashRecoveryTest, AStaleIndexHeaderRefusesWritesUntilRebuilt) {
  uint32_t data = Employees("emp.dbf");
  for (uint32_t i = 1; i <= 300; ++i) Add(data, Employee(Ssn(i * 2), "X"));
  uint32_t index = Index("ssn.ix3", "SSN", data, 1);
  ASSERT_EQ(Reindex1(index), 0);
  for (uint32_t i = 1; i <= 300; ++i) ASSERT_EQ(Insert(index, Ssn(1000 + i)), 0);
  CopyFile("ssn.ix3", "crash.ix3");  // new nodes on disk, the old nextNode in the header
  const std::vector<uint8_t> image = FileBytes("crash.ix3");

  uint32_t crash = Open("crash.ix3", static_cast<int32_t>(data));
  indexes_.push_back(crash);
  EXPECT_EQ(KeyCall(EQUAL_KEY_XB, crash, Ssn(2)), 0) << "reads stay allowed";
  EXPECT_EQ(KeyCall(STORE_KEY_XB, crash, Ssn(5), 5), MLX_INDEX_STALE_HEADER);
  EXPECT_EQ(KeyCall(DELETE_KEY_XB, crash, Ssn(2), 1), MLX_INDEX_STALE_HEADER);
  EXPECT_EQ(Insert(crash, Ssn(7)), MLX_INDEX_STALE_HEADER);
  EXPECT_EQ(Records(data), 600u) << "the refused Insert added no record";
  EXPECT_TRUE(FileBytes("crash.ix3") == image);

  ASSERT_EQ(Reindex1(crash), 0);
  EXPECT_EQ(Keys(crash).size(), 600u);
  EXPECT_EQ(KeyCall(STORE_KEY_XB, crash, Ssn(5), 5), 0);

  // Without a data file to rebuild from, a zap empties the index and ends
  // the refusal; the zap's mark keeps the old nodes from looking stale.
  CopyFile("ssn.ix3", "plain.ix3");
  PatchFile("plain.ix3", 0, std::string(image.begin(), image.begin() + 1024));  // the stale header again
  uint32_t plain = Open("plain.ix3", -1);
  EXPECT_EQ(KeyCall(STORE_KEY_XB, plain, Ssn(5), 5), MLX_INDEX_STALE_HEADER);
  ASSERT_EQ(HandleCall(ZAP_INDEX_HEADER_XB, plain), 0);
  EXPECT_EQ(KeyCall(STORE_KEY_XB, plain, Ssn(5), 5), 0);
  ASSERT_EQ(HandleCall(CLOSE_INDEX_XB, plain), 0);
  plain = Open("plain.ix3", -1);
  indexes_.push_back(plain);
  EXPECT_EQ(KeyCall(STORE_KEY_XB, plain, Ssn(6), 6), 0);
}

// One index opened twice in one process without locks: the second handle's
// header lags behind the nodes the first one wrote.  Where the second would
// hand out one of those nodes again it is refused (and stays so until a
// header re-read finds the file sound), instead of losing keys.
TEST_F(CrashRecoveryTest, ASecondHandleDoesNotReuseNodesTheFirstWrote) {
  CIP cip{CREATE_INDEX_XB, 0, "twice.ix3", "", -1, 1 | (9 << 8), 0, 0, nullptr, 512};
  ASSERT_EQ(Call(&cip), 0);
  uint32_t first = Open("twice.ix3", -1);
  uint32_t second = Open("twice.ix3", -1);
  for (uint32_t i = 1; i <= 200; ++i) ASSERT_EQ(KeyCall(STORE_KEY_XB, first, Ssn(i * 2), i), 0);
  EXPECT_EQ(KeyCall(STORE_KEY_XB, second, Ssn(1), 1), MLX_INDEX_STALE_HEADER);
  EXPECT_EQ(HandleCall(READ_INDEX_HEADER_XB, second), 0);
  EXPECT_EQ(KeyCall(STORE_KEY_XB, second, Ssn(1), 1), MLX_INDEX_STALE_HEADER) << "the header on disk is still behind";
  ASSERT_EQ(HandleCall(FLUSH_INDEX_HEADER_XB, first), 0);
  ASSERT_EQ(HandleCall(READ_INDEX_HEADER_XB, second), 0);
  EXPECT_EQ(KeyCall(STORE_KEY_XB, second, Ssn(1), 1), 0);
  ASSERT_EQ(HandleCall(FLUSH_INDEX_HEADER_XB, second), 0);
  ASSERT_EQ(HandleCall(CLOSE_INDEX_XB, second), 0);
  ASSERT_EQ(HandleCall(READ_INDEX_HEADER_XB, first), 0);
  indexes_.push_back(first);
  EXPECT_EQ(Keys(first).size(), 201u);
}

// ------------------------------------------------------------ rebuild

// An index marked as an unfinished rebuild is refused for every use of its
// tree until a rebuild completes; never read as the smaller tree its old
// header describes.
TEST_F(CrashRecoveryTest, AnUnfinishedRebuildIsRefusedUntilRebuilt) {
  uint32_t data = Employees("emp.dbf");
  for (uint32_t i = 1; i <= 200; ++i) Add(data, Employee(Ssn(i), "X"));
  uint32_t index = Index("ssn.ix3", "SSN", data, 1);
  ASSERT_EQ(Reindex1(index), 0);
  ASSERT_EQ(HandleCall(CLOSE_INDEX_XB, index), 0);
  indexes_.clear();
  PatchFile("ssn.ix3", 0x70, "RBLD");  // what a rebuild killed half way leaves

  index = Open("ssn.ix3", static_cast<int32_t>(data));
  const uint32_t funcs[] = {FIRST_KEY_XB, LAST_KEY_XB,   EQUAL_KEY_XB, NEXT_KEY_XB,
                            STORE_KEY_XB, DELETE_KEY_XB, GET_FIRST_XB};
  for (uint32_t func : funcs) {
    std::string record(kRecordLength, ' ');
    std::string key = Ssn(9);
    key.resize(72);
    AP ap{func, 0, index, 9, record.data(), key.data(), nullptr};
    EXPECT_EQ(Call(&ap), MLX_INDEX_INCOMPLETE) << FunctionName(func);
  }
  EXPECT_EQ(Insert(index, Ssn(500)), MLX_INDEX_INCOMPLETE);
  EXPECT_EQ(KeyCall(GET_CURRENT_KEY_XB, index, ""), 0) << "the current key reads no node";

  ASSERT_EQ(Reindex1(index), 0);
  indexes_.push_back(index);
  EXPECT_EQ(Keys(index).size(), 200u);
  const std::vector<uint8_t> bytes = FileBytes("ssn.ix3");
  EXPECT_EQ(Get32Le(bytes, 0x70) | Get32Le(bytes, 0x74), 0u) << "the mark is cleared";
}

// A rebuild that fails before it writes a node takes its key definition
// back and leaves the old tree usable; one that fails after leaves the
// index refused, also when it is opened again.
TEST_F(CrashRecoveryTest, AFailedRebuildIsUsableOnlyWhenItWroteNothing) {
  uint32_t data = Employees("emp.dbf");
  for (uint32_t i = 1; i <= 100; ++i) Add(data, Employee(Ssn(i), i % 2 ? "SAME" : "OTHER"));
  uint32_t index = Index("ssn.ix3", "SSN", data, 1);
  ASSERT_EQ(Reindex1(index), 0);
  const uintptr_t builder = QuerySysVar(SYSVAR_KEY_BUILDER);
  ASSERT_EQ(SetSysVar(SYSVAR_KEY_BUILDER, 0), 0);
  EXPECT_EQ(Reindex1(index), MLX_NO_KEY_BUILDER);
  ASSERT_EQ(SetSysVar(SYSVAR_KEY_BUILDER, builder), 0);
  EXPECT_EQ(Keys(index).size(), 100u);

  uint32_t unique = Index("name.ix3", "LNAME", data, 1);
  indexes_.pop_back();
  EXPECT_EQ(Reindex1(unique), MLX_KEY_EXISTS);
  EXPECT_EQ(KeyCall(FIRST_KEY_XB, unique, ""), MLX_INDEX_INCOMPLETE);
  ASSERT_EQ(HandleCall(CLOSE_INDEX_XB, unique), 0);
  unique = Open("name.ix3", static_cast<int32_t>(data));
  EXPECT_EQ(KeyCall(FIRST_KEY_XB, unique, ""), MLX_INDEX_INCOMPLETE);
  ASSERT_EQ(HandleCall(ZAP_INDEX_HEADER_XB, unique), 0) << "a zap empties it";
  EXPECT_EQ(KeyCall(FIRST_KEY_XB, unique, ""), MLX_INDEX_EMPTY);
}

// ------------------------------------------------------------ damaged node

// A node read that fails (an entry count above maxKeys) is the error the
// caller hears, and Insert's undo takes the appended record back.
TEST_F(CrashRecoveryTest, InsertIntoADamagedNodeReportsTheReadError) {
  uint32_t data = Employees("emp.dbf");
  for (uint32_t i = 1; i <= 100; ++i) Add(data, Employee(Ssn(i + 10), "X"));
  uint32_t index = Index("ssn.ix3", "SSN", data, 1);
  ASSERT_EQ(Reindex1(index), 0);
  ASSERT_EQ(HandleCall(CLOSE_INDEX_XB, index), 0);
  indexes_.clear();
  PatchFile("ssn.ix3", 1024, "\xff");  // node 1, the leaf of the smallest keys
  index = Open("ssn.ix3", static_cast<int32_t>(data));
  EXPECT_EQ(Insert(index, Ssn(1)), MLX_BAD_NODE_POSITION);
  EXPECT_EQ(Records(data), 100u);
  ASSERT_EQ(HandleCall(CLOSE_INDEX_XB, index), 0);  // damaged on purpose: not left for the checks
}

// ------------------------------------------------------------ hostile calls

// The DOS-style close refuses the handle of an open data, memo or index
// file: the next open would reuse the number and the engine's writes land
// in that file.
TEST_F(CrashRecoveryTest, CloseFileDosRefusesEngineHandles) {
  FD fields[2] = {};
  std::snprintf(fields[0].fieldName, sizeof fields[0].fieldName, "NAME");
  fields[0].fieldType = 'C';
  fields[0].fieldLen = 10;
  std::snprintf(fields[1].fieldName, sizeof fields[1].fieldName, "NOTES");
  fields[1].fieldType = 'M';
  fields[1].fieldLen = 10;
  CDP cdp{CREATE_DATA_XB, 0, "memo.dbf", 2, fields, 0x8B};
  ASSERT_EQ(Call(&cdp), 0);
  uint32_t data = Open("memo.dbf");
  SDP sdp{};
  sdp.func = STAT_DATA_XB;
  sdp.handle = data;
  ASSERT_EQ(Call(&sdp), 0);
  ASSERT_NE(sdp.memoHandle, 0u);
  uint32_t index = Index("name.ix3", "NAME", static_cast<int32_t>(data), 1);
  for (uint32_t handle : {data, sdp.memoHandle, index}) {
    DFP dfp{};
    dfp.func = CLOSE_FILE_DOS_XB;
    dfp.handle = handle;
    EXPECT_EQ(Call(&dfp), MLX_ENGINE_FILE_HANDLE) << handle;
  }
  EXPECT_EQ(AddRecord(data, std::string(21, ' ')), 0);
  char text[] = "still here";
  MDP mdp{ADD_MEMO_XB, 0, data, 0, text, 0, 0, 10};
  EXPECT_EQ(Call(&mdp), 0);
}

// Memo header values read from the file are bounded: a block size above
// 65536 and a free-list end far beyond the file are refused before a write
// could grow the file by that much.
TEST_F(CrashRecoveryTest, DamagedMemoHeadersCannotGrowTheFile) {
  FD fields[1] = {};
  std::snprintf(fields[0].fieldName, sizeof fields[0].fieldName, "NOTES");
  fields[0].fieldType = 'M';
  fields[0].fieldLen = 10;
  struct Damage {
    const char *what;
    size_t at;
    uint32_t value;
    int32_t code;
  };
  const Damage damages[] = {
      {"block size 64 MB", 20, 0x04000000u, MLX_MEMO_BLOCK_TOO_LARGE},
      {"next-free 1,000,000", 0, 1000000u, MLX_MEMO_BEYOND_END},
  };
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.what);
    const std::string name = std::string("m") + std::to_string(d.at) + ".dbf";
    const std::string memo = std::string("m") + std::to_string(d.at) + ".dbt";
    CDP cdp{CREATE_DATA_XB, 0, name.c_str(), 1, fields, 0x8B};
    ASSERT_EQ(Call(&cdp), 0);
    PatchFile(memo, d.at, Le32Bytes(d.value));
    const size_t size = FileBytes(memo).size();
    uint32_t data = Open(name);
    char text[] = "ten bytes!";
    MDP mdp{ADD_MEMO_XB, 0, data, 0, text, 0, 0, 10};
    EXPECT_EQ(Call(&mdp), d.code) << marlix_error_name(mdp.stat);
    ASSERT_EQ(HandleCall(CLOSE_DATA_XB, data), 0);
    EXPECT_EQ(FileBytes(memo).size(), size);
  }
}

// A key built into a buffer that overlaps the record is the key built from
// a separate copy of the record.
TEST_F(CrashRecoveryTest, BuildKeyIntoTheRecordBufferGivesTheSameKey) {
  uint32_t data = Employees("emp.dbf");
  uint32_t index = Index("name.ix3", "LNAME+SSN", static_cast<int32_t>(data), 1);
  std::string record = Employee("123456789", "OVERLAP");
  std::string separate(72, '\0');
  AP ap{BUILD_KEY_XB, 0, index, 0, record.data(), separate.data(), nullptr};
  ASSERT_EQ(Call(&ap), 0);
  std::string shared = record + std::string(72, '\0');
  AP overlap{BUILD_KEY_XB, 0, index, 0, shared.data(), shared.data() + 3, nullptr};
  ASSERT_EQ(Call(&overlap), 0);
  EXPECT_EQ(shared.substr(3, 25), separate.substr(0, 25));
}

// A compare routine that closes its own index, or a pack callback that
// closes its data file, is refused; the running operation finishes.
intptr_t g_compare_close_rc = -1;
uint32_t g_close_target = 0;
intptr_t ClosingCompare(const void *a, const void *b, uint32_t length, uint32_t handle) {
  if (a == nullptr && b == nullptr) {
    static uint8_t largest[64];
    std::memset(largest, 0xFF, sizeof largest);
    return reinterpret_cast<intptr_t>(largest);
  }
  if (g_compare_close_rc == -1) {
    HP hp{CLOSE_INDEX_XB, 0, handle};
    g_compare_close_rc = MARLIX(&hp);
  }
  return std::memcmp(a, b, length);
}
void *ClosingProgress(void *record) {
  if (g_compare_close_rc == -1) {
    HP hp{CLOSE_DATA_XB, 0, g_close_target};
    g_compare_close_rc = MARLIX(&hp);
  }
  return record;
}

TEST_F(CrashRecoveryTest, CallbacksCannotCloseTheFilesOfTheRunningOperation) {
  uint32_t data = Employees("emp.dbf");
  for (uint32_t i = 1; i <= 20; ++i) Add(data, Employee(Ssn(i), "X", i % 3 == 0 ? '*' : ' '));
  ASSERT_EQ(SetSysVar(10, reinterpret_cast<uintptr_t>(&ClosingCompare)), 0);
  uint32_t index = Index("ssn.ix3", "SSN", static_cast<int32_t>(data), 10);
  ASSERT_EQ(KeyCall(STORE_KEY_XB, index, Ssn(1), 1), 0);
  g_compare_close_rc = -1;
  EXPECT_EQ(KeyCall(STORE_KEY_XB, index, Ssn(2), 2), 0);
  EXPECT_EQ(g_compare_close_rc, MLX_FILE_IN_USE);
  EXPECT_EQ(KeyCall(EQUAL_KEY_XB, index, Ssn(2)), 0);

  g_compare_close_rc = -1;
  g_close_target = data;
  ASSERT_EQ(SetSysVar(SYSVAR_PROGRESS_CALLBACK, reinterpret_cast<uintptr_t>(&ClosingProgress)), 0);
  EXPECT_EQ(HandleCall(PACK_RECORDS_XB, data), 0);
  EXPECT_EQ(g_compare_close_rc, MLX_FILE_IN_USE);
  ASSERT_EQ(SetSysVar(SYSVAR_PROGRESS_CALLBACK, 0), 0);
  EXPECT_EQ(Records(data), 14u);
  ASSERT_EQ(SetSysVar(10, 0), 0);
  indexes_.clear();
}

}  // namespace
}  // namespace marlix::reindextest
