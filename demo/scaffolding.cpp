/*
 * Gives the demo tests console input and output, repeatable random keys, record images, engine
 * calls, index scans and closing. Each engine wrapper fills a zeroed pack on the stack, sets its
 * func code and passes it to MARLIX, whose result goes back to the caller. Prompts go out through
 * Say and answers come in through ReadLine, so both the yes/no and the number questions inherit
 * its handling of long lines and of the end of input. Handles from the open calls feed the scans,
 * and CloseTestFiles finally zeroes them. The end-of-input flag and the random seed are shared by
 * the whole process.
 */
#include "demo/scaffolding.h"

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

namespace marlix::demo {
namespace {

// Set by ReadLine and not cleared again, so the end of input stays visible to callers even after
// the stream's own state is reset.
bool g_input_ended = false;
uint32_t g_seed = 1;

// Output lines are formatted here, then written; longer results are cut.
constexpr std::size_t kOutputBufferSize = 1024;

}  // namespace

// ------------------------------------------------------------- console

void Say(const char *format, ...) {
  char line[kOutputBufferSize];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the length the full text needs, not what it stored. A 1500-character result
  // therefore gives 1500 here, and the clamp below writes the 1023 bytes that are in the buffer.
  int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0) return;
  std::size_t bytes =
      static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length) : sizeof line - 1;
  std::fwrite(line, 1, bytes, stdout);
}

void MakeOutputUnbuffered() {
  // The buffering of a stream may be chosen only before its first use; a
  // later request finds it unbuffered already and only flushes.
  static bool unbuffered = false;
  if (unbuffered) {
    std::fflush(stdout);
    return;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  unbuffered = true;
}

std::string ReadLine() {
  std::string line;
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
    if (line.size() < kLineBufferSize - 1) line.push_back(static_cast<char>(c));
  }
  if (c == EOF) {
    // A last line without its line end still counts as a line.
    if (line.empty()) g_input_ended = true;
    // Clears the stream's end-of-file state so that a later call tries to read again. For input
    // ending in "abc" without a line end, this call returns "abc"; the next one meets the end with
    // nothing read and sets the flag.
    std::clearerr(stdin);
  }
  // With CR LF line ends a bare ENTER arrives as a lone carriage return. Dropping it makes the
  // line empty, which the default answers depend on.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool InputEnded() { return g_input_ended; }

bool AskOffByDefault(const char *prompt) {
  Say("%s", prompt);
  std::string answer = ReadLine();
  return !answer.empty() && answer[0] == 'y';
}

bool AskOnByDefault(const char *prompt) {
  Say("%s", prompt);
  std::string answer = ReadLine();
  // An empty line, including the one returned at the end of input, leaves the option on.
  return answer.empty() || answer[0] != 'n';
}

int32_t ParseNumber(const std::string &line) {
  std::size_t i = 0;
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  bool negative = false;
  // The sign is consumed in the same expression that tests it. Only one is accepted: "-+5" stops
  // at the '+' and gives 0.
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  int64_t value = 0;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
    value = value * 10 + (line[i++] - '0');
    // Pinning at 2147483648 keeps the next multiplication far inside 64 bits. It also suits both
    // signs: "99999999999" is cut to INT32_MAX below, while "-99999999999" becomes exactly
    // INT32_MIN.
    if (value > INT32_MAX) value = int64_t{INT32_MAX} + 1;  // keep growing numbers bounded
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int32_t AskNumber(const char *prompt) {
  Say("%s", prompt);
  return ParseNumber(ReadLine());
}

int32_t AskCount(const char *prompt) {
  int32_t count = AskNumber(prompt);
  // Out-of-range counts fall back to 1 rather than to the nearest limit: 9999999 is kept, 10000000
  // gives 1, and so does text without a number.
  return count < 1 || count > 9999999 ? 1 : count;
}

// ------------------------------------------------------------- random keys

void SeedRandom(uint32_t seed) { g_seed = seed; }

int32_t DrawRandom() {
  // Unsigned arithmetic supplies the wrap modulo 2^32. From seed 1 the new seed is 1103527590, and
  // the draw is 16838.
  g_seed = g_seed * 1103515245u + 12345u;
  return static_cast<int32_t>((g_seed >> 16) & 0x7FFF);
}

void AskRepeatAndSeed(const char *prompt) {
  bool repeat = AskOnByDefault(prompt);
  SeedRandom(repeat ? 1u : static_cast<uint32_t>(std::time(nullptr)));
}

// ------------------------------------------------------------- timing

uint32_t Seconds() { return static_cast<uint32_t>(std::time(nullptr)); }

// ------------------------------------------------------------- records

void PutField(uint8_t *record, std::size_t offset, std::size_t length, const char *text) {
  std::size_t n = std::strlen(text);
  // Text that fills the field leaves no zero byte in it, so readers must limit themselves by the
  // field length, as FieldText does.
  if (n > length) n = length;
  std::memcpy(record + offset, text, n);
  std::memset(record + offset + n, 0, length - n);
}

void BuildEmployeeRecord(uint8_t *record, const char *ssn, const char *lname, const char *fname, const char *hired,
                         const char *dept) {
  // The tag byte and the five fields adjoin (1+9=10, 10+16=26, up to 50+6=56), so all 56 bytes are
  // written and nothing of an earlier image remains.
  record[0] = ' ';
  PutField(record, kSsnOffset, 9, ssn);
  PutField(record, kLnameOffset, 16, lname);
  PutField(record, kFnameOffset, 16, fname);
  PutField(record, kHiredOffset, 8, hired);
  PutField(record, kDeptOffset, 6, dept);
}

std::string FieldText(const RecordBuffer &record, std::size_t offset, std::size_t length) {
  return std::string(record.text(offset), strnlen(record.text(offset), length));
}

// ------------------------------------------------------------- engine calls

int32_t DeleteFile(const char *name) {
  DFP pack{};
  pack.func = DELETE_FILE_DOS_XB;
  pack.filename = name;
  return MARLIX(&pack);
}

int32_t CreateDataFile(const char *name, const FieldSpec *fields, int field_count, uint32_t file_id) {
  FD descriptors[8]{};
  if (field_count < 1 || field_count > 8) return MLX_OS_INVALID_PARAMETER;
  for (int i = 0; i < field_count; ++i) {
    // The array starts zeroed and the copy stops one byte short, so even a cut name stays
    // terminated.
    std::strncpy(descriptors[i].fieldName, fields[i].name, sizeof descriptors[i].fieldName - 1);
    descriptors[i].fieldType = fields[i].type;
    descriptors[i].fieldLen = fields[i].length;
    descriptors[i].fieldDC = fields[i].decimals;
  }
  CDP pack{};
  pack.func = CREATE_DATA_XB;
  pack.filename = name;
  pack.noFields = static_cast<uint32_t>(field_count);
  pack.fieldListPtr = descriptors;
  pack.fileID = file_id;
  return MARLIX(&pack);
}

int32_t OpenDataFile(const char *name, uint32_t *handle) {
  OP pack{};
  pack.func = OPEN_DATA_XB;
  pack.filename = name;
  pack.asMode = kOpenMode;
  int32_t rc = MARLIX(&pack);
  // On failure the caller's handle is left alone; a TestFiles member still at 0 then tells
  // CloseTestFiles to skip it.
  if (rc == 0) *handle = pack.handle;
  return rc;
}

int32_t CreateIndexFile(const char *name, const char *key_expression, int32_t data_handle, uint32_t sort_function) {
  CIP pack{};
  pack.func = CREATE_INDEX_XB;
  pack.filename = name;
  pack.keyExp = key_expression;
  pack.xbLink = data_handle;
  pack.sortFunction = sort_function;
  pack.codePage = 0;
  pack.countryCode = 0;
  pack.collateTable = nullptr;
  pack.nodeSize = kNodeSize;
  return MARLIX(&pack);
}

int32_t OpenIndexFile(const char *name, int32_t data_handle, uint32_t *handle) {
  OP pack{};
  pack.func = OPEN_INDEX_XB;
  pack.filename = name;
  pack.asMode = kOpenMode;
  pack.xbLink = data_handle;
  int32_t rc = MARLIX(&pack);
  if (rc == 0) *handle = pack.handle;
  return rc;
}

int32_t CloseDataFile(uint32_t handle) {
  HP pack{};
  pack.func = CLOSE_DATA_XB;
  pack.handle = handle;
  return MARLIX(&pack);
}

int32_t CloseIndexFile(uint32_t handle) {
  HP pack{};
  pack.func = CLOSE_INDEX_XB;
  pack.handle = handle;
  return MARLIX(&pack);
}

int32_t SetSysVar(uint32_t item, uintptr_t value, uintptr_t *previous) {
  QSP pack{};
  pack.func = SET_SYSVARS_XB;
  pack.item = item;
  pack.itemValue = value;
  int32_t rc = MARLIX(&pack);
  // itemValue works in both directions: it carries the new value in and the previous one out.
  if (rc == 0 && previous != nullptr) *previous = pack.itemValue;
  return rc;
}

int32_t QuerySysVar(uint32_t item, uintptr_t *value) {
  QSP pack{};
  pack.func = QUERY_SYSVARS_XB;
  pack.item = item;
  int32_t rc = MARLIX(&pack);
  if (rc == 0) *value = pack.itemValue;
  return rc;
}

// ------------------------------------------------------------- scans

int32_t WalkKeys(uint32_t index_handle, const char *heading, int32_t count, bool display, const char *line) {
  char key[kKeyBufferSize] = {};
  // heading is used as a format at run time, so it must take exactly one int.
  Say(heading, count);
  if (display) Say("\n");
  uint32_t start = Seconds();
  AP pack{};
  pack.func = FIRST_KEY_XB;
  pack.handle = index_handle;
  pack.keyData = key;
  int32_t visited = 0;
  int32_t rc;
  while ((rc = MARLIX(&pack)) == 0) {
    ++visited;
    if (display) Say(line, key, static_cast<unsigned long>(static_cast<uint32_t>(pack.recNo)));
    // The same pack goes back for the next step with only func changed.
    pack.func = NEXT_KEY_XB;
  }
  uint32_t end = Seconds();
  if (display) Say("\n...");
  // The loop ends on any non-zero result; only the end of the index counts as success and is
  // turned into 0.
  if (rc != MLX_END_OF_INDEX) {
    Say("Failed KEY access.  Err: %d\n", rc);
    return rc;
  }
  Say("took %u secs. for %d keys\n", end - start, visited);
  return 0;
}

int32_t ScanKeys(uint32_t index_handle, int32_t count, bool display, ScanStyle style) {
  (void)style;  // both styles print the same text: record numbers stay below 2^31
  return WalkKeys(index_handle, " Accessing %d keys...     ", count, display, "%s  %9.9lu\r");
}

int32_t ScanKeysAndRecords(uint32_t index_handle, int32_t count, bool display, ScanStyle style,
                           std::size_t record_length) {
  char key[kKeyBufferSize] = {};
  // One zero byte beyond the record, so that it can be shown as text.
  std::string record(record_length + 1, '\0');
  Say(" Accessing %d keys+recs...", count);
  if (display) Say("\n");
  uint32_t start = Seconds();
  AP pack{};
  pack.func = GET_FIRST_XB;
  pack.handle = index_handle;
  pack.keyData = key;
  // The engine fills this buffer, so record_length must match the record length of the data file
  // behind the index.
  pack.recData = record.data();
  int32_t visited = 0;
  int32_t rc;
  while ((rc = MARLIX(&pack)) == 0) {
    ++visited;
    if (display) {
      if (style == ScanStyle::kShort) {
        Say("%s  %9.9u   %s\r", key, static_cast<unsigned>(pack.recNo), record.c_str());
      } else {
        // Printing stops at the first zero byte: a record with a zero-padded LNAME of "Thornbury"
        // shows nothing after that name.
        Say("%s  %9.9lu   %s\r", key, static_cast<unsigned long>(static_cast<uint32_t>(pack.recNo)), record.c_str());
      }
    }
    pack.func = GET_NEXT_XB;
  }
  uint32_t end = Seconds();
  if (display) Say("\n...");
  if (rc != MLX_END_OF_INDEX) {
    Say("Failed GET access.  Err: %d\n", rc);
    return rc;
  }
  Say("took %u secs. for %d keys & records\n", end - start, visited);
  return 0;
}

// ------------------------------------------------------------- closing

int32_t CloseTestFiles(TestFiles &files) {
  int32_t result = 0;
  if (files.index != 0) {
    int32_t rc = CloseIndexFile(files.index);
    // Zeroed even when the close failed, so calling this function again does not close the same
    // handle twice.
    files.index = 0;
    if (rc != 0) {
      Say("Failed index file close.  Err: %d\n", rc);
      result = rc;
    }
  }
  if (files.data != 0) {
    int32_t rc = CloseDataFile(files.data);
    files.data = 0;
    if (rc != 0) {
      Say("Failed data file close.  Err: %d\n", rc);
      // An index error recorded above takes precedence; the data file's error is still printed.
      if (result == 0) result = rc;
    }
  }
  return result;
}

int32_t FinishTest(int32_t body_result, TestFiles &files) {
  // Once a file is open, body_result is dropped: a body that failed with both closes succeeding
  // yields 0, and the menu carries on.
  if (!files.AnyOpen()) return body_result;
  return CloseTestFiles(files);
}

}  // namespace marlix::demo
