// The bulk load shared by the import test and the custom-order test: add N
// generated records to a fresh data file, rebuild the index in one Reindex
// (on a second thread while this one polls StatIndex, or on this thread with
// a progress callback), then scan keys and keys with records.
#ifndef MARLIX_DEMO_BULK_LOAD_H
#define MARLIX_DEMO_BULK_LOAD_H

#include <cstddef>
#include <cstdint>

#include "demo/scaffolding.h"
#include "marlix.h"

namespace marlix::demo {

// What the progress routine of one test remembers between calls.
struct ProgressState {
  uint32_t shown = 0;   // the highest percentage written so far
  int32_t records = 0;  // the N shown in the progress line
};

// Shared body of a progress routine: writes the percentage when it rose,
// forgets it when the rebuild reports 0 (finished).
void ShowReindexProgress(ProgressState &state, const void *progress_record);

struct BulkLoadSetup {
  const char *data_name;
  const char *index_name;
  const char *key_expression;
  uint32_t sort_function;
  const FieldSpec *fields;  // five fields
  std::size_t record_length;
  uint32_t reindex_buffer_bytes;  // system variable 33
  int32_t reindex_buffer_kb;      // the size reported after setting it
  MarlixProgressFn progress_routine;
  ProgressState *progress;
  // Called between OpenData and CreateIndex; a non-zero result ends the test.
  int32_t (*before_create_index)();
  // Fills the fields of each added record that change besides the sequence
  // key (written already); null when none do.
  void (*fill_record)(uint8_t *record);
  // The template record image.
  const uint8_t *template_record;
};

// Runs the bulk-load test described by setup; returns the test's result.
int32_t RunBulkLoad(const BulkLoadSetup &setup);

// Writes the next sequence key into a record: a counter from 1 over SSN
// characters 6 to 9 ("%4.4i"); after 9999 it restarts at 0 and a second
// counter, from 0, rises and is written over LNAME characters 1 to 4.
class SequenceKey {
 public:
  void Next(uint8_t *record);

 private:
  int low_ = 0;
  int high_ = 0;
};

}  // namespace marlix::demo

#endif  // MARLIX_DEMO_BULK_LOAD_H
