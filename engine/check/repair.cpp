// The repairs write with plain system calls and commit each file before
// returning: they run on files no engine has open.
#include "engine/check/repair.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/data/dbf_format.h"
#include "engine/data/memo_format.h"
#include "engine/data/memo_format_append.h"

namespace marlix::check {
namespace {

// Owns one descriptor for the span of a repair. Each step returns false with the system's reason
// in *why, so a repair can stop at the first failure. Writes go to fixed offsets, so no file
// position is shared between calls.
class WritableFile {
 public:
  ~WritableFile() {
    if (fd_ >= 0) (void)close(fd_);
  }
  bool Open(const std::string &path, std::string *why) {
    // Without O_CREAT a wrong path fails here instead of leaving a new empty file.
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) *why = path + ": " + std::strerror(errno);
    return fd_ >= 0;
  }
  bool Write(uint64_t offset, const void *bytes, size_t length, std::string *why) {
    const auto *p = static_cast<const uint8_t *>(bytes);
    size_t done = 0;
    while (done < length) {
      // pwrite may take fewer bytes than asked, so buffer and offset advance together by what was
      // taken. An interrupted call is repeated, and a return of 0 ends the loop as a failure
      // rather than spinning.
      ssize_t n = pwrite(fd_, p + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *why = std::string("write failed: ") + std::strerror(errno);
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool Cut(uint64_t size, std::string *why) {
    if (ftruncate(fd_, static_cast<off_t>(size)) == 0) return true;
    *why = std::string("cannot cut the file: ") + std::strerror(errno);
    return false;
  }
  bool Commit(std::string *why) {
    if (fsync(fd_) == 0) return true;
    *why = std::string("cannot commit the file: ") + std::strerror(errno);
    return false;
  }

 private:
  int fd_ = -1;
};

}  // namespace

bool RepairDataFile(const DataFacts &facts, CheckReport *changes, std::string *why) {
  // With length 0, `end` below would equal the header length and the cut would drop everything
  // behind the header.
  if (facts.record_length == 0) {
    *why = "record length 0: the records cannot be found";
    return false;
  }
  const uint32_t count = facts.Recoverable();
  // Offset of the end byte: a 97-byte header and 3 records of 20 bytes give 157, so a sound file
  // has 158 bytes. The product is taken in 64 bits because count times length can exceed 32.
  const uint64_t end = facts.header_length + static_cast<uint64_t>(count) * facts.record_length;
  const bool count_wrong = count != facts.count;
  const bool end_wrong = !facts.end_byte || facts.tail_bytes > 0 || facts.file_size != end + 1;
  if (!count_wrong && !end_wrong) return true;
  WritableFile file;
  if (!file.Open(facts.path, why)) return false;
  if (count_wrong) {
    uint8_t word[4];
    Put32Le(word, count);
    if (!file.Write(dbf::kRecordCountOffset, word, sizeof word, why)) return false;
    if (count > facts.count) {
      changes->Add("data: record count %u -> %u: took back %u whole records written after the last header write",
                   facts.count, count, count - facts.count);
    } else {
      changes->Add("data: record count %u -> %u: the file holds only %u whole records", facts.count, count, count);
    }
  }
  if (end_wrong) {
    const uint8_t eof = dbf::kEndOfFile;
    // The end byte goes in before the cut: it replaces whatever stood at `end`, and the cut then
    // keeps exactly that byte as the last one.
    if (!file.Write(end, &eof, 1, why) || !file.Cut(end + 1, why)) return false;
    if (facts.tail_bytes > 0) {
      changes->Add("data: cut %llu bytes behind the last whole record (a partial record or bytes after the end byte)",
                   static_cast<unsigned long long>(facts.tail_bytes));
    }
    if (!facts.end_byte) changes->Add("data: wrote the end byte 0x1A after record %u", count);
  }
  return file.Commit(why);
}

bool RebuildMemoFreeList(const std::string &path, const MemoFacts &facts, CheckReport *changes, std::string *why) {
  if (facts.free_list_sound && facts.leaked_blocks == 0) return true;
  const uint32_t bs = facts.block_size;
  // One flag per block. Block 0 is marked below because it holds the header and must never enter a
  // run.
  std::vector<uint8_t> used(facts.end_block + 1, 0);
  for (const auto &[first, blocks] : facts.live) {
    // The sum is 64-bit so it cannot wrap, and the second bound stops a memo whose blocks reach
    // past the end of the file.
    for (uint64_t b = first; b < static_cast<uint64_t>(first) + blocks && b < used.size(); ++b) used[b] = 1;
  }
  used[0] = 1;
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // (first, blocks)
  // Collects the gaps in ascending order. With end block 10 and live memos (2,3) and (7,1), the
  // runs are (1,1), (5,2) and (8,2); their links become 5, 8 and 10, and the header names 1.
  for (uint32_t b = 1; b < facts.end_block;) {
    if (used[b]) {
      ++b;
      continue;
    }
    uint32_t e = b;
    while (e < facts.end_block && !used[e]) ++e;
    runs.emplace_back(b, e - b);
    b = e;
  }
  WritableFile file;
  if (!file.Open(path, why)) return false;
  for (size_t i = 0; i < runs.size(); ++i) {
    const uint32_t link = i + 1 < runs.size() ? runs[i + 1].first : facts.end_block;
    uint8_t record[memo::kRemainderRecordSize];
    Put32Le(record + memo::kLinkOffset, link);
    // The stored length is in bytes and leaves out the block header.
    Put32Le(record + memo::kLengthOffset, runs[i].second * bs - memo::kBlockHeaderSize);
    std::memcpy(record + memo::kRemainderTagOffset, memo::kRemainderTag, sizeof memo::kRemainderTag);
    if (!file.Write(static_cast<uint64_t>(runs[i].first) * bs, record, sizeof record, why)) return false;
  }
  uint8_t head[4];
  // With no gap at all the header names the end block, the same value that closes a list.
  Put32Le(head, runs.empty() ? facts.end_block : runs[0].first);
  if (!file.Write(memo::kNextFreeOffset, head, sizeof head, why)) return false;
  uint64_t free_blocks = 0;
  for (const auto &run : runs) free_blocks += run.second;
  changes->Add("memo: rebuilt the free list from the live memos: %zu runs, %llu blocks", runs.size(),
               static_cast<unsigned long long>(free_blocks));
  return file.Commit(why);
}

bool RepairAppendMemoHeader(const std::string &path, const MemoFacts &facts, CheckReport *changes, std::string *why) {
  if (facts.layout == MemoLayout::kFreeList || !facts.next_block_wrong) return true;
  WritableFile file;
  if (!file.Open(path, why)) return false;
  uint8_t word[4];
  // The word sits at the same offset in both layouts, but the byte order differs: block 300 is 00
  // 00 01 2C for FoxPro and 2C 01 00 00 for dBASE III.
  if (facts.layout == MemoLayout::kFoxPro) {
    Put32Be(word, facts.end_block);
  } else {
    Put32Le(word, facts.end_block);
  }
  if (!file.Write(memo::kAppendNextFreeOffset, word, sizeof word, why)) return false;
  changes->Add("memo: the header's next block %u -> %u, the end of the file", facts.next_free, facts.end_block);
  return file.Commit(why);
}

// These tests mirror the early returns of the two repairs and must change together with them.
bool MemoRepairWanted(const MemoFacts &facts) {
  if (facts.layout != MemoLayout::kFreeList) return facts.next_block_wrong;
  return !facts.free_list_sound || facts.leaked_blocks > 0;
}

bool RepairMemoFile(const std::string &path, const MemoFacts &facts, CheckReport *changes, std::string *why) {
  if (facts.layout != MemoLayout::kFreeList) return RepairAppendMemoHeader(path, facts, changes, why);
  return RebuildMemoFreeList(path, facts, changes, why);
}

}  // namespace marlix::check
