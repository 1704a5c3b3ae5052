// The pieces every demo test shares: console output and line input, the
// yes/no and count rules, the pseudo-random generator, timing, record
// templates, thin wrappers over the engine calls the tests repeat, the key
// scan, the key-and-record scan and closing.
//
// The demo is a client of the public entry point only: everything here goes
// through MARLIX with packs built on the stack.
#ifndef MARLIX_DEMO_SCAFFOLDING_H
#define MARLIX_DEMO_SCAFFOLDING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "demo/system_calls.h"
#include "marlix.h"

namespace marlix::demo {

// Input lines are cut to this many bytes (the terminating zero included).
inline constexpr std::size_t kLineBufferSize = 128;
// Key buffers: room for the longest key (64 bytes) and a terminating zero.
inline constexpr std::size_t kKeyBufferSize = 68;
// Every data and index file of the demo is opened read/write, deny none.
inline constexpr uint32_t kOpenMode = 66;
// CreateIndex options shared by every test.
inline constexpr uint32_t kNodeSize = 512;
// Random keys that keep colliding with stored ones mean the key space is
// used up: after this many duplicates in a row a test gives up.
inline constexpr int32_t kMaxDuplicateRun = 1000000;
// Insert: use the record that the previous pack of the list added.
inline constexpr int32_t kUsePreviousRecord = INT32_MIN;

// ------------------------------------------------------------- console

// Formats into a line buffer and writes the result as it stands (a percent
// sign that formatting produced is shown, not interpreted again).
void Say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Makes standard output unbuffered, so that lines ending in a carriage return
// show at once.
void MakeOutputUnbuffered();

// Reads one line from standard input without its line end, cut to 127 bytes;
// the rest of a longer line is read and dropped.  At the end of the input it
// returns an empty line and InputEnded() becomes true.
std::string ReadLine();
bool InputEnded();

// "(y/N)" options: on only when the answer starts with a lower-case 'y'.
bool AskOffByDefault(const char *prompt);
// "(Y/n)" options: off only when the answer starts with a lower-case 'n'.
bool AskOnByDefault(const char *prompt);
// Decimal conversion of a typed line: leading white space, an optional sign,
// digits; anything else counts as 0.  Values beyond 32 bits are clamped.
int32_t ParseNumber(const std::string &line);
// Counts: the prompt, a line, a number; below 1 or above 9999999 gives 1.
int32_t AskCount(const char *prompt);
// A number as typed, for callers with their own range rule.
int32_t AskNumber(const char *prompt);

// ------------------------------------------------------------- random keys

// The run-time generator: seed = seed * 1103515245 + 12345 (mod 2^32), and
// each draw yields bits 16 to 30 of the new seed (0 to 32767).
void SeedRandom(uint32_t seed);
int32_t DrawRandom();
// Asks "Repeat same random key sequence? (Y/n)" (with the caller's leading
// blanks) and seeds with 1, or with the time of day when answered 'n'.
void AskRepeatAndSeed(const char *prompt);

// ------------------------------------------------------------- timing

// The time of day in whole seconds.
uint32_t Seconds();
// Sleeps for the given milliseconds.

// ------------------------------------------------------------- records

// One field of a layout handed to CreateData.
struct FieldSpec {
  const char *name;
  char type;
  uint8_t length;
  uint8_t decimals;
};

// The five-field employee layout: SSN C 9, LNAME C 16, FNAME C 16, HIRED D 8,
// DEPT C 6 (the join test calls its fifth field DEPT_ID).
inline constexpr FieldSpec kEmployeeLayout[] = {
    {"SSN", 'C', 9, 0}, {"LNAME", 'C', 16, 0}, {"FNAME", 'C', 16, 0}, {"HIRED", 'D', 8, 0}, {"DEPT", 'C', 6, 0}};
inline constexpr int kLayoutFields = 5;
// Offsets of the employee fields within a record (the tag byte is at 0).
inline constexpr std::size_t kSsnOffset = 1;
inline constexpr std::size_t kLnameOffset = 10;
inline constexpr std::size_t kFnameOffset = 26;
inline constexpr std::size_t kHiredOffset = 42;
inline constexpr std::size_t kDeptOffset = 50;
inline constexpr std::size_t kEmployeeRecordLength = 56;

// Writes text into a field of a record image: at most `length` bytes, the
// rest of the field zero-filled.
void PutField(uint8_t *record, std::size_t offset, std::size_t length, const char *text);

// Builds an employee record image (blank tag byte, zero-padded fields) into a
// buffer of at least kEmployeeRecordLength bytes.
void BuildEmployeeRecord(uint8_t *record, const char *ssn, const char *lname, const char *fname, const char *hired,
                         const char *dept);

// A record buffer with a zero byte after the record, so that the record, or
// a field at its end, can be shown as text.
class RecordBuffer {
 public:
  explicit RecordBuffer(std::size_t length) : bytes_(length + 1, 0) {}
  uint8_t *data() { return bytes_.data(); }
  const char *text(std::size_t offset) const { return reinterpret_cast<const char *>(bytes_.data()) + offset; }

 private:
  std::vector<uint8_t> bytes_;
};

// A field of a record as text: at most `length` characters, up to the first
// zero byte.
std::string FieldText(const RecordBuffer &record, std::size_t offset, std::size_t length);

// ------------------------------------------------------------- engine calls
// Each returns the engine's result; outputs are written only on success.

// DeleteFileDos; the tests call it before creating and ignore the result.
int32_t DeleteFile(const char *name);
// CreateData with the given layout (the descriptors are built afresh, since
// CreateData upper-cases the names in place).
int32_t CreateDataFile(const char *name, const FieldSpec *fields, int field_count, uint32_t file_id);
int32_t OpenDataFile(const char *name, uint32_t *handle);
// CreateIndex with code page 0, country 0, no collate table, 512-byte nodes.
int32_t CreateIndexFile(const char *name, const char *key_expression, int32_t data_handle, uint32_t sort_function);
int32_t OpenIndexFile(const char *name, int32_t data_handle, uint32_t *handle);
int32_t CloseDataFile(uint32_t handle);
int32_t CloseIndexFile(uint32_t handle);
// SetSysVars: stores value in item, reports the previous value.
int32_t SetSysVar(uint32_t item, uintptr_t value, uintptr_t *previous);
int32_t QuerySysVar(uint32_t item, uintptr_t *value);

// ------------------------------------------------------------- scans

// How a scan shows each entry with the display option.
enum class ScanStyle {
  kShort,  // "%s  %9.9u" (the insert and update tests)
  kLong,   // "%s  %9.9lu" (the bulk-load tests)
};

// Walks FirstKey/NextKey from the first key to the end: prints `heading`
// (a format taking `count`), with `display` each key and record number
// through `line` (a format taking the key text and an unsigned long), then
// the time and the keys visited.  Returns 0 at the end of the index, else
// the failing code (already reported).
int32_t WalkKeys(uint32_t index_handle, const char *heading, int32_t count, bool display, const char *line);

// Key scan over an index: announces `count` keys, walks FirstKey/NextKey to
// the end and reports the keys visited.  Returns 0 when the walk reached the
// end of the index, else the failing code (already reported).
int32_t ScanKeys(uint32_t index_handle, int32_t count, bool display, ScanStyle style);

// Key-and-record scan: GetFirst/GetNext with a record buffer of
// record_length bytes.  Returns 0 at the normal end, else the failing code.
int32_t ScanKeysAndRecords(uint32_t index_handle, int32_t count, bool display, ScanStyle style,
                           std::size_t record_length);

// ------------------------------------------------------------- closing

// The files of a one-data-file, one-index test; 0 means not opened.
struct TestFiles {
  uint32_t data = 0;
  uint32_t index = 0;
  bool AnyOpen() const { return data != 0 || index != 0; }
};

// Closes the index, then the data file, each only if it was opened.  A failed
// close is reported; the result is the first failing close's code, else 0.
int32_t CloseTestFiles(TestFiles &files);

// A test body that opened files returns the result of its closes; one that
// failed before opening anything returns its own failing code.
int32_t FinishTest(int32_t body_result, TestFiles &files);

}  // namespace marlix::demo

#endif  // MARLIX_DEMO_SCAFFOLDING_H
