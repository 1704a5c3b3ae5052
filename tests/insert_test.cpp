// INSERT_XB: records and keys added as one all-or-nothing step.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/index/builtin_routines.h"
#include "tests/txn_fixture.h"

namespace marlix::txntest {
namespace {

class InsertTest : public TxnTest {
 protected:
  void SetUp() override {
    TxnTest::SetUp();
    data_handle_ = OpenEmployees("emp.dbf");
    ssn_ = OpenIndex("ssn.ix3", "SSN", static_cast<int32_t>(data_handle_), kByteOrder);
    name_ = OpenIndex("name.ix3", "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)", static_cast<int32_t>(data_handle_), kByteOrder);
  }
  uint32_t data_handle_ = 0;
  uint32_t ssn_ = 0;
  uint32_t name_ = 0;
};

TEST_F(InsertTest, AddsOneRecordWithAKeyInEachIndex) {
  InsertRecord({ssn_, name_}, Employee("111111111", "ADAMS"));
  std::string record = Employee("222223333", "BAKER");
  PackChain chain(2);
  chain.Set(0, ssn_, 0, record.data());
  chain.Set(1, name_, kPrevious, record.data());
  chain[0].stat = chain[1].stat = 777;  // every reached pack's stat is cleared

  ASSERT_EQ(chain.Run(INSERT_XB), 0);
  EXPECT_EQ(chain[0].recNo, 2);
  EXPECT_EQ(chain[1].recNo, -2);
  EXPECT_EQ(chain[0].stat, 0);
  EXPECT_EQ(chain[1].stat, 0);
  EXPECT_EQ(chain.Key(0, 9), "222223333");
  EXPECT_EQ(chain.Key(1, 8), "BAKE3333");
  EXPECT_EQ(GetRecord(data_handle_, 2), record);
  EXPECT_EQ(Keys(ssn_), (std::vector<KeyEntry>{{"111111111", 1}, {"222223333", 2}}));
  EXPECT_EQ(Keys(name_), (std::vector<KeyEntry>{{"ADAM1111", 1}, {"BAKE3333", 2}}));

  // Without the commit option the new count is only in the header image.
  SDP sdp = StatData(data_handle_);
  EXPECT_EQ(sdp.records, 2u);
  EXPECT_EQ(sdp.flags & 1u, 1u);
  EXPECT_TRUE(FlushAll());
  EXPECT_EQ(Get32Le(FileBytes("emp.dbf"), 4), 2u);
}

TEST_F(InsertTest, DuplicateInUniqueSecondIndexUndoesTheFirstPack) {
  InsertRecord({ssn_, name_}, Employee("111115555", "CLARK"));
  Snapshot before = Take();

  // Another SSN, but the same name key CLAR5555.
  std::string record = Employee("999995555", "CLARKSON");
  PackChain chain(2);
  chain.Set(0, ssn_, 0, record.data());
  chain.Set(1, name_, kPrevious, record.data());
  EXPECT_EQ(chain.Run(INSERT_XB), 2);
  EXPECT_CODE(chain[1].stat, MLX_KEY_EXISTS);
  EXPECT_EQ(chain[0].stat, 0);
  // The values written before the undo stay in the packs.
  EXPECT_EQ(chain[0].recNo, 2);
  EXPECT_EQ(chain[1].recNo, -2);
  EXPECT_EQ(StatData(data_handle_).records, 1u);
  ExpectSame(before, "after the undo");
}

TEST_F(InsertTest, DuplicatesGetIncreasingEnumerators) {
  uint32_t lname = OpenIndex("lname.ix3", "LNAME", static_cast<int32_t>(data_handle_), kByteOrder | kDuplicates);
  ASSERT_EQ(StatIndex(lname).keyLength, 18u);
  const std::string value = std::string("SMITH") + std::string(11, ' ');
  for (int i = 0; i < 3; ++i) {
    std::string record = Employee("10000000" + std::to_string(i), "SMITH");
    PackChain chain(1);
    chain.Set(0, lname, 0, record.data());
    ASSERT_EQ(chain.Run(INSERT_XB), 0) << "record " << i << " stat " << chain[0].stat;
    EXPECT_EQ(chain[0].recNo, i + 1);
    const std::string expected = value + std::string(1, '\0') + static_cast<char>(i);
    EXPECT_EQ(chain.Key(0, 18), expected) << "enumerator of record " << i;
  }
  // Another value starts again at 0.
  std::string other = Employee("200000000", "JONES");
  PackChain chain(1);
  chain.Set(0, lname, 0, other.data());
  ASSERT_EQ(chain.Run(INSERT_XB), 0);
  EXPECT_EQ(chain.Key(0, 18).substr(16), std::string(2, '\0'));
  EXPECT_EQ(Keys(lname).size(), 4u);
}

// Keys that compare equal under a national order but differ in their bytes
// ("Osaka", "OSAKA") are duplicates: a further one takes the stored spelling
// of the highest enumerator, plus one.  GetKeyForRecord then walks the run of
// the value by the index's order, not by bytes, so it finds every record,
// and Update can move each record's key.
TEST_F(InsertTest, NationalDuplicatesAreFoundForTheirRecords) {
  uint32_t city = OpenIndex("city.ix3", "LNAME", static_cast<int32_t>(data_handle_), MLX_SORT_NATIONAL | kDuplicates);
  const char *const kNames[] = {"Osaka", "OSAKA", "osaka"};
  for (int i = 0; i < 3; ++i) {
    std::string record = Employee("30000000" + std::to_string(i), kNames[i]);
    PackChain chain(1);
    chain.Set(0, city, 0, record.data());
    ASSERT_EQ(chain.Run(INSERT_XB), 0) << kNames[i];
    const std::string expected =
        std::string("Osaka") + std::string(11, ' ') + std::string(1, '\0') + static_cast<char>(i);
    EXPECT_EQ(chain.Key(0, 18), expected) << "the key as stored for " << kNames[i];
  }
  for (int32_t rec_no = 1; rec_no <= 3; ++rec_no) {
    std::string record = GetRecord(data_handle_, rec_no);
    uint8_t key[72] = {};
    AP ap{GET_KEY_FOR_RECORD_XB, 0, city, rec_no, record.data(), key, nullptr};
    EXPECT_EQ(MARLIX(&ap), 0) << "record " << rec_no;
    EXPECT_EQ(key[17], rec_no - 1) << "record " << rec_no << " has enumerator " << rec_no - 1;
  }
  std::string moved = Employee("300000002", "KYOTO");
  PackChain chain(1);
  chain.Set(0, city, 3, moved.data());
  EXPECT_EQ(chain.Run(UPDATE_XB), 0) << "stat " << chain[0].stat;
  EXPECT_EQ(Keys(city).size(), 3u);
}

// Many duplicates of a few values, interleaved, so that the next
// enumerator's place falls at every point of a node and splits happen there:
// each value's keys carry 0, 1, 2 ... in record order; a freed enumerator 0
// is taken again before the highest grows.
TEST_F(InsertTest, DuplicatesAcrossSplitsCountUpInRecordOrder) {
  uint32_t lname = OpenIndex("lname.ix3", "LNAME", static_cast<int32_t>(data_handle_), kByteOrder | kDuplicates);
  const char *const kNames[] = {"BAKER", "SMITH", "ADAMS"};
  constexpr int kRecords = 300;
  for (int i = 0; i < kRecords; ++i) InsertRecord({lname}, Employee(std::to_string(100000000 + i), kNames[i % 3]));
  std::vector<KeyEntry> keys = Keys(lname);
  ASSERT_EQ(keys.size(), static_cast<size_t>(kRecords));
  // Key order: ADAMS (records 3, 6, ...), BAKER (1, 4, ...), SMITH (2, 5, ...).
  const int kFirstRecord[] = {3, 1, 2};
  for (int v = 0; v < 3; ++v) {
    for (int n = 0; n < kRecords / 3; ++n) {
      const KeyEntry &k = keys[static_cast<size_t>(v * (kRecords / 3) + n)];
      EXPECT_EQ(k.rec_no, kFirstRecord[v] + 3 * n) << v << " " << n;
      EXPECT_EQ(static_cast<uint8_t>(k.key[16]) << 8 | static_cast<uint8_t>(k.key[17]), n) << v << " " << n;
    }
  }
  // SMITH's enumerator 0 is freed: the next SMITH takes it, the one after
  // that the next above the highest.
  std::string smith0 = std::string("SMITH") + std::string(11, ' ') + std::string(2, '\0');
  AP del{DELETE_KEY_XB, 0, lname, 0, nullptr, smith0.data(), nullptr};
  ASSERT_EQ(MARLIX(&del), 0);
  for (int extra = 0; extra < 2; ++extra) {
    std::string record = Employee(std::to_string(200000000 + extra), "SMITH");
    PackChain chain(1);
    chain.Set(0, lname, 0, record.data());
    ASSERT_EQ(chain.Run(INSERT_XB), 0);
    const std::string stored = chain.Key(0, 18);
    EXPECT_EQ(static_cast<uint8_t>(stored[16]) << 8 | static_cast<uint8_t>(stored[17]), extra == 0 ? 0 : kRecords / 3);
  }
}

TEST_F(InsertTest, EnumeratorExhaustedIsRefusedAndUndone) {
  uint32_t lname = OpenIndex("lname.ix3", "LNAME", static_cast<int32_t>(data_handle_), kByteOrder | kDuplicates);
  InsertRecord({lname}, Employee("100000000", "SMITH"));
  std::string last = std::string("SMITH") + std::string(11, ' ') + "\xFF\xFF";
  ASSERT_EQ(StoreKey(lname, last, 1), 0);
  Snapshot before = Take();

  std::string record = Employee("100000001", "SMITH");
  PackChain chain(2);
  chain.Set(0, ssn_, 0, record.data());
  chain.Set(1, lname, kPrevious, record.data());
  EXPECT_EQ(chain.Run(INSERT_XB), 2);
  EXPECT_CODE(chain[1].stat, MLX_ENUMERATOR_EXHAUSTED);
  ExpectSame(before, "after 8554");
}

// Packs refused in their data part before anything is changed.
TEST_F(InsertTest, RefusedRecordNumbersChangeNothing) {
  uint32_t other_data = OpenEmployees("other.dbf");
  uint32_t other_ssn = OpenIndex("other.ix3", "SSN", static_cast<int32_t>(other_data), kByteOrder);
  uint32_t unlinked = OpenIndex("free.ix3", "", -1, kByteOrder | (8u << 8));
  InsertRecord({ssn_, name_}, Employee("111111111", "ADAMS"));
  Snapshot before = Take();

  struct Case {
    const char *what;
    std::vector<std::pair<uint32_t, int32_t>> packs;  // handle, recNo
    int32_t result;
    int32_t stat;
  };
  const Case cases[] = {
      {"positive recNo", {{ssn_, 5}}, -1, MLX_INSERT_BAD_RECNO},
      {"previous record without one", {{ssn_, kPrevious}}, -1, MLX_INSERT_NO_PREVIOUS_RECORD},
      {"previous record of another file", {{other_ssn, 0}, {name_, kPrevious}}, -2, MLX_INSERT_OTHER_DATA_FILE},
      {"unknown handle", {{ssn_, 0}, {4000, 0}}, -2, MLX_HANDLE_UNKNOWN},
      {"data-file handle", {{data_handle_, 0}}, -1, MLX_WRONG_HANDLE_KIND},
      {"index without data file", {{unlinked, 0}}, -1, MLX_HANDLE_UNKNOWN},
      {"positive recNo after a good pack", {{ssn_, 0}, {name_, 7}}, -2, MLX_INSERT_BAD_RECNO},
  };
  for (const Case &c : cases) {
    std::string record = Employee("333333333", "CROSS");
    PackChain chain(c.packs.size());
    for (size_t i = 0; i < c.packs.size(); ++i) {
      chain[i].handle = c.packs[i].first;
      chain[i].recNo = c.packs[i].second;
      chain[i].recData = record.data();
    }
    EXPECT_EQ(chain.Run(INSERT_XB), c.result) << c.what;
    EXPECT_EQ(chain[-c.result - 1].stat, c.stat) << c.what;
    ExpectSame(before, c.what);
    EXPECT_EQ(StatData(other_data).records, 0u) << c.what;
  }
}

// An index of sort type 0 takes its first key (no comparison is needed) and
// refuses the next with 8533: a plain index-side failure, undone, not an
// undo failure.
TEST_F(InsertTest, IndexWithoutAnOrderRefusesTheSecondKey) {
  uint32_t unordered = OpenIndex("none.ix3", "SSN", static_cast<int32_t>(data_handle_), 0);
  InsertRecord({unordered}, Employee("150000000", "UNDER"));
  Snapshot before = Take();
  std::string record = Employee("160000000", "UNDER");
  PackChain chain(2);
  chain.Set(0, ssn_, 0, record.data());
  chain.Set(1, unordered, kPrevious, record.data());
  EXPECT_EQ(chain.Run(INSERT_XB), 2);
  EXPECT_CODE(chain[1].stat, MLX_BAD_SORT_TYPE);
  EXPECT_EQ(chain[0].stat, 0);
  ExpectSame(before, "after 8533");
  indexes_.erase("none.ix3");  // its keys cannot be compared, so not walked at teardown
}

TEST_F(InsertTest, ExistingRecordGetsOnlyItsKeys) {
  std::string record = Employee("444444444", "DAVIS");
  int32_t rec_no = AddRecord(data_handle_, record);
  std::vector<uint8_t> file_before = (FlushAll(), FileBytes("emp.dbf"));
  PackChain chain(2);
  chain.Set(0, ssn_, -rec_no, record.data());
  chain[1].handle = name_;
  chain[1].recNo = kPrevious;  // the record that pack 1 named
  chain[1].recData = record.data();
  ASSERT_EQ(chain.Run(INSERT_XB), 0);
  EXPECT_EQ(chain[0].recNo, -rec_no);
  EXPECT_EQ(chain[1].recNo, -rec_no);
  EXPECT_EQ(Keys(ssn_), (std::vector<KeyEntry>{{"444444444", 1}}));
  EXPECT_EQ(Keys(name_), (std::vector<KeyEntry>{{"DAVI4444", 1}}));
  EXPECT_TRUE(FlushAll());
  EXPECT_EQ(FileBytes("emp.dbf"), file_before);
}

TEST_F(InsertTest, TooManyPacksUndoesTheFirst256) {
  Snapshot before = Take();
  std::vector<std::string> records;
  for (int i = 0; i < 257; ++i) records.push_back(Employee(std::to_string(100000000 + i), "EVANS"));
  PackChain chain(257);
  for (int i = 0; i < 257; ++i) {
    chain[i].handle = ssn_;
    chain[i].recData = records[i].data();
  }
  EXPECT_EQ(chain.Run(INSERT_XB), 257);
  EXPECT_CODE(chain[256].stat, MLX_TOO_MANY_PACKS);
  EXPECT_EQ(chain[255].stat, 0);
  EXPECT_EQ(chain[255].recNo, 256);
  EXPECT_EQ(chain[256].recNo, 0);
  ExpectSame(before, "after 257 packs");
}

TEST_F(InsertTest, BadLinkAfterTheLastPackUndoesEverything) {
  Snapshot before = Take();
  std::string a = Employee("500000001", "FOSTER");
  std::string b = Employee("500000002", "GRANT");
  PackChain chain(3);
  chain.Set(0, ssn_, 0, a.data());
  chain.Set(1, name_, kPrevious, a.data());
  chain.Set(2, ssn_, 0, b.data());
  chain[2].nextFlag = static_cast<AP *>(MARLIX_BAD_LINK);
  EXPECT_EQ(chain.Run(INSERT_XB, /*keep_last_link=*/true), -3);
  EXPECT_CODE(chain[2].stat, MLX_BAD_LIST_LINK);
  EXPECT_EQ(chain[2].recNo, 2);
  ExpectSame(before, "after a bad link");
}

TEST_F(InsertTest, NoKeyBuilderFailsInTheFirstPack) {
  Snapshot before = Take();
  ASSERT_EQ(SetSysVariable(SYSVAR_KEY_BUILDER, 0), 0);
  std::string record = Employee("600000000", "HILL");
  PackChain chain(2);
  chain.Set(0, ssn_, 0, record.data());
  chain.Set(1, name_, kPrevious, record.data());
  EXPECT_EQ(chain.Run(INSERT_XB), 1);
  EXPECT_CODE(chain[0].stat, MLX_NO_KEY_BUILDER);
  ASSERT_EQ(SetSysVariable(SYSVAR_KEY_BUILDER, reinterpret_cast<uintptr_t>(&BuiltinKeyBuild)), 0);
  ExpectSame(before, "without a key builder");
}

TEST_F(InsertTest, SkipTagWarningDoesNotStopTheInsert) {
  ASSERT_EQ(SetSysVariable(SYSVAR_SKIP_TAG, '*'), 0);
  std::string record = Employee("700000000", "IRWIN", "ANN", '*');
  PackChain chain(1);
  chain.Set(0, ssn_, 0, record.data());
  EXPECT_EQ(chain.Run(INSERT_XB), 0);
  EXPECT_EQ(chain[0].stat, 0);
  EXPECT_EQ(Keys(ssn_), (std::vector<KeyEntry>{{"700000000", 1}}));
}

// A key-build routine that, before building a key, records the record count
// and key count that the data file's and the SSN index's headers hold on
// disk at that moment.
struct DiskSpy {
  static inline std::vector<std::pair<uint32_t, uint32_t>> seen;
  static int32_t MARLIX_CALLBACK Build(uint32_t handle, const void *record, void *key, uint32_t *key_length,
                                       uint32_t *sort) {
    seen.emplace_back(Get32Le(FileBytes("emp.dbf"), 4), Get32Le(FileBytes("ssn.ix3"), 12));
    return BuiltinKeyBuild(handle, record, key, key_length, sort);
  }
};

TEST_F(InsertTest, CommitOptionPutsHeadersOnDiskAfterEachPack) {
  ASSERT_EQ(SetSysVariable(SYSVAR_COMMIT_EACH_PACK, 1), 0);
  ASSERT_EQ(SetSysVariable(SYSVAR_KEY_BUILDER, reinterpret_cast<uintptr_t>(&DiskSpy::Build)), 0);
  DiskSpy::seen.clear();
  std::vector<std::string> records = {Employee("800000001", "JONES"), Employee("800000002", "KING"),
                                      Employee("800000003", "LEWIS")};
  PackChain chain(3);
  for (int i = 0; i < 3; ++i) {
    chain[i].handle = ssn_;
    chain[i].recData = records[i].data();
  }
  ASSERT_EQ(chain.Run(INSERT_XB), 0);
  EXPECT_EQ(DiskSpy::seen, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 1}, {2, 2}}));
  // The last pack's headers are written too: nothing is left dirty.
  EXPECT_EQ(StatData(data_handle_).flags & 1u, 0u);
  EXPECT_EQ(StatIndex(ssn_).flags & 1u, 0u);
  EXPECT_EQ(Get32Le(FileBytes("ssn.ix3"), 12), 3u);
}

// A key-build routine that, while the engine is inside Insert or Update,
// lets another thread try a serialised call (FlushDataHeader) with no wait.
struct OtherThread {
  static inline uint32_t data_handle = 0;
  static inline std::vector<int32_t> results;
  static int32_t MARLIX_CALLBACK Build(uint32_t handle, const void *record, void *key, uint32_t *key_length,
                                       uint32_t *sort) {
    std::thread other([] {
      HP hp{FLUSH_DATA_HEADER_XB, 0, data_handle};
      results.push_back(MARLIX(&hp));
    });
    other.join();
    return BuiltinKeyBuild(handle, record, key, key_length, sort);
  }
};

TEST_F(InsertTest, InsertAndUpdateHoldTheEngineMutexThroughout) {
  ASSERT_EQ(SetSysVariable(SYSVAR_MUTEX_WAIT, 0), 0);
  ASSERT_EQ(SetSysVariable(SYSVAR_KEY_BUILDER, reinterpret_cast<uintptr_t>(&OtherThread::Build)), 0);
  OtherThread::data_handle = data_handle_;
  OtherThread::results.clear();
  std::string record = Employee("130000000", "TATE");
  PackChain chain(2);
  chain.Set(0, ssn_, 0, record.data());
  chain.Set(1, name_, kPrevious, record.data());
  ASSERT_EQ(chain.Run(INSERT_XB), 0);
  std::string changed = Employee("140000000", "TATE");
  PackChain update(1);
  update.Set(0, ssn_, 1, changed.data());
  ASSERT_EQ(update.Run(UPDATE_XB), 0);
  ASSERT_EQ(SetSysVariable(SYSVAR_KEY_BUILDER, reinterpret_cast<uintptr_t>(&BuiltinKeyBuild)), 0);
  // Two keys built by the insert, two (new and old) by the update, and one
  // more by GetKeyForRecord: each time the other thread was turned away.
  ASSERT_GE(OtherThread::results.size(), 4u);
  for (int32_t result : OtherThread::results) EXPECT_EQ(result, MLX_OS_TIMEOUT);
}

TEST_F(InsertTest, UndoCutsEveryTouchedDataFile) {
  uint32_t other_data = OpenEmployees("other.dbf");
  uint32_t other_ssn = OpenIndex("other.ix3", "SSN", static_cast<int32_t>(other_data), kByteOrder);
  InsertRecord({other_ssn}, Employee("900000000", "MOORE"));
  Snapshot before = Take();

  // Pack 3 repeats the other file's SSN: packs 1 and 2 are undone in both files.
  std::string a = Employee("910000000", "NASH");
  std::string b = Employee("920000000", "OWEN");
  std::string c = Employee("900000000", "PRICE");
  PackChain chain(3);
  chain.Set(0, ssn_, 0, a.data());
  chain.Set(1, other_ssn, 0, b.data());
  chain.Set(2, other_ssn, 0, c.data());
  EXPECT_EQ(chain.Run(INSERT_XB), 3);
  EXPECT_CODE(chain[2].stat, MLX_KEY_EXISTS);
  EXPECT_EQ(chain[2].recNo, 3);
  ExpectSame(before, "after the undo");
  EXPECT_EQ(StatData(other_data).records, 1u);
  EXPECT_EQ(StatData(data_handle_).records, 0u);
}

TEST_F(InsertTest, SharedKeyBufferIsUndoneFromTheStoredKeys) {
  Snapshot before = Take();
  // All packs write their key into one buffer; the undo must still remove
  // each pack's own key.
  std::vector<std::string> records = {Employee("120000001", "QUINN"), Employee("120000002", "REED"),
                                      Employee("120000001", "SHAW")};
  uint8_t shared_key[72] = {};
  PackChain chain(3);
  for (int i = 0; i < 3; ++i) {
    chain[i].handle = ssn_;
    chain[i].recData = records[i].data();
    chain[i].keyData = shared_key;
  }
  EXPECT_EQ(chain.Run(INSERT_XB), 3);
  EXPECT_CODE(chain[2].stat, MLX_KEY_EXISTS);
  EXPECT_EQ(chain[0].stat, 0);
  ExpectSame(before, "after the undo");
}

}  // namespace
}  // namespace marlix::txntest
