// Helpers shared by the lock and backup tests (whose fixtures are
// EngineTest's): thin wrappers over MARLIX for the calls the tests make, and
// the standard fixture files
//
//   EMP.DBF   fields CODE C(8), NAME C(12): record length 21, header length 97
//   CODE.IX3  key CODE, byte order, 512-byte nodes
//   NAME.IX3  key NAME, byte order, 512-byte nodes
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/util/byte_order.h"
#include "marlix.h"

namespace locktest {

// Read and write, deny none: how every process of a test opens the shared files.
inline constexpr uint32_t kSharedOpen = 0x42;
inline constexpr uint32_t kShared = 1;
inline constexpr uint32_t kExclusive = 0;
inline constexpr uint32_t kCodeLength = 8;
inline constexpr uint32_t kNameLength = 12;
inline constexpr uint32_t kRecordLength = 1 + kCodeLength + kNameLength;

inline uintptr_t SetSysVar(uint32_t item, uintptr_t value) {
  QSP qsp{};
  qsp.func = SET_SYSVARS_XB;
  qsp.item = item;
  qsp.itemValue = value;
  (void)MARLIX(&qsp);
  return qsp.itemValue;
}

inline uintptr_t SetVector(uint32_t item, uintptr_t value) {
  QSP qsp{};
  qsp.func = SET_VECTORS_XB;
  qsp.item = item;
  qsp.itemValue = value;
  (void)MARLIX(&qsp);
  return qsp.itemValue;
}

inline FD Field(const char *name, char type, uint8_t length) {
  FD fd{};
  std::strncpy(fd.fieldName, name, sizeof fd.fieldName - 1);
  fd.fieldType = type;
  fd.fieldLen = length;
  return fd;
}

inline int32_t CreateData(const char *name, uint32_t file_id = 0x03) {
  FD fields[2] = {Field("CODE", 'C', kCodeLength), Field("NAME", 'C', kNameLength)};
  CDP cdp{};
  cdp.func = CREATE_DATA_XB;
  cdp.filename = name;
  cdp.noFields = 2;
  cdp.fieldListPtr = fields;
  cdp.fileID = file_id;
  return MARLIX(&cdp);
}

inline int32_t CreateIndex(const char *name, const char *key_exp, uint32_t data_handle) {
  CIP cip{};
  cip.func = CREATE_INDEX_XB;
  cip.filename = name;
  cip.keyExp = key_exp;
  cip.xbLink = static_cast<int32_t>(data_handle);
  cip.sortFunction = 1;
  cip.nodeSize = 512;
  return MARLIX(&cip);
}

inline int32_t OpenData(const char *name, uint32_t *handle, uint32_t mode = kSharedOpen) {
  OP op{};
  op.func = OPEN_DATA_XB;
  op.filename = name;
  op.asMode = mode;
  int32_t rc = MARLIX(&op);
  *handle = op.handle;
  return rc;
}

inline int32_t OpenIndex(const char *name, uint32_t data_handle, uint32_t *handle, uint32_t mode = kSharedOpen) {
  OP op{};
  op.func = OPEN_INDEX_XB;
  op.filename = name;
  op.asMode = mode;
  op.xbLink = static_cast<int32_t>(data_handle);
  int32_t rc = MARLIX(&op);
  *handle = op.handle;
  return rc;
}

inline int32_t HandleCall(uint32_t func, uint32_t handle) {
  HP hp{};
  hp.func = func;
  hp.handle = handle;
  return MARLIX(&hp);
}

inline std::string Record(uint32_t n) {
  char code[16];
  char name[16];
  std::snprintf(code, sizeof code, "%08u", n);
  std::snprintf(name, sizeof name, "N%011u", (n * 7919u) % 100000000u);
  return std::string(" ") + code + name;
}

inline int32_t AddRecord(uint32_t data_handle, const std::string &record, int32_t *rec_no = nullptr) {
  std::string image = record;
  AP ap{};
  ap.func = ADD_RECORD_XB;
  ap.handle = data_handle;
  ap.recData = image.data();
  int32_t rc = MARLIX(&ap);
  if (rec_no != nullptr) *rec_no = ap.recNo;
  return rc;
}

inline int32_t StoreKey(uint32_t index_handle, const std::string &key, int32_t rec_no) {
  std::string k = key;
  AP ap{};
  ap.func = STORE_KEY_XB;
  ap.handle = index_handle;
  ap.recNo = rec_no;
  ap.keyData = k.data();
  return MARLIX(&ap);
}

// Insert of one record with its keys in both indexes (record added by pack 1).
inline int32_t InsertBoth(uint32_t code_index, uint32_t name_index, const std::string &record) {
  std::string image = record;
  char key1[64] = {};
  char key2[64] = {};
  AP second{};
  second.func = INSERT_XB;
  second.handle = name_index;
  second.recNo = INT32_MIN;
  second.recData = image.data();
  second.keyData = key2;
  AP first{};
  first.func = INSERT_XB;
  first.handle = code_index;
  first.recNo = 0;
  first.recData = image.data();
  first.keyData = key1;
  first.nextFlag = &second;
  return MARLIX(&first);
}

inline SDP StatData(uint32_t handle) {
  SDP sdp{};
  sdp.func = STAT_DATA_XB;
  sdp.handle = handle;
  sdp.stat = MARLIX(&sdp);
  return sdp;
}

inline SIP StatIndex(uint32_t handle) {
  SIP sip{};
  sip.func = STAT_INDEX_XB;
  sip.handle = handle;
  sip.stat = MARLIX(&sip);
  return sip;
}

inline LP Pack(uint32_t func, uint32_t handle, uint32_t mode = kExclusive, uint32_t rec_start = 0,
               uint32_t rec_count = 0) {
  LP lp{};
  lp.func = func;
  lp.handle = handle;
  lp.xlMode = mode;
  lp.dlMode = mode;
  lp.recStart = rec_start;
  lp.recCount = rec_count;
  return lp;
}

inline int32_t LockCall(uint32_t func, uint32_t handle, uint32_t mode = kExclusive, uint32_t rec_start = 0,
                        uint32_t rec_count = 0) {
  LP lp = Pack(func, handle, mode, rec_start, rec_count);
  return MARLIX(&lp);
}

// Chains packs through nextFlag, in order, and returns the head.
inline LP *Chain(std::vector<LP> &packs) {
  for (size_t i = 0; i + 1 < packs.size(); ++i) packs[i].nextFlag = &packs[i + 1];
  if (!packs.empty()) packs.back().nextFlag = nullptr;
  return packs.data();
}

// The 32-bit little-endian word at `offset` of the file `name` as on disk.
inline uint32_t DiskWord(const std::string &name, uint32_t offset) {
  std::ifstream in(name, std::ios::binary);
  in.seekg(offset);
  unsigned char b[4] = {};
  in.read(reinterpret_cast<char *>(b), 4);
  return marlix::Get32Le(b);
}

inline std::vector<char> FileBytes(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The record count in a data file's header on disk, and an index's key count.
inline uint32_t DiskRecordCount(const std::string &name) { return DiskWord(name, 4); }
inline uint32_t DiskKeyCount(const std::string &name) { return DiskWord(name, 0x0C); }

#ifndef _WIN32  // the helpers for a second process fork: Linux only
// A memory file system for the many-process tests when there is one.
inline std::string FastTempBase() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return "/tmp";
}

// Runs `body` in a child process; the child's exit status is body's result
// (0 = success).  The child starts from the parent's state but opens its own
// files, so its locks belong to it alone.
template <typename Body>
pid_t Spawn(Body body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int rc = body();
    _exit(rc);
  }
  return pid;
}

// Waits for `pid` and returns its exit status (-1 when it did not exit normally).
inline int Join(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A one-byte pipe for telling the other process that a step is done.
class Signal {
 public:
  Signal() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Signal() {
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  Signal(const Signal &) = delete;
  Signal &operator=(const Signal &) = delete;
  void Post() const {
    char c = 1;
    (void)!write(fds_[1], &c, 1);
  }
  // Returns false when the other side closed the pipe without posting.
  bool Wait() const {
    char c = 0;
    return read(fds_[0], &c, 1) == 1;
  }

 private:
  int fds_[2] = {-1, -1};
};
#endif

}  // namespace locktest
