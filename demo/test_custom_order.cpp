// Test 9: the bulk load of test 1 on records with a SALARY field, indexed in
// numeric order by the demo's own compare routine (sort type 10) although the
// salaries are stored as text with leading blanks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "demo/bulk_load.h"
#include "demo/demo_tests.h"
#include "demo/scaffolding.h"
#include "marlix.h"

namespace marlix::demo {
namespace {

// SSN C 9, LNAME C 16, FNAME C 16, SALARY N 10.2, DEPT C 6: 58-byte records.
constexpr FieldSpec kSalaryLayout[] = {
    {"SSN", 'C', 9, 0}, {"LNAME", 'C', 16, 0}, {"FNAME", 'C', 16, 0}, {"SALARY", 'N', 10, 2}, {"DEPT", 'C', 6, 0}};
constexpr std::size_t kSalaryOffset = 42;
constexpr std::size_t kSalaryLength = 10;
constexpr std::size_t kSalaryDeptOffset = 52;
constexpr std::size_t kSalaryRecordLength = 58;

// Sort type 10, duplicates allowed (bit 16), ANSI character set (bit 17).
constexpr uint32_t kCustomSort = 0x3000A;
constexpr uint32_t kCustomSortItem = 10;
// Keys of an index with duplicates end in a 2-byte big-endian enumerator.
constexpr uint32_t kEnumeratorBytes = 2;

// The largest key of this order: the text, then high bytes, in a buffer as
// long as the longest key so that the engine may read a whole key from it.
struct LargestKey {
  char bytes[kKeyBufferSize];
  LargestKey() {
    std::memset(bytes, 0xFF, sizeof bytes);
    std::memcpy(bytes, "9999999.99", 10);
  }
};
const LargestKey kLargestSalary;

// The value of a key as a decimal floating-point text, read from its first
// byte and stopping where the number ends.  Only the value part is read (a
// copy with a terminating zero), never the enumerator or beyond the key.
double KeyValue(const void *key, uint32_t value_length) {
  char text[kKeyBufferSize] = {};
  if (value_length > sizeof text - 1) value_length = sizeof text - 1;
  std::memcpy(text, key, value_length);
  return std::strtod(text, nullptr);
}

// The compare routine of sort type 10.  Equal values are ordered by their
// enumerators, as every routine of an index with duplicates must, so that the
// engine can tell the duplicates of one value apart.
intptr_t MARLIX_CALLBACK CompareSalaries(const void *key1, const void *key2, uint32_t key_length, uint32_t handle) {
  if (key_length == 0 || handle == 0) Say("count or handle is 0\n");
  if (key1 == nullptr || key2 == nullptr) return reinterpret_cast<intptr_t>(kLargestSalary.bytes);
  uint32_t value_length = key_length > kEnumeratorBytes ? key_length - kEnumeratorBytes : key_length;
  double first = KeyValue(key1, value_length);
  double second = KeyValue(key2, value_length);
  if (first > second) return 1;
  if (first < second) return -1;
  if (value_length == key_length) return 0;
  const auto *e1 = static_cast<const uint8_t *>(key1) + value_length;
  const auto *e2 = static_cast<const uint8_t *>(key2) + value_length;
  unsigned enumerator1 = (e1[0] << 8) | e1[1];
  unsigned enumerator2 = (e2[0] << 8) | e2[1];
  return enumerator1 > enumerator2 ? 1 : enumerator1 < enumerator2 ? -1 : 0;
}

int32_t InstallCompareRoutine() {
  int32_t rc = SetSysVar(kCustomSortItem, reinterpret_cast<uintptr_t>(&CompareSalaries), nullptr);
  if (rc != 0) Say("Failed SET_SYSVARS_XB #%d (custom-sort set) call.  Err: %d\n", kCustomSortItem, rc);
  return rc;
}

// Each record earns 30000.50 plus one draw of the generator.
void FillSalary(uint8_t *record) {
  char text[32];
  std::snprintf(text, sizeof text, "%10.2f", 30000.5 + DrawRandom());
  std::memcpy(record + kSalaryOffset, text, kSalaryLength);
}

ProgressState g_custom_progress;

void *CustomProgress(void *progress_record) {
  ShowReindexProgress(g_custom_progress, progress_record);
  return progress_record;
}

}  // namespace

int32_t RunCustomOrderTest() {
  SeedRandom(static_cast<uint32_t>(std::time(nullptr)));
  static uint8_t record[kSalaryRecordLength];
  record[0] = ' ';
  PutField(record, kSsnOffset, 9, "465990000");
  PutField(record, kLnameOffset, 16, "0000LastNameNum");
  PutField(record, kFnameOffset, 16, "YourFirstName");
  PutField(record, kSalaryOffset, kSalaryLength, "      1.00");
  PutField(record, kSalaryDeptOffset, 6, "MIS");

  BulkLoadSetup setup{};
  setup.data_name = "./$qz_rixu.dbf";
  setup.index_name = "./$qz_rixu.ix3";
  setup.key_expression = "SALARY";
  setup.sort_function = kCustomSort;
  setup.fields = kSalaryLayout;
  setup.record_length = kSalaryRecordLength;
  setup.reindex_buffer_bytes = 524288;
  setup.reindex_buffer_kb = 512;
  setup.progress_routine = CustomProgress;
  setup.progress = &g_custom_progress;
  setup.before_create_index = InstallCompareRoutine;
  setup.fill_record = FillSalary;
  setup.template_record = record;
  return RunBulkLoad(setup);
}

}  // namespace marlix::demo
