// The checker of the memo layouts without a free list.  The references are
// taken in block order: a dBASE III memo's end mark is then found in one
// pass over the file (the end of a memo is the first mark at or behind its
// start, so the memos starting before a mark already found share it), and
// two memos overlap exactly when one starts before the furthest end of the
// memos before it.  The findings are reported in the order of the records.
#include "engine/check/memo_check_append.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <numeric>

#include "engine/data/memo_format.h"
#include "engine/data/memo_format_append.h"

namespace marlix::check {
namespace {

constexpr uint64_t kNoMark = UINT64_MAX;
// Pieces in which the end-mark scan reads.
constexpr size_t kScanPiece = 1u << 16;

// A finding about one reference, kept until all are known.
struct RefFinding {
  size_t ref;
  std::string text;
};

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

class AppendChecker {
 public:
  AppendChecker(const ByteSource &read, uint64_t size, MemoLayout layout, MemoFacts *facts, CheckReport *report)
      : read_(read), size_(size), fox_(layout == MemoLayout::kFoxPro), facts_(facts), report_(report) {}

  bool Header(std::string *why) {
    uint8_t h[memo::kFoxHeaderSize];
    const size_t need = fox_ ? memo::kFoxHeaderSize : kMemoHeaderImageSize;
    if (size_ < need || read_(0, h, need) != static_cast<int64_t>(need)) {
      *why = "not a memo file (" + std::to_string(size_) + " bytes, shorter than a header)";
      return false;
    }
    if (size_ >= memo::kFileLimit) {
      *why = "not a memo file (" + std::to_string(size_) + " bytes, 2 GiB or more)";
      return false;
    }
    const uint8_t *word = h + memo::kAppendNextFreeOffset;
    const uint32_t bs = fox_ ? Get16Be(h + memo::kFoxBlockSizeOffset) : memo::kDbase3BlockSize;
    if (bs < memo::kMinBlockSize) {
      *why = "not a memo file (block size " + std::to_string(bs) + ")";
      return false;
    }
    facts_->file_size = size_;
    facts_->block_size = bs;
    facts_->next_free = fox_ ? Get32Be(word) : Get32Le(word);
    facts_->first_memo = fox_ ? memo::FoxFirstMemo(bs) : 1;
    // Where the engine appends: the block just beyond the end of the file,
    // never inside the header.
    facts_->end_block = std::max(static_cast<uint32_t>((size_ + bs - 1) / bs), facts_->first_memo);
    const uint32_t next = facts_->next_free, end = facts_->end_block;
    facts_->next_block_wrong = next != end;
    if (next > end) {
      report_->Add("memo: the header's next block %u lies beyond the end of the file (block %u): no memo can be added",
                   next, end);
    } else if (next < end) {
      report_->Add(
          "memo: the header's next block %u lies below the end of the file (block %u): a program appending there "
          "writes over what lies behind it",
          next, end);
    }
    return true;
  }

  void Memos(const std::vector<MemoRef> &refs) {
    std::vector<size_t> order(refs.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&refs](size_t a, size_t b) { return refs[a].block < refs[b].block; });
    std::vector<RefFinding> findings;
    uint64_t cover_end = 0;  // the furthest block end of the memos so far, and whose
    uint32_t cover_owner = 0;
    bool any = false;
    uint32_t previous = 0;
    for (size_t i : order) {
      const MemoRef &ref = refs[i];
      uint64_t blocks = 0;
      std::string problem;
      const bool sound = Locate(ref, &blocks, &problem);
      if (!problem.empty()) findings.push_back(RefFinding{i, Prefix(ref) + problem});
      if (!sound) continue;
      facts_->live.emplace_back(ref.block, static_cast<uint32_t>(std::min<uint64_t>(blocks, UINT32_MAX)));
      if (any && ref.block == previous) {
        findings.push_back(RefFinding{i, Prefix(ref) + Format("memo %u is also named by another record", ref.block)});
      } else if (ref.block < cover_end) {
        findings.push_back(RefFinding{i, Prefix(ref) + Format("memo %u overlaps memo %u", ref.block, cover_owner)});
      }
      if (ref.block + blocks > cover_end) {
        cover_end = ref.block + blocks;
        cover_owner = ref.block;
      }
      any = true;
      previous = ref.block;
    }
    std::stable_sort(findings.begin(), findings.end(),
                     [](const RefFinding &a, const RefFinding &b) { return a.ref < b.ref; });
    for (const RefFinding &f : findings) report_->Add("%s", f.text.c_str());
  }

 private:
  static std::string Prefix(const MemoRef &ref) { return Format("record %u field %u: ", ref.rec_no, ref.field); }

  // Where memo `ref.block` ends, as the engine reads it: *blocks receives
  // the blocks it takes.  Returns false when it cannot be read at all; a
  // problem (also of a memo that can be read) goes to *problem.
  bool Locate(const MemoRef &ref, uint64_t *blocks, std::string *problem) {
    const uint32_t bs = facts_->block_size;
    const uint64_t at = static_cast<uint64_t>(ref.block) * bs;
    if (ref.block < facts_->first_memo) {
      *problem = Format("memo %u lies in the memo file's header (blocks 0 to %u)", ref.block, facts_->first_memo - 1);
      return false;
    }
    if (at + (fox_ ? memo::kFoxBlockHeaderSize : 1) > size_) {
      *problem = Format("memo %u lies beyond the end of the memo file (%llu bytes)", ref.block,
                        static_cast<unsigned long long>(size_));
      return false;
    }
    uint64_t bytes = 0;  // the memo's bytes from the start of its first block
    if (fox_) {
      uint8_t h[memo::kFoxBlockHeaderSize];
      if (read_(at, h, sizeof h) != static_cast<int64_t>(sizeof h)) {
        *problem = Format("memo %u cannot be read", ref.block);
        return false;
      }
      const uint32_t type = Get32Be(h + memo::kFoxTypeOffset);
      const uint32_t length = Get32Be(h + memo::kFoxLengthOffset);
      bytes = memo::kFoxBlockHeaderSize + static_cast<uint64_t>(length);
      if (at + bytes > size_) {
        *problem = Format("memo %u claims %u bytes, the memo file holds %llu behind its block header", ref.block,
                          length, static_cast<unsigned long long>(size_ - at - memo::kFoxBlockHeaderSize));
        return false;
      }
      if (type > kFoxLastType) {
        *problem = Format("memo %u has type %u (0 picture, 1 text and 2 object are known)", ref.block, type);
      }
    } else {
      const uint64_t mark = EndMarkFrom(at);
      if (mark == kNoMark) {
        *problem = Format("memo %u has no end mark (0x1A 0x1A) before the end of the memo file", ref.block);
        return false;
      }
      bytes = mark - at + memo::kDbase3EndSize;
    }
    *blocks = (bytes + bs - 1) / bs;
    if (problem->empty() && ref.block >= facts_->next_free) {
      *problem = Format("memo %u lies at or beyond the header's next block %u: an append there writes over it",
                        ref.block, facts_->next_free);
    }
    return true;
  }

  // dBASE III: the position of the first end mark at or behind `from`, or
  // kNoMark.  Calls come in ascending order of `from`.
  uint64_t EndMarkFrom(uint64_t from) {
    if (scanned_ && from >= scan_from_ && (scan_mark_ == kNoMark || from <= scan_mark_)) return scan_mark_;
    scanned_ = true;
    scan_from_ = from;
    scan_mark_ = Scan(from);
    return scan_mark_;
  }

  uint64_t Scan(uint64_t from) {
    std::vector<uint8_t> piece(kScanPiece + 1);
    for (uint64_t pos = from; pos < size_;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), size_ - pos));
      if (read_(pos, piece.data(), want) != static_cast<int64_t>(want)) return kNoMark;
      for (size_t i = 0; i < want; ++i) {
        if (piece[i] != memo::kDbase3EndByte) continue;
        if (pos + i + 1 == size_) return pos + i;
        if (i + 1 < want && memo::Dbase3EndFollows(piece[i + 1])) return pos + i;
      }
      // The last byte of a piece is looked at again with the byte behind it.
      pos += pos + want >= size_ ? want : want - 1;
    }
    return kNoMark;
  }

  static constexpr uint32_t kFoxLastType = 2;  // 0 picture, 1 text, 2 object

  const ByteSource &read_;
  uint64_t size_;
  bool fox_;
  MemoFacts *facts_;
  CheckReport *report_;
  bool scanned_ = false;
  uint64_t scan_from_ = 0;
  uint64_t scan_mark_ = kNoMark;
};

}  // namespace

bool CheckAppendMemoBytes(const ByteSource &read, uint64_t size, MemoLayout layout, const std::vector<MemoRef> &refs,
                          MemoFacts *facts, CheckReport *report, std::string *why) {
  *facts = MemoFacts{};
  facts->layout = layout;
  AppendChecker checker(read, size, layout, facts, report);
  if (!checker.Header(why)) return false;
  checker.Memos(refs);
  return true;
}

Verdict CheckAppendMemoFile(const std::string &path, MemoLayout layout, const std::vector<MemoRef> &refs,
                            MemoFacts *facts, CheckReport *report, std::string *why) {
  FileReader file;
  if (file.Open(path, why) != 0) return Verdict::kUnreadable;
  ByteSource read = [&file](uint64_t offset, void *buffer, size_t length) {
    return file.ReadAt(offset, buffer, length);
  };
  if (!CheckAppendMemoBytes(read, file.Size(), layout, refs, facts, report, why)) return Verdict::kNotThisKind;
  return Verdict::kReadable;
}

}  // namespace marlix::check
