// Test 6: a data file with a memo field.  Each sample employee gets one memo
// (stored before its record, its number written into the NOTES field), and
// the records are then listed in SSN order with the start of each memo.
#include <cstdio>
#include <cstring>
#include <vector>

#include "demo/demo_tests.h"
#include "demo/sample_tables.h"
#include "demo/scaffolding.h"
#include "marlix.h"

namespace marlix::demo {
namespace {

// No create or open call here takes the .dbt name; it serves to delete an old memo file, so it has
// to keep the same base name as the data file.
constexpr const char *kDataFile = "./$qz_memo.dbf";
constexpr const char *kMemoFile = "./$qz_memo.dbt";
constexpr const char *kIndexFile = "./$qz_memo.ix3";
// A data file with a memo file.
constexpr uint32_t kMemoFileId = 0x8B;

// SSN C 9, LNAME C 16, FNAME C 16, HIRED D 8, NOTES M 10: 60-byte records.
constexpr FieldSpec kMemoLayout[] = {
    {"SSN", 'C', 9, 0}, {"LNAME", 'C', 16, 0}, {"FNAME", 'C', 16, 0}, {"HIRED", 'D', 8, 0}, {"NOTES", 'M', 10, 0}};
// The tag byte and the four fields before NOTES take 1 + 9 + 16 + 16 + 8 = 50 bytes, and 50 + 10 =
// 60 is the record length; a change to kMemoLayout has to be carried into these constants.
constexpr std::size_t kNotesOffset = 50;
constexpr std::size_t kNotesLength = 10;
constexpr std::size_t kMemoRecordLength = 60;
// Only the start of a memo is shown; a longer memo is read this far.
constexpr uint32_t kMemoReadLimit = 65536;

struct MemoFiles {
  TestFiles files;
  int32_t row = 0;  // the sample row being stored or listed
};

// The delete results are dropped because on a first run there is nothing to delete. The data file
// must be open before the index is created, since both index calls take its handle. An early
// return leaves a handle already obtained in `files`, where RunMemoTest finds it and closes it.
int32_t CreateAndOpen(TestFiles &files) {
  (void)DeleteFile(kDataFile);
  (void)DeleteFile(kMemoFile);
  (void)DeleteFile(kIndexFile);
  int32_t rc;
  if ((rc = CreateDataFile(kDataFile, kMemoLayout, kLayoutFields, kMemoFileId)) != 0) {
    Say("Failed EMP data file create.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = OpenDataFile(kDataFile, &files.data)) != 0) {
    Say("Failed EMP data file open.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = CreateIndexFile(kIndexFile, "SSN", static_cast<int32_t>(files.data), 1)) != 0) {
    Say("Failed EMP SSN index file create.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = OpenIndexFile(kIndexFile, static_cast<int32_t>(files.data), &files.index)) != 0) {
    Say("Failed SSN index file open.  Err: %d\n", rc);
    return rc;
  }
  return 0;
}

// The memo has to go in first because its number comes back in memo.memoNo and must be in NOTES
// before INSERT_XB stores the record.
int32_t StoreEmployees(MemoFiles &state) {
  RecordBuffer record(kMemoRecordLength);
  char key[kKeyBufferSize] = {};
  AP insert{INSERT_XB, 0, state.files.index, 0, record.data(), key, nullptr};
  for (state.row = 0; state.row < static_cast<int32_t>(kEmployeeRows); ++state.row) {
    const EmployeeRow &e = kEmployees[state.row];
    const char *text = kMemoTexts[state.row];
    MDP memo{};
    memo.func = ADD_MEMO_XB;
    memo.dbfHandle = state.files.data;
    memo.memoData = const_cast<char *>(text);
    memo.memoBytes = static_cast<uint32_t>(std::strlen(text) + 1);
    if (MARLIX(&memo) != 0) {
      Say("ADD_MEMO_XB #%d failed, err: %d\n", state.row, memo.stat);
      return memo.stat;
    }
    uint8_t *bytes = record.data();
    bytes[0] = ' ';
    PutField(bytes, kSsnOffset, 9, e.ssn);
    PutField(bytes, kLnameOffset, 16, e.lname);
    PutField(bytes, kFnameOffset, 16, e.fname);
    PutField(bytes, kHiredOffset, 8, e.hired);
    char number[16];
    // Ten digits hold the largest uint32_t, 4294967295, and memo 7 becomes "0000000007"; the copy
    // leaves the terminator out of the record.
    std::snprintf(number, sizeof number, "%10.10u", memo.memoNo);
    std::memcpy(bytes + kNotesOffset, number, kNotesLength);

    insert.func = INSERT_XB;
    insert.recNo = 0;
    int32_t result = MARLIX(&insert);
    // The sign tells which side failed: -1 is reported as data pack 1, and 2 as index pack 2. The
    // code itself is in insert.stat; if that is 0 the result is returned instead, so the caller
    // still sees a failure.
    if (result < 0) {
      Say("INSERT_XB #%d failed, data pack# %d, err: %d\n", state.row, -result, insert.stat);
      return insert.stat != 0 ? insert.stat : result;
    }
    if (result > 0) {
      Say("INSERT_XB #%d failed, index pack# %d, err: %d\n", state.row, result, insert.stat);
      return insert.stat != 0 ? insert.stat : result;
    }
  }
  return 0;
}

int32_t ListEmployees(MemoFiles &state) {
  Say(" EMP.SSN   LNAME            FNAME            HIRED    NOTES (memo, '>' added)\n");
  RecordBuffer record(kMemoRecordLength);
  char key[kKeyBufferSize] = {};
  AP walk{GET_FIRST_XB, 0, state.files.index, 0, record.data(), key, nullptr};
  int32_t rc;
  for (state.row = 0; (rc = MARLIX(&walk)) == 0; ++state.row) {
    walk.func = GET_NEXT_XB;
    unsigned memo_number = 0;
    std::string notes = FieldText(record, kNotesOffset, kNotesLength);
    // The field is read as decimal whatever its leading zeros, so "0000000007" gives 7; a blank
    // field matches nothing and leaves memo_number at 0.
    std::sscanf(notes.c_str(), "%10u", &memo_number);

    MDP memo{};
    memo.func = GET_MEMO_SIZE_XB;
    memo.dbfHandle = state.files.data;
    memo.memoNo = memo_number;
    if (MARLIX(&memo) != 0) {
      Say("GET_MEMO_SIZE_XB #%d failed, err: %d\n", state.row, memo.stat);
      return memo.stat;
    }
    uint32_t size = memo.memoBytes < kMemoReadLimit ? memo.memoBytes : kMemoReadLimit;
    // The read is limited to `size` bytes, so the extra byte stays zero and ends the text: a memo
    // of 100000 bytes is cut to 65536 in a buffer of 65537.
    std::vector<char> text(size + 1, '\0');
    memo.func = GET_MEMO_XB;
    memo.memoData = text.data();
    memo.memoOffset = 0;
    memo.memoBytes = size;
    if (MARLIX(&memo) != 0) {
      Say("GET_MEMO_XB #%d failed, err: %d\n", static_cast<int>(memo_number), memo.stat);
      return memo.stat;
    }
    Say(" %9.9s %-16.16s %-16.16s %8.8s %-.24s>\n", record.text(kSsnOffset), record.text(kLnameOffset),
        record.text(kFnameOffset), record.text(kHiredOffset), text.data());
  }
  if (rc == MLX_END_OF_INDEX) return 0;
  Say("(SSN) Failed EMP view #%d, err: %d\n", state.row, rc);
  return rc;
}

int32_t MemoBody(MemoFiles &state) {
  Say("Memo file example (sort order is by SSN, not in memo number order)\n\n");
  int32_t rc;
  if ((rc = CreateAndOpen(state.files)) != 0) return rc;
  if ((rc = StoreEmployees(state)) != 0) return rc;
  return ListEmployees(state);
}

}  // namespace

// The body's code is returned only when no file was opened. Otherwise the result comes from the
// closes, the first failing one winning, and an earlier failure shows only in its printed message.
// The index is closed before the data file it was opened on.
int32_t RunMemoTest() {
  MemoFiles state;
  int32_t rc = MemoBody(state);
  if (!state.files.AnyOpen()) return rc;
  int32_t result = 0;
  if (state.files.index != 0 && (rc = CloseIndexFile(state.files.index)) != 0) {
    Say("Failed index #%d file close.  Err: %d\n", state.row, rc);
    result = rc;
  }
  if (state.files.data != 0 && (rc = CloseDataFile(state.files.data)) != 0) {
    Say("Failed data #%d file close.  Err: %d\n", state.row, rc);
    if (result == 0) result = rc;
  }
  return result;
}

}  // namespace marlix::demo
