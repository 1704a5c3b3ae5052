// UPDATE_XB: records rewritten and their keys moved as one all-or-nothing step.
#include <string>
#include <vector>

#include "tests/txn_fixture.h"

namespace marlix::txntest {
namespace {

// Fixture with three flushed employees and two indexes without duplicates, so that an update can
// collide in either one. Tests take a Snapshot, run a list of packs and compare. A positive result
// is the position, from 1, of a pack refused on the index side; a negative one is the position on
// the data side.
class UpdateTest : public TxnTest {
 protected:
  void SetUp() override {
    TxnTest::SetUp();
    data_handle_ = OpenEmployees("emp.dbf");
    ssn_ = OpenIndex("ssn.ix3", "SSN", static_cast<int32_t>(data_handle_), kByteOrder);
    // The key is the first four letters of LNAME and the last four digits of SSN: ADAMS with
    // 111111111 gives ADAM1111. A new SSN can therefore move the key here as well.
    name_ = OpenIndex("name.ix3", "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)", static_cast<int32_t>(data_handle_), kByteOrder);
    InsertRecord({ssn_, name_}, Employee("111111111", "ADAMS"));
    InsertRecord({ssn_, name_}, Employee("222222222", "BAKER"));
    InsertRecord({ssn_, name_}, Employee("333333333", "CLARK"));
    // Leaves the headers clean, so that a dirty bit (bit 0 of flags) seen later comes from the
    // update under test.
    ASSERT_TRUE(FlushAll());
  }

  // Runs a one-pack update of record `rec_no` in `index`.
  int32_t UpdateOne(uint32_t index, int32_t rec_no, std::string &record) {
    PackChain chain(1);
    chain.Set(0, index, rec_no, record.data());
    int32_t result = chain.Run(UPDATE_XB);
    // The chain ends with this method, so the pack's status and key are kept in members. A later
    // call overwrites them.
    last_stat_ = chain[0].stat;
    last_key_ = chain.Key(0, StatIndex(index).keyLength);
    return result;
  }

  uint32_t data_handle_ = 0;
  uint32_t ssn_ = 0;
  uint32_t name_ = 0;
  int32_t last_stat_ = 0;
  std::string last_key_;
};

TEST_F(UpdateTest, UnchangedImageChangesNothing) {
  Snapshot before = Take();
  // The very bytes that are stored, sent back as the new image.
  std::string record = GetRecord(data_handle_, 2);
  EXPECT_EQ(UpdateOne(ssn_, 2, record), 0);
  EXPECT_EQ(last_stat_, 0);
  // Not even the header image is dirty.
  EXPECT_EQ(StatData(data_handle_).flags & 1u, 0u);
  EXPECT_EQ(StatIndex(ssn_).flags & 1u, 0u);
  ExpectSame(before, "after an unchanged update");
}

TEST_F(UpdateTest, NonKeyChangeWritesOnlyTheRecord) {
  Snapshot before = Take();
  // Same SSN and last name, so neither key changes and only the rest of the record differs.
  std::string record = Employee("222222222", "BAKER", "BOB");
  EXPECT_EQ(UpdateOne(ssn_, 2, record), 0);
  EXPECT_EQ(GetRecord(data_handle_, 2), record);
  EXPECT_EQ(StatData(data_handle_).flags & 1u, 1u);
  EXPECT_EQ(StatIndex(ssn_).flags & 1u, 0u) << "the index is not touched";
  EXPECT_EQ(Keys(ssn_), before.keys["ssn.ix3"]);
  EXPECT_EQ(Keys(name_), before.keys["name.ix3"]);
}

TEST_F(UpdateTest, KeyChangeMovesTheKey) {
  std::string record = Employee("444444444", "BAKER");
  EXPECT_EQ(UpdateOne(ssn_, 2, record), 0);
  EXPECT_EQ(last_key_, "444444444");
  EXPECT_EQ(GetRecord(data_handle_, 2), record);
  // In key order: record 2 now comes last, as 444444444 sorts after 333333333.
  EXPECT_EQ(Keys(ssn_), (std::vector<KeyEntry>{{"111111111", 1}, {"333333333", 3}, {"444444444", 2}}));
  // The name index was not in the list: its key is stale, as the caller asked.
  EXPECT_EQ(Keys(name_)[1], (KeyEntry{"BAKE2222", 2}));
}

TEST_F(UpdateTest, KeyChangeInDuplicatesIndexKeepsEnumeratorsApart) {
  // The new index starts empty: records 1 to 3 get no keys in it, so only records 4 to 7 appear
  // below.
  uint32_t lname = OpenIndex("lname.ix3", "LNAME", static_cast<int32_t>(data_handle_), kByteOrder | kDuplicates);
  const std::string smith = std::string("SMITH") + std::string(11, ' ');
  const std::string jones = std::string("JONES") + std::string(11, ' ');
  // A key in a duplicates index is the value followed by a two-byte enumerator, high byte first:
  // the second JONES ends in 0, 1.
  auto key = [](const std::string &value, int e) { return value + std::string(1, '\0') + static_cast<char>(e); };
  // Records 4, 5, 6 are SMITH (enumerators 0, 1, 2), record 7 is JONES (0).
  for (int i = 0; i < 3; ++i) InsertRecord({lname}, Employee("50000000" + std::to_string(i), "SMITH"));
  InsertRecord({lname}, Employee("600000000", "JONES"));

  std::string record = Employee("500000001", "JONES");
  EXPECT_EQ(UpdateOne(lname, 5, record), 0) << last_stat_;
  EXPECT_EQ(last_key_, key(jones, 1));
  // Record 5 takes the next free JONES enumerator, 1. The SMITH keys are not renumbered, so 0 and
  // 2 stay with a gap between them.
  EXPECT_EQ(Keys(lname),
            (std::vector<KeyEntry>{{key(jones, 0), 7}, {key(jones, 1), 5}, {key(smith, 0), 4}, {key(smith, 2), 6}}));
}

TEST_F(UpdateTest, TwoIndexUpdateIsUndoneWhenTheSecondIndexRefuses) {
  Snapshot before = Take();
  // Record 1 gets a new SSN and a name key equal to record 3's (CLAR3333).
  std::string record = Employee("999993333", "CLARKE");
  // The first pack can succeed, since SSN 999993333 is free; the second must fail. That leaves a
  // moved key to put back.
  PackChain chain(2);
  for (int i = 0; i < 2; ++i) {
    chain[i].handle = i == 0 ? ssn_ : name_;
    chain[i].recNo = 1;
    chain[i].recData = record.data();
  }
  EXPECT_EQ(chain.Run(UPDATE_XB), 2);
  EXPECT_CODE(chain[1].stat, MLX_KEY_EXISTS);
  // A status of 0 in an earlier pack does not mean that its change was kept: here it was undone.
  EXPECT_EQ(chain[0].stat, 0);
  ExpectSame(before, "after the undo");
}

TEST_F(UpdateTest, KeysCanMoveBetweenRecordsInOneCall) {
  // Record 2 gives up SSN 222222222 and record 1 takes it, in one list.
  std::string r2 = Employee("777777777", "BAKER");
  std::string r1 = Employee("222222222", "ADAMS");
  PackChain chain(2);
  // The order matters: this pack frees 222222222 before the next one stores it in an index without
  // duplicates.
  chain.Set(0, ssn_, 2, r2.data());
  chain.Set(1, ssn_, 1, r1.data());
  ASSERT_EQ(chain.Run(UPDATE_XB), 0) << chain[0].stat << " " << chain[1].stat;
  EXPECT_EQ(Keys(ssn_), (std::vector<KeyEntry>{{"222222222", 1}, {"333333333", 3}, {"777777777", 2}}));

  // The same moves followed by a bad link are undone without a collision.
  Snapshot before = Take();
  // Record 1 is to take 777777777, which record 2 gives up. Undoing this has to run backwards:
  // record 1 must let go of the key before record 2 can have it again.
  std::string r2b = Employee("888888888", "BAKER");
  std::string r1b = Employee("777777777", "ADAMS");
  chain[0].recData = r2b.data();
  chain[1].recData = r1b.data();
  chain[1].nextFlag = static_cast<AP *>(MARLIX_BAD_LINK);
  // The last link is kept so that the bad value set above reaches the engine.
  EXPECT_EQ(chain.Run(UPDATE_XB, /*keep_last_link=*/true), -2);
  EXPECT_CODE(chain[1].stat, MLX_BAD_LIST_LINK);
  ExpectSame(before, "after the bad link");
}

TEST_F(UpdateTest, SameRecordInTwoPacksIsWrittenOnceFromTheFirstChangedImage) {
  std::string unchanged = GetRecord(data_handle_, 3);
  std::string first = Employee("333333333", "CLARK", "CAROL");
  std::string second = Employee("333333333", "CLARK", "CORA");
  PackChain chain(3);
  const std::string *images[] = {&unchanged, &first, &second};
  for (int i = 0; i < 3; ++i) {
    // The first two packs go to the SSN index and the third to the name index, all for record 3.
    // No image changes a key, so only the choice of image is tested.
    chain[i].handle = i == 2 ? name_ : ssn_;
    chain[i].recNo = 3;
    chain[i].recData = const_cast<char *>(images[i]->data());
  }
  ASSERT_EQ(chain.Run(UPDATE_XB), 0);
  // The unchanged image in the first pack is passed over, and the third image is dropped although
  // the call returns 0. Packs for one record should therefore carry the same image.
  EXPECT_EQ(GetRecord(data_handle_, 3), first);
}

// Lists refused before any key or record is touched.
TEST_F(UpdateTest, RefusedListsChangeNothing) {
  Snapshot before = Take();
  struct Case {
    const char *what;
    std::vector<std::pair<uint32_t, int32_t>> packs;  // handle, recNo
    int32_t result;
    int32_t stat;
  };
  // Three records exist, so 4 is the first number beyond the count. When no pack names a record,
  // the refusal is reported at the last pack, here -2.
  const Case cases[] = {
      {"no pack names a record", {{ssn_, 0}, {name_, 0}}, -2, MLX_UPDATE_NO_RECORD},
      {"record beyond the count", {{ssn_, 99}}, -1, MLX_BAD_RECORD_NUMBER},
      {"second record beyond the count", {{ssn_, 1}, {name_, 4}}, -2, MLX_BAD_RECORD_NUMBER},
      {"negative record number", {{ssn_, -2}}, 1, MLX_UPDATE_RECORD_MISSING},
      {"unknown index handle", {{ssn_, 1}, {4000, 1}}, 2, MLX_HANDLE_UNKNOWN},
      {"data-file handle", {{data_handle_, 1}}, 1, MLX_WRONG_HANDLE_KIND},
  };
  // Differs from all stored records in SSN and name, so a change that slipped through would show
  // in the snapshot.
  std::string record = Employee("121212121", "ZED");
  for (const Case &c : cases) {
    PackChain chain(c.packs.size());
    for (size_t i = 0; i < c.packs.size(); ++i) {
      chain[i].handle = c.packs[i].first;
      chain[i].recNo = c.packs[i].second;
      chain[i].recData = record.data();
    }
    const int32_t result = chain.Run(UPDATE_XB);
    EXPECT_EQ(result, c.result) << c.what;
    // The sign only tells the side; both 2 and -2 point to chain[1].
    const size_t at = static_cast<size_t>(result < 0 ? -result : result) - 1;
    EXPECT_EQ(chain[at].stat, c.stat) << c.what;
    // One snapshot serves all cases, because no case may change anything.
    ExpectSame(before, c.what);
  }
}

TEST_F(UpdateTest, NullRecordImageIsRefusedIndexSide) {
  Snapshot before = Take();
  PackChain chain(1);
  // recData is not set, so the pack reaches the engine with a null image.
  chain[0].handle = ssn_;
  chain[0].recNo = 1;
  EXPECT_EQ(chain.Run(UPDATE_XB), 1);
  EXPECT_CODE(chain[0].stat, MLX_NULL_RECORD_BUFFER);
  ExpectSame(before, "null image");
}

TEST_F(UpdateTest, TooManyPacksIsRefused) {
  // The list's length is judged before any pack is looked at: whatever the
  // first 256 packs hold, the 257th is the one refused.
  Snapshot before = Take();
  std::string record = Employee("454545454", "ADAMS");
  struct Case {
    const char *what;
    size_t bad_pack;  // the pack spoiled as the case says (257: none)
    uint32_t handle;  // its handle
    int32_t rec_no;   // its recNo
  };
  const Case cases[] = {
      {"every pack sound", 257, 0, 0},
      {"first pack names an unknown index", 0, 4000, 1},
      {"a middle pack names a data file", 100, data_handle_, 1},
      {"a pack names a record beyond the count", 5, ssn_, 99},
  };
  for (const Case &c : cases) {
    PackChain chain(257);
    for (size_t i = 0; i < 257; ++i) {
      chain[i].handle = ssn_;
      chain[i].recNo = 1;
      chain[i].recData = record.data();
      // A marker that differs from the expected 0, so that the check below proves the engine wrote
      // each status.
      chain[i].stat = -7;
    }
    // Only indexes below 257 exist; 257 itself means that no pack is spoiled.
    if (c.bad_pack < 257) {
      chain[c.bad_pack].handle = c.handle;
      chain[c.bad_pack].recNo = c.rec_no;
    }
    EXPECT_EQ(chain.Run(UPDATE_XB), 257) << c.what;
    EXPECT_EQ(chain[256].stat, MLX_TOO_MANY_PACKS) << c.what;
    // The spoiled pack must read 0 as well, which shows that its handle and record number were not
    // judged.
    for (size_t i = 0; i < 256; ++i) ASSERT_EQ(chain[i].stat, 0) << c.what << ", pack " << i + 1;
    ExpectSame(before, c.what);
  }
}

TEST_F(UpdateTest, WorkAreaIsFreedOnSuccessAndFailure) {
  // One value holds two 16-bit counters: allocations in the low half, frees in the next.
  auto counters = [] { return SysVariable(SYSVAR_ALLOC_COUNTERS); };
  std::string good = Employee("565656565", "ADAMS");
  std::string clash = Employee("333333333", "ADAMS");  // record 3's SSN
  // The first image succeeds and the second collides, so both ways out of the call are measured.
  for (std::string *record : {&good, &clash}) {
    const uintptr_t before = counters();
    (void)UpdateOne(ssn_, 1, *record);
    const uintptr_t after = counters();
    const uint32_t allocations = (after & 0xFFFF) - (before & 0xFFFF);
    const uint32_t frees = ((after >> 16) & 0xFFFF) - ((before >> 16) & 0xFFFF);
    // Without this, the equality below would also hold for a call that allocated nothing.
    EXPECT_GE(allocations, 1u);
    EXPECT_EQ(allocations, frees);
  }
  // last_stat_ comes from the second run, so this confirms that the failing path was really taken.
  EXPECT_CODE(last_stat_, MLX_KEY_EXISTS);
}

TEST_F(UpdateTest, CommitOptionWritesHeadersAndRecords) {
  // With this option the headers are written within the call, so the dirty bits are clear
  // afterwards. Without it, a changed record leaves the data header dirty, as
  // NonKeyChangeWritesOnlyTheRecord shows.
  ASSERT_EQ(SetSysVariable(SYSVAR_COMMIT_EACH_PACK, 1), 0);
  std::string record = Employee("676767676", "ADAMS");
  EXPECT_EQ(UpdateOne(ssn_, 1, record), 0);
  EXPECT_EQ(StatData(data_handle_).flags & 1u, 0u);
  EXPECT_EQ(StatIndex(ssn_).flags & 1u, 0u);
}

}  // namespace
}  // namespace marlix::txntest
