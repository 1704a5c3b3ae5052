// Tests 3 and 4: records added with the all-or-nothing Insert under random
// SSN keys (a duplicate key undoes the whole insert and another key is
// drawn), and, in test 4, every record then changed with Update so that its
// key moves, optionally followed by an optimizing Reindex.
#include <cstdio>
#include <cstring>

#include "demo/demo_tests.h"
#include "demo/scaffolding.h"
#include "marlix.h"

namespace marlix::demo {
namespace {

struct TransactionFiles {
  const char *data_name;
  const char *index_name;
};

// Each test has its own pair of names, so running one leaves the other's files in place.
constexpr TransactionFiles kInsertFiles = {"./$qz_ins.dbf", "./$qz_ins.ix3"};
constexpr TransactionFiles kUpdateFiles = {"./$qz_upd.dbf", "./$qz_upd.ix3"};

// A random SSN: "%9.9i" of (r1 >> 1) * (r2 >> 2), below 134217728, so its
// first digit is 0 or 1.
void DrawSsn(uint8_t *record) {
  // Separate statements fix the order of the draws. Within one expression C++ leaves that order
  // open, and since the two shifts differ, a swapped pair could give another SSN for the same
  // seed.
  int32_t r1 = DrawRandom();
  int32_t r2 = DrawRandom();
  char text[16];
  std::snprintf(text, sizeof text, "%9.9i", (r1 >> 1) * (r2 >> 2));
  std::memcpy(record + kSsnOffset, text, 9);
}

// Starts from empty files: leftovers are deleted first, and a failed delete is ignored because
// they may not exist. Handles go straight into `files`, so after an early return the caller can
// still close what was opened.
int32_t CreateAndOpen(const TransactionFiles &names, TestFiles &files) {
  (void)DeleteFile(names.data_name);
  (void)DeleteFile(names.index_name);
  int32_t rc;
  if ((rc = CreateDataFile(names.data_name, kEmployeeLayout, kLayoutFields, 3)) != 0) {
    Say("Failed data file create.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = OpenDataFile(names.data_name, &files.data)) != 0) {
    Say("Failed data file open.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = CreateIndexFile(names.index_name, "SSN", static_cast<int32_t>(files.data), 1)) != 0) {
    Say("Failed index file create.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = OpenIndexFile(names.index_name, static_cast<int32_t>(files.data), &files.index)) != 0) {
    Say("Failed index file open.  Err: %d\n", rc);
    return rc;
  }
  return 0;
}

// Inserts `count` records with random keys.  Returns 0, or the failing code
// (already reported).
int32_t InsertRecords(uint32_t index, int32_t count) {
  Say("Inserting %d recs/keys... ", count);
  uint32_t start = Seconds();
  uint8_t record[kEmployeeRecordLength];
  // Only the SSN changes from turn to turn; DrawSsn overwrites these zeros before the first
  // insert.
  BuildEmployeeRecord(record, "000000000", "YourLastName", "YourFirstName", "19950618", "MIS");
  char key[kKeyBufferSize] = {};
  AP insert{};
  insert.handle = index;
  insert.recData = record;
  insert.keyData = key;
  insert.nextFlag = nullptr;
  int32_t duplicate_run = 0;
  // `turn` moves on only after a successful insert, so duplicates cost extra draws but do not
  // reduce the number of records stored.
  for (int32_t turn = 1; turn <= count;) {
    DrawSsn(record);
    insert.func = INSERT_XB;
    insert.recNo = 0;
    int32_t result = MARLIX(&insert);
    if (result == 0) {
      duplicate_run = 0;
      ++turn;
      continue;
    }
    if (result < 0) {
      Say("Failed during data portion, sequence %d.  Err: %d\n", turn, insert.stat);
      return insert.stat != 0 ? insert.stat : result;
    }
    // Only a duplicate key raises the run, and a successful insert resets it. With a limit of 3,
    // two duplicates in a row are redrawn and the third is reported as a failure, which keeps the
    // loop from running forever once free keys are hard to find.
    if (insert.stat == MLX_KEY_EXISTS && ++duplicate_run < kMaxDuplicateRun) continue;
    Say("Failed during index portion, sequence %d.  Err: %d\n", turn, insert.stat);
    return insert.stat != 0 ? insert.stat : result;
  }
  Say("took %u secs.\n", Seconds() - start);
  return 0;
}

// Raises the first digit of every record's SSN by 2 with Update.
int32_t UpdateAllRecords(uint32_t data, uint32_t index, int32_t count) {
  Say("\nUpdating the entire database by adding 200000000 to key field\n");
  Say(" Updating %d recs/keys... ", count);
  uint32_t start = Seconds();
  uint8_t record[kEmployeeRecordLength] = {};
  char key[kKeyBufferSize] = {};
  AP get{};
  get.func = GET_RECORD_XB;
  get.handle = data;
  get.recNo = 1;
  get.recData = record;
  AP update{};
  update.handle = index;
  update.recData = record;
  update.keyData = key;
  update.nextFlag = nullptr;
  int32_t updates = 0;
  int32_t rc;
  // Walks by record number, not through the index, because each update moves a key and an index
  // walk could meet the same record again. Both packs share `record`: `get` fills it through the
  // data handle, and `update` writes it back through the index handle.
  while ((rc = MARLIX(&get)) == 0) {
    // Drawn SSNs start with 0 or 1, so the new ones start with 2 or 3 and cannot collide with a
    // key still waiting for its update: 012345678 becomes 212345678.
    record[kSsnOffset] = static_cast<uint8_t>(record[kSsnOffset] + 2);
    update.func = UPDATE_XB;
    update.recNo = get.recNo;
    int32_t result = MARLIX(&update);
    if (result < 0) {
      Say("Failed data update, rec#: %d. Err: %d\n", get.recNo, update.stat);
      return update.stat != 0 ? update.stat : result;
    }
    if (result > 0) {
      Say("Failed index update, rec#: %d. Err: %d\n", get.recNo, update.stat);
      return update.stat != 0 ? update.stat : result;
    }
    ++updates;
    get.func = GET_RECORD_XB;
    ++get.recNo;
  }
  // Reading one past the last record is the normal end: with 100 records, number 101 gives this
  // code. Any other code is a real read failure.
  if (rc != MLX_BAD_RECORD_NUMBER) {
    Say("Failed GET_RECORD_XB at %d.  Err: %d\n", get.recNo, rc);
    return rc;
  }
  Say("took %u secs. for %d updates\n", Seconds() - start, updates);
  return 0;
}

int32_t Optimize(uint32_t index) {
  Say("Optimizing index... (no callback in this example)");
  char key[kKeyBufferSize] = {};
  AP reindex{};
  reindex.func = REINDEX_XB;
  reindex.handle = index;
  reindex.keyData = key;
  reindex.nextFlag = nullptr;
  if (MARLIX(&reindex) != 0) {
    Say("Failed optimize (reindex).  Err: %d\n", reindex.stat);
    // A failed call whose stat is 0 still has to return something other than 0, or TransactionBody
    // would go on as if the reindex had worked.
    return reindex.stat != 0 ? reindex.stat : MLX_INVALID_FUNCTION;
  }
  Say("Done\n");
  return 0;
}

int32_t TransactionBody(bool update_test, TestFiles &files) {
  if (update_test) {
    Say("UPDATE_XB, an all-or-nothing transaction update into up to\n");
  } else {
    Say("INSERT_XB, an all-or-nothing transaction insert into up to\n");
  }
  Say("256 files from a single call.\n\n");
  int32_t rc = CreateAndOpen(update_test ? kUpdateFiles : kInsertFiles, files);
  if (rc != 0) return rc;

  bool display = AskOffByDefault("Display all data accessed (slower results)? (y/N) ");
  // This has to come before InsertRecords, which makes the random draws.
  AskRepeatAndSeed("           Repeat same random key sequence? (Y/n) ");
  // The && keeps the question from being asked in the insert test, where `optimize` is then false.
  bool optimize = update_test && AskOnByDefault("               Optimize index after update? (Y/n) ");
  int32_t count = AskCount("  How many records do you want for this test run? ");

  if ((rc = InsertRecords(files.index, count)) != 0) return rc;
  if (update_test) {
    if ((rc = UpdateAllRecords(files.data, files.index, count)) != 0) return rc;
    if (optimize && (rc = Optimize(files.index)) != 0) return rc;
  }
  if ((rc = ScanKeys(files.index, count, display, ScanStyle::kShort)) != 0) return rc;
  return ScanKeysAndRecords(files.index, count, display, ScanStyle::kShort, kEmployeeRecordLength);
}

// `files` lives here, outside TransactionBody, so that FinishTest receives the open handles
// together with the code on every path, including a failure half way.
int32_t RunTransactionTest(bool update_test) {
  TestFiles files;
  int32_t rc = TransactionBody(update_test, files);
  return FinishTest(rc, files);
}

}  // namespace

int32_t RunInsertTest() { return RunTransactionTest(false); }

int32_t RunUpdateTest() { return RunTransactionTest(true); }

}  // namespace marlix::demo
