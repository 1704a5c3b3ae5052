// Shared scaffolding of the memo tests: an initialised engine in a fresh
// temporary directory, a data file with a memo field, small wrappers around
// the memo packs, and an independent reader of memo files that checks the
// block chain and the free list from the bytes on disk.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/check/memo_check.h"
#include "engine/data/data_file.h"
#include "engine/data/file_versions.h"
#include "engine/data/memo_state.h"
#include "engine/util/byte_order.h"
#include "marlix.h"
#include "support/engine_test.h"

namespace memo_test {

using Bytes = std::vector<uint8_t>;
using marlix::Get32Be;
using marlix::Get32Le;
using marlix::Put32Be;
using marlix::Put32Le;

inline Bytes ReadWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  Bytes bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline void WriteWholeFile(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Deterministic memo contents: `size` bytes that differ per seed.
inline std::string Pattern(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>('A' + (x >> 16) % 26);
  }
  return s;
}

// What the bytes of a memo file say about its blocks.
struct MemoFileView {
  std::string problem;  // empty when the file is sound
};

// Checks a memo file's bytes against the live memos (memo number ->
// contents): each memo's block header and contents here, then the layout
// with the engine's memo checker (engine/check/memo_check.h): every memo
// and free run in the file, no two sharing a block, the free list from
// `head` ending at the block beyond the end of the file.  With
// `allow_leaks` false every block from 1 to the end must also belong to a
// memo or a free run.
inline MemoFileView CheckMemoFile(const Bytes &file, uint32_t head, const std::map<uint32_t, std::string> &live,
                                  bool allow_leaks) {
  MemoFileView v;
  if (file.size() < 24) {
    v.problem = "file shorter than its header";
    return v;
  }
  const uint32_t bs = Get32Le(file, 20);
  std::vector<marlix::check::MemoRef> refs;
  for (const auto &[no, content] : live) {
    size_t at = static_cast<size_t>(no) * bs;
    if (bs == 0 || at + 8 > file.size()) {
      v.problem = "memo " + std::to_string(no) + " lies beyond the end of the file";
      return v;
    }
    if (Get32Le(file, at) != 0x0008FFFF || Get32Le(file, at + 4) != content.size() + 8) {
      v.problem = "memo " + std::to_string(no) + " has a wrong block header";
      return v;
    }
    if (at + 8 + content.size() > file.size() ||
        std::memcmp(file.data() + at + 8, content.data(), content.size()) != 0) {
      v.problem = "memo " + std::to_string(no) + " has wrong contents";
      return v;
    }
    refs.push_back(marlix::check::MemoRef{0, 0, no});
  }
  marlix::check::ByteSource read = [&file](uint64_t offset, void *buffer, size_t length) -> int64_t {
    if (offset >= file.size()) return 0;
    const size_t n = std::min<size_t>(length, file.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, file.data() + offset, n);
    return static_cast<int64_t>(n);
  };
  marlix::check::MemoCheckOptions options;
  options.report_leaks = !allow_leaks;
  marlix::check::MemoFacts facts;
  marlix::check::CheckReport report;
  std::string why;
  if (!marlix::check::CheckMemoBytes(read, file.size(), head, refs, options, &facts, &report, &why)) {
    v.problem = why;
  } else if (!report.Sound()) {
    v.problem = report.Text();
  }
  return v;
}

inline marlix::MemoState *StateOf(uint32_t handle) {
  marlix::DataControlBlock *dcb = nullptr;
  if (marlix::FindDataFile(handle, &dcb) != 0) return nullptr;
  return &dcb->memo;
}

// The next-free word of the header image (the head of the free list).
inline uint32_t HeadOf(uint32_t handle) {
  marlix::MemoState *s = StateOf(handle);
  return s == nullptr ? 0 : Get32Le(Bytes(s->header, s->header + 24), 0);
}

class MemoTest : public marlix::test::EngineTest {
 public:
  static void SetSysVar(uint32_t item, uintptr_t value) {
    QSP q{};
    q.func = SET_SYSVARS_XB;
    q.item = item;
    q.itemValue = value;
    ASSERT_EQ(MARLIX(&q), 0);
  }

  // A data file with an ID field and a 10-byte memo field; the NOTE field
  // is a character field when file_id announces no memo file (CreateData
  // refuses a memo field there).
  static int32_t CreateTable(const char *name, uint32_t file_id = 0x8B) {
    FD fields[2]{};
    std::strcpy(fields[0].fieldName, "ID");
    fields[0].fieldType = 'C';
    fields[0].fieldLen = 6;
    std::strcpy(fields[1].fieldName, "NOTE");
    marlix::MemoLayout layout{};
    fields[1].fieldType = marlix::MemoLayoutForVersion(static_cast<uint8_t>(file_id), 0, true, &layout) ? 'M' : 'C';
    fields[1].fieldLen = 10;
    CDP c{};
    c.func = CREATE_DATA_XB;
    c.filename = name;
    c.noFields = 2;
    c.fieldListPtr = fields;
    c.fileID = file_id;
    return MARLIX(&c);
  }

  static int32_t OpenTable(const char *name, uint32_t *handle, uint32_t as_mode = 0x42) {
    OP o{};
    o.func = OPEN_DATA_XB;
    o.filename = name;
    o.asMode = as_mode;
    int32_t rc = MARLIX(&o);
    *handle = o.handle;
    return rc;
  }

  static int32_t HandleCall(uint32_t func, uint32_t handle) {
    HP h{};
    h.func = func;
    h.handle = handle;
    return MARLIX(&h);
  }

  // Creates and opens a memo table `name` with memo block size `block_size`.
  uint32_t NewTable(const char *name = "memo.dbf", uint32_t block_size = 512) {
    SetSysVar(SYSVAR_MEMO_BLOCK_SIZE, block_size);
    EXPECT_EQ(CreateTable(name), 0);
    uint32_t handle = 0;
    EXPECT_EQ(OpenTable(name, &handle), 0);
    return handle;
  }

  static MDP Memo(uint32_t func, uint32_t handle, uint32_t memo_no = 0, const void *data = nullptr, uint32_t bytes = 0,
                  uint32_t offset = 0) {
    MDP m{};
    m.func = func;
    m.dbfHandle = handle;
    m.memoNo = memo_no;
    m.memoData = const_cast<void *>(data);
    m.memoBytes = bytes;
    m.memoOffset = offset;
    int32_t rc = MARLIX(&m);
    EXPECT_EQ(rc, m.stat);
    return m;
  }

  static int32_t Bypass(uint32_t handle, uint32_t operation) {
    MDP m{};
    m.func = MEMO_BYPASS_XB;
    m.dbfHandle = handle;
    m.memoBypass = operation;
    return MARLIX(&m);
  }

  // Adds a memo and returns its number (0 on failure, with a test failure).
  static uint32_t Add(uint32_t handle, const std::string &content) {
    MDP m = Memo(ADD_MEMO_XB, handle, 0, content.data(), static_cast<uint32_t>(content.size()));
    EXPECT_EQ(m.stat, 0) << "AddMemo of " << content.size() << " bytes";
    return m.stat == 0 ? m.memoNo : 0;
  }

  // Reads a whole memo through GetMemoSize and GetMemo.
  static std::string Get(uint32_t handle, uint32_t memo_no) {
    MDP size = Memo(GET_MEMO_SIZE_XB, handle, memo_no);
    EXPECT_EQ(size.stat, 0) << "GetMemoSize of memo " << memo_no;
    if (size.stat != 0) return "<error " + std::to_string(size.stat) + ">";
    std::string out(size.memoBytes, '\0');
    MDP got = Memo(GET_MEMO_XB, handle, memo_no, out.data(), size.memoBytes);
    EXPECT_EQ(got.stat, 0) << "GetMemo of memo " << memo_no;
    out.resize(got.memoBytes);
    return out;
  }

  static SDP Stat(uint32_t handle) {
    SDP s{};
    s.func = STAT_DATA_XB;
    s.handle = handle;
    EXPECT_EQ(MARLIX(&s), 0);
    return s;
  }
};

}  // namespace memo_test
