// Key-and-record access on an index linked to a data file: records read in
// key order, failures of the key step and of the record read, indexes
// without a data file; and GetKeyForRecord through runs of duplicates.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "btree_fixture.h"
#include "engine/index/btree.h"

namespace marlix::test {
namespace {

constexpr uint32_t kRecordLength = 9;  // tag byte + NAME C(8)

// Each test builds its own index over the data file opened here. Record numbers follow the order
// in which Fill is given the names, starting at 1, so a test can name a record by its place in
// that list.
class KeyRecordTest : public BtreeTest {
 protected:
  void SetUp() override {
    BtreeTest::SetUp();
    FD field{};
    // The zeroed FD supplies the fields not set here, and strncpy fills the rest of the name with
    // zero bytes.
    std::strncpy(field.fieldName, "NAME", 10);
    field.fieldType = 'C';
    field.fieldLen = 8;
    CDP cdp{CREATE_DATA_XB, 0, "names.dbf", 1, &field, 0x03};
    ASSERT_EQ(Call(&cdp), 0);
    OP op{OPEN_DATA_XB, 0, 0, "names.dbf", MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE, -1};
    ASSERT_EQ(Call(&op), 0);
    data_ = op.handle;
  }

  // Creates and opens an index on NAME (`dups`: with enumerators).
  uint32_t NameIndex(const char *name, bool dups) {
    // With `dups` a key is ten bytes, the eight of NAME followed by a two-byte enumerator; without
    // it a key is eight. Key buffers passed to calls on the index must match.
    CIP cip{CREATE_INDEX_XB, 0, name, "NAME", static_cast<int32_t>(data_), dups ? 0x10001u : 0x1u, 0, 0, nullptr, 512};
    EXPECT_EQ(Call(&cip), 0);
    return OpenIndex(name, static_cast<int32_t>(data_));
  }

  int32_t AddRecord(const std::string &name) {
    // The leading blank is the tag byte of a record that is not deleted. The resize pads with
    // blanks, so CLARK becomes a blank, the name and three more blanks, nine bytes in all.
    std::string record = " " + name;
    record.resize(kRecordLength, ' ');
    // The record number goes in as 0 and is read back from the pack after the call.
    AP ap{ADD_RECORD_XB, 0, data_, 0, record.data(), nullptr, nullptr};
    EXPECT_EQ(Call(&ap), 0);
    return ap.recNo;
  }

  // Adds the records and stores their keys (enumerators in record order).
  void Fill(uint32_t index, const std::vector<std::string> &names, bool dups) {
    // Names stored so far, which the enumerator is counted from. It is kept without `dups` too,
    // where nothing reads it.
    std::vector<std::string> seen;
    for (const std::string &n : names) {
      int32_t rec = AddRecord(n);
      std::string key = Padded(n);
      if (dups) {
        // The enumerator is the number of earlier records with the same name. For JONES, SMITH,
        // SMITH, ADAMS, SMITH the three SMITH keys get 0, 1 and 2, for records 2, 3 and 5.
        const uint16_t e = static_cast<uint16_t>(std::count(seen.begin(), seen.end(), n));
        // The high byte goes first, so that keys of one name, compared byte by byte, sort by
        // enumerator.
        key += std::string{static_cast<char>(e >> 8), static_cast<char>(e & 0xFF)};
      }
      seen.push_back(n);
      // A failed assertion here leaves Fill but not the test that called it, which then runs on
      // with a partly filled index.
      ASSERT_EQ(KeyCall(STORE_KEY_XB, index, key.data(), &rec), 0) << n;
    }
  }

  static std::string Enumerator(uint16_t e) {
    return std::string{static_cast<char>(e >> 8), static_cast<char>(e & 0xFF)};
  }
  // Brings a name to the form its key has in the index, filled with blanks to eight bytes. Tests
  // use it for search keys as well as for expected results.
  static std::string Padded(std::string n) {
    n.resize(8, ' ');
    return n;
  }

  uint32_t data_ = 0;
};

TEST_F(KeyRecordTest, ReadsEveryRecordOnceInKeyOrder) {
  uint32_t ix = NameIndex("names.ix3", false);
  // The names are added out of key order, so record numbers and key order differ and a walk by
  // record number would not pass.
  Fill(ix, {"MILLER", "ADAMS", "YOUNG", "CLARK", "BAKER"}, false);
  std::string key(8, '\0');
  std::string record(kRecordLength, '\0');
  int32_t rec = 0;
  std::vector<std::string> seen;
  int32_t rc = KeyCall(GET_FIRST_XB, ix, key.data(), &rec, record.data());
  while (rc == 0) {
    // The NAME part of the record must equal the key, which shows that the record read is the one
    // the key points to.
    EXPECT_EQ(record.substr(1), key);
    seen.push_back(key);
    rc = KeyCall(GET_NEXT_XB, ix, key.data(), &rec, record.data());
  }
  // The loop ends on any nonzero code, so this check tells a complete walk from one broken off by
  // an error.
  EXPECT_EQ(rc, MLX_END_OF_INDEX);
  EXPECT_EQ(seen, (std::vector<std::string>{"ADAMS   ", "BAKER   ", "CLARK   ", "MILLER  ", "YOUNG   "}));
  EXPECT_EQ(record, " YOUNG   ");  // still the last record read
  // Backwards from the end.
  ASSERT_EQ(KeyCall(GET_LAST_XB, ix, key.data(), &rec, record.data()), 0);
  EXPECT_EQ(record, " YOUNG   ");
  ASSERT_EQ(KeyCall(GET_PREV_XB, ix, key.data(), &rec, record.data()), 0);
  EXPECT_EQ(record, " MILLER  ");
  // MILLER was the first name added, hence record 1 although it is fourth in key order.
  EXPECT_EQ(rec, 1);
}

TEST_F(KeyRecordTest, FailedKeyStepTouchesNeitherRecordNorNumber) {
  uint32_t ix = NameIndex("names.ix3", false);
  Fill(ix, {"MILLER", "ADAMS", "YOUNG"}, false);
  struct Case {
    uint32_t func;
    const char *key;
    int32_t rc;
    const char *record;  // expected afterwards; "untouched" keeps the fill
  };
  // The cases run in order on one index position. The failed search for BROWN leaves it between
  // ADAMS and MILLER, from where the next step reaches MILLER; the search for ADAMS then puts it
  // on the first key, so that the step back fails.
  const Case cases[] = {
      {GET_EQUAL_XB, "BROWN   ", MLX_KEY_NOT_FOUND, "untouched"},
      {GET_NEXT_XB, "BROWN   ", 0, " MILLER  "},  // from between the neighbours
      {GET_EQUAL_XB, "ADAMS   ", 0, " ADAMS   "},
      {GET_PREV_XB, "", MLX_BEGINNING_OF_INDEX, "untouched"},
      {GET_EQUAL_OR_GREATER_XB, "N       ", 0, " YOUNG   "},
      {GET_EQUAL_OR_LESSER_XB, "N       ", 0, " MILLER  "},
      {GET_EQUAL_OR_GREATER_XB, "Z       ", MLX_END_OF_INDEX, "untouched"},
      {GET_EQUAL_OR_LESSER_XB, "A       ", MLX_BEGINNING_OF_INDEX, "untouched"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.func));
    std::string key = c.key;
    // This lengthens just the empty key of the GET_PREV case, so that the call has eight bytes to
    // write to; the other keys have eight characters already.
    key.resize(8, '\0');
    std::string record(kRecordLength, '#');
    // Neither -5 nor the row of # can come from the index or the data file, so a write by a
    // failing call would show.
    int32_t rec = -5;
    EXPECT_EQ(KeyCall(c.func, ix, key.data(), &rec, record.data()), c.rc);
    // The word in the table for these cases is not compared; the buffer is checked against its
    // fill instead.
    if (c.rc != 0) {
      EXPECT_EQ(rec, -5);
      EXPECT_EQ(record, std::string(kRecordLength, '#'));
    } else {
      EXPECT_EQ(record, c.record);
    }
  }
}

// A null record buffer is refused by the record read, as GetRecord refuses
// it: the key step has run by then, so the position, the current key and
// `recNo` are those of the key found.  A failing key step decides first.
TEST_F(KeyRecordTest, NullRecordBufferFailsAtTheReadAfterTheKeyStep) {
  uint32_t ix = NameIndex("names.ix3", false);
  Fill(ix, {"ADAMS", "BAKER", "CLARK"}, false);
  struct Case {
    uint32_t func;
    const char *in;  // keyData passed
    int32_t rc;
    const char *out;  // keyData and current key afterwards
    int32_t rec;      // recNo afterwards (-5: not written)
  };
  // Each case starts from the position the one before left. GET_FIRST fails at the record read,
  // yet the following GET_NEXT goes on to BAKER, which shows that the position had moved to ADAMS.
  const Case cases[] = {
      {GET_FIRST_XB, "", MLX_NULL_RECORD_BUFFER, "ADAMS", 1},
      {GET_NEXT_XB, "", MLX_NULL_RECORD_BUFFER, "BAKER", 2},
      {GET_LAST_XB, "", MLX_NULL_RECORD_BUFFER, "CLARK", 3},
      {GET_PREV_XB, "", MLX_NULL_RECORD_BUFFER, "BAKER", 2},
      {GET_EQUAL_XB, "CLARK", MLX_NULL_RECORD_BUFFER, "CLARK", 3},
      {GET_EQUAL_OR_GREATER_XB, "B", MLX_NULL_RECORD_BUFFER, "BAKER", 2},
      {GET_EQUAL_OR_LESSER_XB, "C", MLX_NULL_RECORD_BUFFER, "BAKER", 2},
      {GET_EQUAL_XB, "BROWN", MLX_KEY_NOT_FOUND, nullptr, -5},  // current key stays BAKER
      {GET_NEXT_XB, "", MLX_NULL_RECORD_BUFFER, "CLARK", 3},    // from between BAKER and CLARK
      {GET_NEXT_XB, "", MLX_END_OF_INDEX, nullptr, -5},
  };
  // The first case replaces this value before it is compared; later it carries the expected
  // current key across the cases whose key step fails.
  std::string current = Padded("BAKER");
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases) + ": " + std::to_string(c.func) + " " + c.in);
    std::string key = c.in[0] != 0 ? Padded(c.in) : std::string(8, '\0');
    const std::string passed = key;
    int32_t rec = -5;
    EXPECT_EQ(KeyCall(c.func, ix, key.data(), &rec, nullptr), c.rc);
    EXPECT_EQ(rec, c.rec);
    if (c.out != nullptr) {
      current = Padded(c.out);
      // An exact find must hand back the bytes passed in. A neighbour found in place of the key
      // asked for overwrites them, as a search with B comes back with BAKER.
      const bool keeps_key = c.func == GET_EQUAL_XB || (c.func == GET_EQUAL_OR_GREATER_XB && passed == current);
      EXPECT_EQ(key, keeps_key ? passed : current);
    } else {
      EXPECT_EQ(key, passed);
    }
    // The current key is read after failures too. Reading it must not move the position, because
    // the next case steps on from there.
    std::string got(8, '\0');
    int32_t got_rec = 0;
    ASSERT_EQ(KeyCall(GET_CURRENT_KEY_XB, ix, got.data(), &got_rec), 0);
    EXPECT_EQ(got, current);
  }
}

TEST_F(KeyRecordTest, FailedRecordReadKeepsThePositionOnTheKeyFound) {
  uint32_t ix = NameIndex("names.ix3", false);
  Fill(ix, {"ADAMS"}, false);
  std::string key = Padded("GHOST");
  int32_t rec = 99;  // no such record
  // Storing accepts a number beyond the end of the data file, so the index can hold a key whose
  // record cannot be read.
  ASSERT_EQ(KeyCall(STORE_KEY_XB, ix, key.data(), &rec), 0);
  std::string record(kRecordLength, '#');
  // Cleared so that the 99 checked below has to come from the call and not from the store above.
  rec = 0;
  EXPECT_EQ(KeyCall(GET_LAST_XB, ix, key.data(), &rec, record.data()), MLX_BAD_RECORD_NUMBER);
  EXPECT_EQ(rec, 99);
  EXPECT_EQ(key, Padded("GHOST"));
  std::string current(8, '\0');
  int32_t current_rec = 0;
  ASSERT_EQ(KeyCall(GET_CURRENT_KEY_XB, ix, current.data(), &current_rec), 0);
  EXPECT_EQ(current, Padded("GHOST"));
  EXPECT_EQ(current_rec, 99);
  // A step back from GHOST lands on ADAMS, so the failed read left the position usable for further
  // steps.
  ASSERT_EQ(KeyCall(GET_PREV_XB, ix, key.data(), &rec, record.data()), 0);
  EXPECT_EQ(record, " ADAMS   ");
}

TEST_F(KeyRecordTest, DeletedRecordIsReturnedLikeAnyOther) {
  uint32_t ix = NameIndex("names.ix3", false);
  Fill(ix, {"ADAMS", "BAKER"}, false);
  // BAKER is record 2. Its key stays in the index, so the search below still finds it and returns
  // the record with the tag byte changed to an asterisk.
  AP del{DELETE_RECORD_XB, 0, data_, 2, nullptr, nullptr, nullptr};
  ASSERT_EQ(Call(&del), 0);
  std::string key = Padded("BAKER");
  std::string record(kRecordLength, '\0');
  int32_t rec = 0;
  ASSERT_EQ(KeyCall(GET_EQUAL_XB, ix, key.data(), &rec, record.data()), 0);
  EXPECT_EQ(record, "*BAKER   ");
}

TEST_F(KeyRecordTest, WithoutALinkedDataFileEveryFunctionFailsAfterTheKeyStep) {
  uint32_t ix = MakeIndex("free.ix3", 1, 8, 512);
  std::string key(8, '\0');
  std::string record(kRecordLength, '#');
  int32_t rec = 0;
  // On an empty index the key step fails first, so its code is returned and the absent data file
  // does not come into play.
  EXPECT_EQ(KeyCall(GET_LAST_XB, ix, key.data(), &rec, record.data()), MLX_INDEX_EMPTY);
  ASSERT_EQ(Store(ix, Padded("ADAMS"), 7), 0);
  for (uint32_t f : {GET_FIRST_XB, GET_EQUAL_XB, GET_NEXT_XB, GET_PREV_XB, GET_LAST_XB, GET_EQUAL_OR_GREATER_XB,
                     GET_EQUAL_OR_LESSER_XB}) {
    key = Padded("ADAMS");
    rec = 0;
    // These two need a neighbour to step to, or the key step itself would fail at the end of the
    // index. BAKER is stored for the step forward and AARON for the step back.
    if (f == GET_NEXT_XB || f == GET_PREV_XB) {
      int32_t r = 0;
      ASSERT_EQ(KeyCall(EQUAL_KEY_XB, ix, key.data(), &r), 0);
      ASSERT_EQ(Store(ix, Padded(f == GET_NEXT_XB ? "BAKER" : "AARON"), 8), 0);
      // The store moved the position to the new key, so the search is repeated to stand on ADAMS
      // again, one step from the neighbour.
      ASSERT_EQ(KeyCall(EQUAL_KEY_XB, ix, key.data(), &r), 0);
    }
    EXPECT_EQ(KeyCall(f, ix, key.data(), &rec, record.data()), MLX_HANDLE_UNKNOWN) << f;
    // The key step has already written the number of the key it found, 7 or 8, when the record
    // read fails.
    EXPECT_NE(rec, 0) << f;
    EXPECT_EQ(record, std::string(kRecordLength, '#'));
  }
}

TEST_F(KeyRecordTest, LinkedDataFileThatIsGoneOrAnIndexIsRefused) {
  uint32_t ix = NameIndex("names.ix3", false);
  Fill(ix, {"ADAMS"}, false);
  uint32_t other = MakeIndex("other.ix3", 1, 8, 512);
  std::string key(8, '\0');
  std::string record(kRecordLength, '\0');
  int32_t rec = 0;
  IndexControlBlock *icb = Icb(ix);
  // The link is set directly in the control block, to a handle that is open but belongs to an
  // index.
  icb->xb_link = static_cast<int32_t>(other);
  EXPECT_EQ(KeyCall(GET_FIRST_XB, ix, key.data(), &rec, record.data()), MLX_WRONG_HANDLE_KIND);
  icb->xb_link = static_cast<int32_t>(data_);
  // The link keeps the number of the closed handle, so the next read meets a handle that is no
  // longer known.
  ASSERT_EQ(CallHandle(CLOSE_DATA_XB, data_), 0);
  EXPECT_EQ(KeyCall(GET_FIRST_XB, ix, key.data(), &rec, record.data()), MLX_HANDLE_UNKNOWN);
}

TEST_F(KeyRecordTest, StoringRecordZeroIsRefusedWhenADataFileIsLinked) {
  uint32_t ix = NameIndex("names.ix3", false);
  std::string key = Padded("ADAMS");
  int32_t rec = 0;
  EXPECT_EQ(KeyCall(STORE_KEY_XB, ix, key.data(), &rec), MLX_BAD_RECORD_NUMBER);
  EXPECT_EQ(NextNode(Icb(ix)), 1u);  // no node taken for the refused key
  Fill(ix, {"BAKER", "CLARK"}, false);
  EXPECT_EQ(KeyCall(STORE_KEY_XB, ix, key.data(), &rec), MLX_BAD_RECORD_NUMBER);
  EXPECT_EQ(KeyCount(Icb(ix)), 2u);
  // The refused key was searched: the position lies where it would have
  // gone, the current key is the one found before.
  std::string at = Padded("CLARK");
  ASSERT_EQ(KeyCall(EQUAL_KEY_XB, ix, at.data(), &rec), 0);
  key = Padded("BROWN");
  // The search above left the record number of CLARK in `rec`, and the store must see zero to be
  // refused.
  rec = 0;
  EXPECT_EQ(KeyCall(STORE_KEY_XB, ix, key.data(), &rec), MLX_BAD_RECORD_NUMBER);
  EXPECT_EQ(rec, 0);
  std::string got(8, '\0');
  int32_t got_rec = 0;
  ASSERT_EQ(KeyCall(GET_CURRENT_KEY_XB, ix, got.data(), &got_rec), 0);
  EXPECT_EQ(got, Padded("CLARK"));
  // BROWN belongs between BAKER and CLARK, so the next key from there is CLARK. From a position
  // still on CLARK this step would have met the end of the index.
  ASSERT_EQ(KeyCall(NEXT_KEY_XB, ix, got.data(), &got_rec), 0);
  EXPECT_EQ(got, Padded("CLARK"));
}

TEST_F(KeyRecordTest, GetKeyForRecordFollowsARunOfDuplicates) {
  uint32_t ix = NameIndex("dups.ix3", true);
  Fill(ix, {"JONES", "SMITH", "SMITH", "ADAMS", "SMITH"}, true);
  // Builds a record with the given name and asks for the key of that value stored for `rec_no`.
  // The key buffer is ten bytes, since the enumerator of the stored key comes back with it.
  auto find = [&](int32_t rec_no, const std::string &name, std::string *key) {
    std::string record = " " + name;
    record.resize(kRecordLength, ' ');
    key->assign(10, '\0');
    int32_t rec = rec_no;
    int32_t rc = KeyCall(GET_KEY_FOR_RECORD_XB, ix, key->data(), &rec, record.data());
    EXPECT_EQ(rec, rec_no);  // recNo is not written
    return rc;
  };
  struct Case {
    int32_t rec;
    const char *name;
    int32_t rc;
    uint8_t enumerator;
  };
  // In key order the index holds ADAMS (4), JONES (1) and SMITH (2, 3, 5). The search starts at
  // the first key of the value and moves along the run until the record number matches, so what
  // follows the run decides which code a miss returns.
  const Case cases[] = {
      {2, "SMITH", 0, 0},
      {3, "SMITH", 0, 1},
      {5, "SMITH", 0, 2},
      {1, "JONES", 0, 0},
      {4, "JONES", MLX_KEY_NOT_FOUND, 0},  // the run ends at a different value
      {9, "BAKER", MLX_KEY_NOT_FOUND, 0},  // no key of that value
      {4, "SMITH", MLX_END_OF_INDEX, 0},   // the run reaches the end of the index
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rec);
    std::string key;
    EXPECT_EQ(find(c.rec, c.name, &key), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(key, Padded(c.name) + Enumerator(c.enumerator));
      // A successful call also makes the key found the current one.
      std::string current(10, '\0');
      int32_t rec = 0;
      ASSERT_EQ(KeyCall(GET_CURRENT_KEY_XB, ix, current.data(), &rec), 0);
      EXPECT_EQ(current, key);
      EXPECT_EQ(rec, c.rec);
    }
  }
  // With the first of the run deleted the others are still found.
  std::string first = Padded("SMITH") + std::string(2, '\0');
  // The two zero bytes are enumerator 0, so this removes the key of record 2, where the run used
  // to begin.
  ASSERT_EQ(KeyCall(DELETE_KEY_XB, ix, first.data()), 0);
  std::string key;
  EXPECT_EQ(find(3, "SMITH", &key), 0);
  EXPECT_EQ(key, Padded("SMITH") + Enumerator(1));
  EXPECT_EQ(find(5, "SMITH", &key), 0);
  // The keys left in the run belong to records 3 and 5, and the search passes both before it meets
  // the end of the index.
  EXPECT_EQ(find(2, "SMITH", &key), MLX_END_OF_INDEX);
  ExpectSound(ix);
}

TEST_F(KeyRecordTest, GetKeyForRecordNeedsABuilderAndADataFile) {
  uint32_t ix = NameIndex("names.ix3", false);
  Fill(ix, {"ADAMS"}, false);
  std::string record = " ADAMS   ";
  std::string key(8, '\0');
  int32_t rec = 1;
  ASSERT_EQ(KeyCall(GET_KEY_FOR_RECORD_XB, ix, key.data(), &rec, record.data()), 0);
  EXPECT_EQ(key, "ADAMS   ");
  // The value ADAMS is in the index but belongs to record 1. With unique keys there is no run to
  // follow, so the miss is reported as not found although ADAMS is the last key.
  rec = 2;
  EXPECT_EQ(KeyCall(GET_KEY_FOR_RECORD_XB, ix, key.data(), &rec, record.data()), MLX_KEY_NOT_FOUND);
  const uintptr_t builder = QuerySystemVariable(SYSVAR_KEY_BUILDER);
  ASSERT_EQ(SetSystemVariable(SYSVAR_KEY_BUILDER, 0), 0);
  EXPECT_EQ(KeyCall(GET_KEY_FOR_RECORD_XB, ix, key.data(), &rec, record.data()), MLX_NO_KEY_BUILDER);
  // The builder has to be back before the last call, which would otherwise fail for want of a
  // builder and not for want of a data file.
  ASSERT_EQ(SetSystemVariable(SYSVAR_KEY_BUILDER, builder), 0);
  uint32_t free_ix = MakeIndex("free.ix3", 1, 8, 512);
  EXPECT_EQ(KeyCall(GET_KEY_FOR_RECORD_XB, free_ix, key.data(), &rec, record.data()), MLX_NO_LINKED_DATA_FILE);
}

}  // namespace
}  // namespace marlix::test
