// Test 1, and the bulk load that test 9 shares with it: records are added
// one by one with AddRecord, and the index is then built in one Reindex.
#include <cstdio>
#include <cstring>
#include <vector>

#include "demo/bulk_load.h"
#include "demo/demo_tests.h"
#include "demo/scaffolding.h"
#include "demo/system_calls.h"
#include "marlix.h"

namespace marlix::demo {
namespace {

// How long the menu thread waits for the rebuild thread before it says so.
constexpr uint32_t kReindexWaitMs = 10000;

// The Reindex call made on the second thread.  The pack belongs to the test
// and outlives the thread: the test always waits for the thread to end.
struct ReindexJob {
  AP *pack = nullptr;
  int32_t result = 0;  // 0, or the pack's stat when the call failed
};

// Runs on the second thread. It stores the pack's stat rather than the call's own result, and the
// starting thread reads job->result only after Join, so the field needs no lock.
void RunReindexJob(void *argument) {
  auto *job = static_cast<ReindexJob *>(argument);
  int32_t rc = MARLIX(job->pack);
  job->result = rc == 0 ? 0 : job->pack->stat;
}

// Runs Reindex on a second thread while this one polls StatIndex for its
// progress.  Returns 0 on success, else a non-zero code (already reported).
int32_t ReindexOnSecondThread(AP &pack, int32_t records) {
  uint32_t start = Seconds();
  ReindexJob job;
  job.pack = &pack;
  // Declared after job and therefore destroyed before it: on any return the destructor's Join ends
  // the thread while job still exists.
  DemoThread worker;
  int32_t started = worker.Start(&RunReindexJob, &job);
  if (started != 0) {
    Say("Could not start reindex thread.  Err: %d\n", started);
    return started;
  }

  PauseMs(32);
  SIP stat{};
  stat.func = STAT_INDEX_XB;
  stat.handle = pack.handle;
  int32_t rc = MARLIX(&stat);
  // Each turn prints the value of the query before it, then asks again; a 0 from a query inside
  // the loop is taken as the end of the rebuild. Answers of 40, 90 and 0 print 40% and 90% and
  // then leave the loop. The query before the loop is not tested for 0, so a rebuild that has not
  // got going yet does not end the polling there.
  while (rc == 0) {
    PauseMs(100);
    Say("Reindexing %d records... %3.3u%%\r", records, stat.progress);
    rc = MARLIX(&stat);
    if (rc == 0 && stat.progress == 0) {
      Say("Reindexing %d records...  ", records);
      break;
    }
  }
  if (rc != 0) Say("Failed progress check.  Err: %d\n", rc);
  // Taken before the waits below, so the time shown covers the polling but not the join or the
  // pause.
  uint32_t end = Seconds();

  if (!worker.WaitFor(kReindexWaitMs)) {
    // The thread still uses the pack, so the test cannot go on without it.
    Say("\nReindex still running after 10 secs.; waiting for it to end...\n");
  }
  // This wait has no limit. It must come before every return below, because the thread uses job
  // and the caller's pack, and job.result is final only once the thread has ended.
  worker.Join();
  PauseMs(32);
  if (rc != 0) return rc;
  if (job.result != 0) {
    Say("Failed reindex.  Err: %d\n", job.result);
    return job.result;
  }
  Say("took %u secs.\n", end - start);
  return 0;
}

// Runs Reindex on this thread with the test's progress routine installed.
// The routine is removed again whatever the rebuild's outcome.
int32_t ReindexWithCallback(AP &pack, int32_t records, const BulkLoadSetup &setup) {
  int32_t rc = SetSysVar(SYSVAR_PROGRESS_CALLBACK, reinterpret_cast<uintptr_t>(setup.progress_routine), nullptr);
  if (rc != 0) {
    Say("Failed SET_SYSVARS_XB #%d (callback address) call.  Err: %d\n", SYSVAR_PROGRESS_CALLBACK, rc);
    return rc;
  }
  uint32_t start = Seconds();
  // Kept apart from rc, which the clearing call below overwrites. A rebuild error therefore
  // outranks a failure to remove the routine, whose code is returned only when the rebuild
  // succeeded.
  int32_t result = MARLIX(&pack) == 0 ? 0 : pack.stat;
  uint32_t end = Seconds();
  if (result != 0) {
    Say("Failed reindex.  Err: %d\n", result);
  } else {
    Say("Reindexing %d records...  took %u secs.\n", records, end - start);
  }
  rc = SetSysVar(SYSVAR_PROGRESS_CALLBACK, 0, nullptr);
  if (rc != 0) {
    Say("Failed SET_SYSVARS_XB #%d (callback clear) call.  Err: %d\n", SYSVAR_PROGRESS_CALLBACK, rc);
    if (result == 0) result = rc;
  }
  return result;
}

// Returns at the first failure without closing anything; handles opened so far stay in files,
// which RunBulkLoad passes to FinishTest with the result.
int32_t BulkLoadBody(const BulkLoadSetup &setup, TestFiles &files) {
  uintptr_t previous = 0;
  int32_t rc = SetSysVar(SYSVAR_REINDEX_BUFFER_SIZE, setup.reindex_buffer_bytes, &previous);
  if (rc != 0) {
    Say("Failed SET_SYSVARS_XB #%d (reindex buffer size) call.  Err: %d\n", SYSVAR_REINDEX_BUFFER_SIZE, rc);
    return rc;
  }
  // A previous size of 0 is shown as 144 KB; other sizes are divided by 1024, so 307200 shows as
  // 300.
  Say("Marlix reindex tmp buffer was %d KB, now %d KB\n", previous == 0 ? 144 : static_cast<int>(previous / 1024),
      setup.reindex_buffer_kb);

  (void)DeleteFile(setup.data_name);
  (void)DeleteFile(setup.index_name);
  if ((rc = CreateDataFile(setup.data_name, setup.fields, kLayoutFields, 3)) != 0) {
    Say("Failed data file create.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = OpenDataFile(setup.data_name, &files.data)) != 0) {
    Say("Failed data file open.  Err: %d\n", rc);
    return rc;
  }
  // The hook runs before the index is created, so that test 9's compare routine is installed by
  // the time its sort type is first used. A non-zero result ends the test.
  if (setup.before_create_index != nullptr && (rc = setup.before_create_index()) != 0) return rc;
  if ((rc = CreateIndexFile(setup.index_name, setup.key_expression, static_cast<int32_t>(files.data),
                            setup.sort_function)) != 0) {
    Say("Failed index file create.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = OpenIndexFile(setup.index_name, static_cast<int32_t>(files.data), &files.index)) != 0) {
    Say("Failed index file open.  Err: %d\n", rc);
    return rc;
  }

  bool display = AskOffByDefault("Display all data accessed (slower results)? (y/N) ");
  bool threaded = AskOnByDefault("  Dispatch REINDEX_XB in a separate thread? (Y/n) ");
  int32_t records = AskCount("  How many records do you want for this test run? ");

  Say("    Adding %d records...  ", records);
  uint32_t start = Seconds();
  // A working copy, so the changes made for each record leave the caller's template as it was.
  std::vector<uint8_t> record(setup.template_record, setup.template_record + setup.record_length);
  SequenceKey sequence;
  AP add{};
  add.handle = files.data;
  add.recData = record.data();
  for (int32_t i = 1; i <= records; ++i) {
    // The sequence digits go in first and the optional fill routine runs after them, so it has the
    // last word on any byte both write.
    sequence.Next(record.data());
    if (setup.fill_record != nullptr) setup.fill_record(record.data());
    add.func = ADD_RECORD_XB;
    if ((rc = MARLIX(&add)) != 0) {
      Say("Failed while adding record %d.  Err: %d\n", i, rc);
      return rc;
    }
  }
  Say("took %u secs.\n", Seconds() - start);

  Say("Reindexing %d records...  \r", records);
  // Set before the rebuild starts, because the progress routine prints this count while Reindex is
  // running. The progress pointer must not be null, even for a threaded run.
  setup.progress->records = records;
  char key[kKeyBufferSize] = {};
  AP reindex{};
  reindex.func = REINDEX_XB;
  reindex.handle = files.index;
  reindex.keyData = key;
  reindex.nextFlag = nullptr;
  // The pack and its key buffer are locals of this function; both ways return only after the
  // rebuild has finished with them.
  rc = threaded ? ReindexOnSecondThread(reindex, records) : ReindexWithCallback(reindex, records, setup);
  if (rc != 0) return rc;

  if ((rc = ScanKeys(files.index, records, display, ScanStyle::kLong)) != 0) return rc;
  return ScanKeysAndRecords(files.index, records, display, ScanStyle::kLong, setup.record_length);
}

// ------------------------------------------------------------- test 1

ProgressState g_import_progress;

// The routine receives nothing but the progress record, so its state has to live at file level. It
// hands its argument back as the result.
void *ImportProgress(void *progress_record) {
  ShowReindexProgress(g_import_progress, progress_record);
  return progress_record;
}

}  // namespace

// Prints only when the percentage rises, and a 0 resets the mark for the next rebuild. Starting
// from a mark of 0, the values 5, 5, 7, 0 print 5% and 7%. The number is copied out of byte 12
// with memcpy, which needs no particular alignment.
void ShowReindexProgress(ProgressState &state, const void *progress_record) {
  if (progress_record == nullptr) return;
  uint32_t percent;
  std::memcpy(&percent, static_cast<const uint8_t *>(progress_record) + 12, sizeof percent);
  if (percent > state.shown) {
    state.shown = percent;
    Say("Reindexing %d records... %3.3u%%\r", state.records, percent);
  }
  if (percent == 0) state.shown = 0;
}

// Counts in two four-digit halves that together form the index key
// SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4). With high_ at 12 and low_ going to 34, LNAME starts with 0012
// and SSN ends in 0034, giving the key 00120034. After 9999 low_ returns to 0 and high_ moves up,
// so keys rise until high_ passes 9999 and its digits start over.
void SequenceKey::Next(uint8_t *record) {
  if (++low_ > 9999) {
    low_ = 0;
    ++high_;
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%4.4i", high_ % 10000);
  // Exactly four digits are copied, without the terminating zero, so the rest of the field is
  // untouched.
  std::memcpy(record + kLnameOffset, digits, 4);
  std::snprintf(digits, sizeof digits, "%4.4i", low_);
  std::memcpy(record + kSsnOffset + 5, digits, 4);
}

int32_t RunBulkLoad(const BulkLoadSetup &setup) {
  TestFiles files;
  int32_t rc = BulkLoadBody(setup, files);
  return FinishTest(rc, files);
}

int32_t RunBulkLoadTest() {
  static uint8_t record[kEmployeeRecordLength];
  BuildEmployeeRecord(record, "465990001", "0000LastNameNum", "YourFirstName", "19950527", "MIS");
  BulkLoadSetup setup{};
  setup.data_name = "./$qz_rix.dbf";
  setup.index_name = "./$qz_rix.ix3";
  setup.key_expression = "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)";
  setup.sort_function = 0x20002;
  setup.fields = kEmployeeLayout;
  setup.record_length = kEmployeeRecordLength;
  setup.reindex_buffer_bytes = 307200;
  // Used only in the message, so it must be kept in step with the byte count above: 300 * 1024 =
  // 307200.
  setup.reindex_buffer_kb = 300;
  setup.progress_routine = ImportProgress;
  setup.progress = &g_import_progress;
  setup.template_record = record;
  return RunBulkLoad(setup);
}

}  // namespace marlix::demo
