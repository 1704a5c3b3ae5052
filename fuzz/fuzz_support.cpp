/*
 * Wraps the engine's single entry point for the fuzz targets: each wrapper fills a parameter
 * block, calls MARLIX, aborts on an implausible result and copies the outputs back. File helpers
 * work on relative names, so the scratch directory has to be entered before they are used. Data
 * flows from raw bytes on disk through an open handle into the two Visit walks, whose loops are
 * capped because counts and links come from the input. The template builder uses the same wrappers
 * but insists on success, and its finished files are kept in memory for the rest of the process.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/api/function_list.h"

namespace marlix::fuzz {

void EnterScratchDirectory() {
  static bool entered = false;
  if (entered) return;
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/marlix-fuzz-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable, terminated copy of
  // the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr || chdir(buffer.data()) != 0) {
    std::perror("marlix fuzz: scratch directory");
    std::abort();
  }
  entered = true;
}

void WriteWholeFile(const std::string &name, const uint8_t *data, size_t size) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  size_t done = 0;
  // One write may accept only part of the data, so the loop resumes at the first unwritten byte.
  // With size 0 it never runs and the file is left empty.
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

std::vector<uint8_t> ReadWholeFile(const std::string &name) {
  std::vector<uint8_t> bytes;
  int fd = ::open(name.c_str(), O_RDONLY);
  // A file that cannot be opened gives the same empty result as an empty one, so callers' size
  // limits also hold when the engine left no file.
  if (fd < 0) return bytes;
  uint8_t chunk[8192];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  ::close(fd);
  return bytes;
}

void RemoveFile(const std::string &name) { ::unlink(name.c_str()); }

EngineSession::EngineSession() {
  IP ip{};
  ip.func = INIT_XB;
  ip.JFTsize = 40;
  ok_ = MARLIX(&ip) == MLX_OK;
}

// Exit is sent even when Init failed, since a target that returns early on !ok() still runs this.
EngineSession::~EngineSession() {
  EP ep{EXIT_XB, 0};
  (void)MARLIX(&ep);
}

void RequirePlausibleCode(int32_t code, uint32_t func) {
  // 0 and 19999 pass; -1 and 20000 abort.
  if (code >= 0 && code < 20000) return;
  const char *name = FunctionName(func);
  std::fprintf(stderr, "marlix fuzz: %s (function %u) returned %d, which is no result code\n",
               name != nullptr ? name : "an unassigned function", func, code);
  std::abort();
}

// The handle, not the result, tells whether the file is open: it is also passed on when only the
// memo file could not be opened, and is 0 otherwise. Targets test it against 0 so that such a data
// file is still exercised and closed.
int32_t OpenData(const char *name, uint32_t *handle) {
  OP op{OPEN_DATA_XB, 0, 0, name, MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE, 0};
  int32_t rc = MARLIX(&op);
  RequirePlausibleCode(rc, OPEN_DATA_XB);
  *handle = (rc == MLX_OK || rc == MLX_MEMO_NOT_OPENED) ? op.handle : 0;
  return rc;
}

int32_t OpenIndex(const char *name, uint32_t data_handle, uint32_t *handle) {
  OP op{OPEN_INDEX_XB, 0, 0, name, MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE, static_cast<int32_t>(data_handle)};
  int32_t rc = MARLIX(&op);
  RequirePlausibleCode(rc, OPEN_INDEX_XB);
  *handle = rc == MLX_OK ? op.handle : 0;
  return rc;
}

int32_t CreateIndex(const char *name, const char *key_expression, uint32_t data_handle, uint32_t sort_function,
                    uint32_t node_size) {
  CIP cip{CREATE_INDEX_XB, 0, name, key_expression, static_cast<int32_t>(data_handle),
          sort_function,   0, 0,    nullptr,        node_size};
  int32_t rc = MARLIX(&cip);
  RequirePlausibleCode(rc, CREATE_INDEX_XB);
  return rc;
}

int32_t HandleCall(uint32_t func, uint32_t handle) {
  HP hp{func, 0, handle};
  int32_t rc = MARLIX(&hp);
  RequirePlausibleCode(rc, func);
  return rc;
}

int32_t StatData(uint32_t handle, SDP *out) {
  *out = SDP{};
  out->func = STAT_DATA_XB;
  out->handle = handle;
  int32_t rc = MARLIX(out);
  RequirePlausibleCode(rc, STAT_DATA_XB);
  return rc;
}

int32_t StatIndex(uint32_t handle, SIP *out) {
  *out = SIP{};
  out->func = STAT_INDEX_XB;
  out->handle = handle;
  int32_t rc = MARLIX(out);
  RequirePlausibleCode(rc, STAT_INDEX_XB);
  return rc;
}

// rec_no goes in and comes out, and is overwritten even when the call fails. Callers that want a
// particular record set it again before each call.
int32_t RecordCall(uint32_t func, uint32_t handle, int32_t *rec_no, void *record) {
  AP ap{func, 0, handle, *rec_no, record, nullptr, nullptr};
  int32_t rc = MARLIX(&ap);
  RequirePlausibleCode(rc, func);
  *rec_no = ap.recNo;
  return rc;
}

int32_t KeyCall(uint32_t func, uint32_t handle, void *key, int32_t *rec_no, void *record) {
  AP ap{func, 0, handle, *rec_no, record, key, nullptr};
  int32_t rc = MARLIX(&ap);
  RequirePlausibleCode(rc, func);
  *rec_no = ap.recNo;
  return rc;
}

// Both memo_no and bytes are replaced by what the engine left in the block, whatever the result,
// so a loop over one memo must reload them before every call.
int32_t MemoCall(uint32_t func, uint32_t data_handle, uint32_t *memo_no, uint32_t offset, uint32_t *bytes,
                 void *buffer) {
  MDP mdp{func, 0, data_handle, 0, buffer, *memo_no, offset, *bytes};
  int32_t rc = MARLIX(&mdp);
  RequirePlausibleCode(rc, func);
  *memo_no = mdp.memoNo;
  *bytes = mdp.memoBytes;
  return rc;
}

void VisitDataFile(uint32_t handle) {
  SDP sdp;
  if (StatData(handle, &sdp) != MLX_OK) return;
  for (uint32_t f = 1; f <= sdp.fields && f <= kMaxFields; ++f) {
    DP dp{};
    dp.func = GET_DESCRIPTOR_XB;
    dp.handle = handle;
    dp.fieldNumber = f;
    RequirePlausibleCode(MARLIX(&dp), GET_DESCRIPTOR_XB);
  }
  if (sdp.recordLength == 0 || sdp.recordLength > 65535) return;
  // Sixteen guard bytes follow the record: with a length of 44 the buffer holds 60 bytes, and
  // bytes 44 to 59 must still be 0xA5 after each read, failed reads included.
  std::vector<uint8_t> record(sdp.recordLength + 16, 0xA5);
  uint32_t visit = sdp.records < kMaxRecordsVisited ? sdp.records : kMaxRecordsVisited;
  for (uint32_t r = 1; r <= visit; ++r) {
    int32_t rec_no = static_cast<int32_t>(r);
    (void)RecordCall(GET_RECORD_XB, handle, &rec_no, record.data());
    // The engine writes exactly one record: the guard bytes stay.
    for (size_t i = sdp.recordLength; i < record.size(); ++i)
      if (record[i] != 0xA5) std::abort();
  }
}

void VisitIndex(uint32_t handle) {
  uint8_t key[kKeyBufferSize];
  int32_t rec_no = 0;
  std::vector<std::vector<uint8_t>> seen;
  if (KeyCall(FIRST_KEY_XB, handle, key, &rec_no) == MLX_OK) {
    seen.emplace_back(key, key + sizeof key);
    // Links in a damaged index may form a loop, so the walk stops after 512 steps even if the
    // engine keeps finding a next key.
    for (uint32_t i = 0; i < kMaxKeysVisited; ++i)
      if (KeyCall(NEXT_KEY_XB, handle, key, &rec_no) != MLX_OK) break;
  }
  if (KeyCall(LAST_KEY_XB, handle, key, &rec_no) == MLX_OK) {
    seen.emplace_back(key, key + sizeof key);
    for (uint32_t i = 0; i < kMaxKeysVisited; ++i)
      if (KeyCall(PREV_KEY_XB, handle, key, &rec_no) != MLX_OK) break;
  }
  // At most two keys are looked up, the first and the last, because only the starting key of each
  // walk is saved.
  for (auto &k : seen) {
    rec_no = 0;
    (void)KeyCall(EQUAL_KEY_XB, handle, k.data(), &rec_no);
    (void)KeyCall(EQUAL_OR_GREATER_KEY_XB, handle, k.data(), &rec_no);
    (void)KeyCall(EQUAL_OR_LESSER_KEY_XB, handle, k.data(), &rec_no);
  }
  uint8_t current[kKeyBufferSize];
  rec_no = 0;
  (void)KeyCall(GET_CURRENT_KEY_XB, handle, current, &rec_no);
}

namespace {

void FillEmployeeFields(FD (&fields)[4]) {
  struct Layout {
    const char *name;
    char type;
    uint8_t length;
    uint8_t decimals;
  };
  static constexpr Layout kLayout[4] = {
      {"SSN", 'C', 9, 0}, {"LNAME", 'C', 16, 0}, {"SALARY", 'N', 8, 2}, {"NOTES", 'M', 10, 0}};
  for (int i = 0; i < 4; ++i) {
    // Clearing the descriptor first leaves zeros behind the name, which is copied without its
    // terminator.
    fields[i] = FD{};
    std::memcpy(fields[i].fieldName, kLayout[i].name, std::strlen(kLayout[i].name));
    fields[i].fieldType = kLayout[i].type;
    fields[i].fieldLen = kLayout[i].length;
    fields[i].fieldDC = kLayout[i].decimals;
  }
}

Template MakeTemplate() {
  Template t;
  EngineSession session;
  if (!session.ok()) std::abort();
  FD fields[4];
  FillEmployeeFields(fields);
  RemoveFile("tmpl.dbf");
  RemoveFile("tmpl.dbt");
  RemoveFile("tmpl.ix3");
  CDP cdp{CREATE_DATA_XB, 0, "tmpl.dbf", 4, fields, 0x8B};
  if (MARLIX(&cdp) != MLX_OK) std::abort();
  uint32_t data = 0;
  if (OpenData("tmpl.dbf", &data) != MLX_OK) std::abort();
  if (CreateIndex("tmpl.ix3", "LNAME", data, 0x10001, 512) != MLX_OK) std::abort();
  uint32_t index = 0;
  if (OpenIndex("tmpl.ix3", data, &index) != MLX_OK) std::abort();
  for (uint32_t i = 0; i < 40; ++i) {
    char notes[64];
    std::snprintf(notes, sizeof notes, "note %u for employee %u", i, i * 7);
    uint32_t memo_no = 0;
    uint32_t bytes = static_cast<uint32_t>(std::strlen(notes));
    // The memo is added first because its number is printed into the record's last field.
    if (MemoCall(ADD_MEMO_XB, data, &memo_no, 0, &bytes, notes) != MLX_OK) std::abort();
    char record[64];
    // The text must match the field layout byte for byte: 1 leading blank, then 9, 16, 8 and 10
    // characters, 44 in all. For i = 3 that is 100000111, JONES padded to 16, and 37.50 padded to
    // 8. Every third name is JONES and the rest SMITH, so the index holds many duplicate keys.
    std::snprintf(record, sizeof record, " %09u%-16s%8.2f%010u", 100000000u + i * 37, i % 3 ? "SMITH" : "JONES",
                  i * 12.5, memo_no);
    uint8_t key[kKeyBufferSize];
    AP ap{INSERT_XB, 0, index, 0, record, key, nullptr};
    if (MARLIX(&ap) != MLX_OK) std::abort();
  }
  // Both files are closed before their bytes are read back, so the copies are of finished files.
  if (HandleCall(CLOSE_INDEX_XB, index) != MLX_OK || HandleCall(CLOSE_DATA_XB, data) != MLX_OK) std::abort();
  t.data = ReadWholeFile("tmpl.dbf");
  t.memo = ReadWholeFile("tmpl.dbt");
  t.index = ReadWholeFile("tmpl.ix3");
  return t;
}

}  // namespace

const Template &EmployeeTemplate() {
  EnterScratchDirectory();
  // The first call runs a complete engine session of its own, so make it before opening another;
  // later calls just return the stored bytes.
  static const Template t = MakeTemplate();
  return t;
}

void LayTemplate(const Template &t, const char *data_name, const char *index_name) {
  std::string memo_name(data_name);
  // The last three characters are swapped, so x.dbf gives x.dbt; the name must end in a
  // three-letter extension.
  memo_name.replace(memo_name.size() - 3, 3, "dbt");
  if (data_name != nullptr) WriteWholeFile(data_name, t.data.data(), t.data.size());
  WriteWholeFile(memo_name, t.memo.data(), t.memo.size());
  if (index_name != nullptr) WriteWholeFile(index_name, t.index.data(), t.index.size());
}

}  // namespace marlix::fuzz
