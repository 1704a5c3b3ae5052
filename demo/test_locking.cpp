// Test 8, self-running: one data file with two indexes is locked exclusively
// with one Lock list, a record is inserted into all three as one Insert, and
// the lock is released again.  When another process holds a lock on one of
// the files, the failing pack is reported and the files are still closed.
#include <cstdio>
#include <string>
#include <utility>

#include "demo/demo_tests.h"
#include "demo/scaffolding.h"
#include "marlix.h"

namespace marlix::demo {
namespace {

constexpr const char *kDataFile = "./$qz_lock.dbf";
constexpr const char *kFirstIndexFile = "./$qz_lok1.ix3";
constexpr const char *kSecondIndexFile = "./$qz_lok2.ix3";
// Lock modes: bit 0 clear is exclusive.
constexpr uint32_t kExclusive = 0;
// recStart 0 locks the whole data file.
constexpr uint32_t kWholeFile = 0;

struct LockFiles {
  uint32_t data = 0;
  uint32_t first = 0;
  uint32_t second = 0;
};

int32_t CreateAndOpen(LockFiles &files) {
  (void)DeleteFile(kDataFile);
  (void)DeleteFile(kFirstIndexFile);
  (void)DeleteFile(kSecondIndexFile);
  int32_t rc;
  Say("Creating one data file ... ");
  if ((rc = CreateDataFile(kDataFile, kEmployeeLayout, kLayoutFields, 3)) != 0) {
    Say("Failed data file create.  Err: %d\n", rc);
    return rc;
  }
  Say("opening ... ");
  if ((rc = OpenDataFile(kDataFile, &files.data)) != 0) {
    Say("Failed data file open.  Err: %d\n", rc);
    return rc;
  }
  Say("Done.\n");
  const auto data = static_cast<int32_t>(files.data);
  Say("Creating two index files ... ");
  if ((rc = CreateIndexFile(kFirstIndexFile, "SSN", data, 1)) != 0) {
    Say("Failed first index file create.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = CreateIndexFile(kSecondIndexFile, "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)", data, 0x20002)) != 0) {
    Say("Failed second index file create.  Err: %d\n", rc);
    return rc;
  }
  Say("opening ... ");
  if ((rc = OpenIndexFile(kFirstIndexFile, data, &files.first)) != 0) {
    Say("Failed first index file open.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = OpenIndexFile(kSecondIndexFile, data, &files.second)) != 0) {
    Say("Failed second index file open.  Err: %d\n", rc);
    return rc;
  }
  Say("Done.\n\n");
  return 0;
}

// Formats a message into a string, for the outcome written after the steps.
template <typename... Args>
std::string Format(const char *format, Args... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// The 0-based index of the pack a list call names in its result (-n or +n),
// and that pack's stat; a position outside the list shows stat 0.
template <typename Pack>
std::pair<int32_t, int32_t> FailedPack(int32_t result, Pack *const (&packs)[2]) {
  int32_t position = result < 0 ? -result : result;
  int32_t stat = position >= 1 && position <= 2 ? packs[position - 1]->stat : 0;
  return {position - 1, stat};
}

// Locks the database with `lock_packs` and, when that succeeded, inserts one
// record into all three files.  Returns the outcome text to be written before
// the unlock step; `locked` tells whether the lock is held.
std::string LockAndInsert(const LockFiles &files, LP *const (&lock_packs)[2], bool &locked) {
  Say("Locking the database (exclusive locks) ... ");
  int32_t result = MARLIX(lock_packs[0]);
  locked = result == 0;
  if (!locked) {
    auto [index, stat] = FailedPack(result, lock_packs);
    return result < 0 ? Format("Lock failed on data, LP[%d], err: %d\n", index, stat)
                      : Format("Lock failed on index, LP[%d], err: %d\n", index, stat);
  }
  Say("Done.\n\n");

  Say("INSERT_XB one item into database ... ");
  uint8_t record[kEmployeeRecordLength];
  BuildEmployeeRecord(record, "000000001", "LockLastName", "LockFirstName", "19950618", "XYZ");
  char first_key[kKeyBufferSize] = {};
  char second_key[kKeyBufferSize] = {};
  AP by_name{INSERT_XB, 0, files.second, kUsePreviousRecord, record, second_key, nullptr};
  AP by_ssn{INSERT_XB, 0, files.first, 0, record, first_key, &by_name};
  AP *const insert_packs[2] = {&by_ssn, &by_name};
  result = MARLIX(&by_ssn);
  if (result == 0) return "Done.\n";
  auto [index, stat] = FailedPack(result, insert_packs);
  return result < 0 ? Format("INSERT_XB failed, data AP[%d], err: %d\n", index, stat)
                    : Format("INSERT_XB failed, index AP[%d], err: %d\n", index, stat);
}

// Locks the database, inserts one record, unlocks.  The lock's and the
// insert's outcome is written before the unlock step.  With `ready` false
// (a file could not be made or opened, and that was said already) nothing is
// locked and the outcome is empty, but the unlock step is still shown.
void LockInsertUnlock(const LockFiles &files, bool ready) {
  LP second_lock{LOCK_XB, 0, files.second, kExclusive, kExclusive, kWholeFile, 0, nullptr};
  LP first_lock{LOCK_XB, 0, files.first, kExclusive, kExclusive, kWholeFile, 0, &second_lock};
  LP *const lock_packs[2] = {&first_lock, &second_lock};
  bool locked = false;
  std::string outcome = ready ? LockAndInsert(files, lock_packs, locked) : std::string();

  Say("%s", outcome.c_str());
  Say("\n");
  Say("Unlocking the database (exclusive locks) ... ");
  if (locked) {
    first_lock.func = UNLOCK_XB;
    second_lock.func = UNLOCK_XB;
    int32_t result = MARLIX(&first_lock);
    if (result != 0) {
      auto [index, stat] = FailedPack(result, lock_packs);
      if (result < 0) {
        Say("Unlock failed on data, LP[%d], err: %d\n", index, stat);
      } else {
        Say("Unlock failed on index, LP[%d], err: %d\n", index, stat);
      }
    }
  }
  Say("Done.\n\n");
}

// Closes both indexes and the data file, each only if it was opened.
int32_t CloseLockFiles(LockFiles &files) {
  int32_t result = 0;
  int32_t rc;
  Say("Closing files ... ");
  if (files.first != 0 && (rc = CloseIndexFile(files.first)) != 0) {
    Say("Failed first index file close.  Err: %d\n", rc);
    result = rc;
  }
  if (files.second != 0 && (rc = CloseIndexFile(files.second)) != 0) {
    Say("Failed second index file close.  Err: %d\n", rc);
    if (result == 0) result = rc;
  }
  if (files.data != 0 && (rc = CloseDataFile(files.data)) != 0) {
    Say("Failed data file close.  Err: %d\n", rc);
    if (result == 0) result = rc;
  }
  files = LockFiles{};
  Say("Done.\n");
  return result;
}

}  // namespace

int32_t RunLockingTest() {
  MakeOutputUnbuffered();
  Say("(Self-running module)\n\n");
  LockFiles files;
  int32_t rc = CreateAndOpen(files);
  // The unlock and closing steps run whatever happened before them.
  LockInsertUnlock(files, rc == 0);
  const bool opened = files.data != 0;
  int32_t closed = CloseLockFiles(files);
  return opened ? closed : rc;
}

}  // namespace marlix::demo
