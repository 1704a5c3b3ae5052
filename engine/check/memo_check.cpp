// The memo checker.  An owner table of one entry per block (the first
// block of whoever holds it, 0 for nobody) catches overlaps between memos,
// between free runs, and between the two; the free-list walk is bounded by
// the number of blocks, which catches cycles.
#include "engine/check/memo_check.h"

#include <sys/stat.h>

#include <cstring>

#include "engine/data/file_versions.h"
#include "engine/data/memo_format.h"

namespace marlix::check {
namespace {

// Memos and runs longer than this many blocks are not believed.
constexpr uint64_t kMaxBlocks = 1u << 24;

// Runs one check in a fixed order: Header sizes the owner table, Memos claims the blocks of live
// memos, FreeList claims those of free runs, and Leaks counts what nobody claimed. The steps share
// owner_ and *facts_, so each relies on the ones before it.
class MemoChecker {
 public:
  MemoChecker(const ByteSource &read, uint64_t size, MemoFacts *facts, CheckReport *report)
      : read_(read), size_(size), facts_(facts), report_(report) {}

  // Must succeed before any other step, since it sets the block size they all divide and multiply
  // by and sizes owner_. On false, *facts_ may be partly filled and *why is set.
  bool Header(uint32_t head, std::string *why) {
    uint8_t h[memo::kHeaderSize];
    if (read_(0, h, sizeof h) != static_cast<int64_t>(sizeof h)) {
      *why = "not a memo file (" + std::to_string(size_) + " bytes, shorter than a header)";
      return false;
    }
    facts_->file_size = size_;
    facts_->block_size = Get32Le(h + memo::kBlockSizeOffset);
    facts_->next_free = head != UINT32_MAX ? head : Get32Le(h + memo::kNextFreeOffset);
    const uint32_t bs = facts_->block_size;
    if (bs < memo::kMinBlockSize || bs > 0x10000 || size_ >= memo::kFileLimit) {
      *why = "not a memo file (block size " + std::to_string(bs) + ")";
      return false;
    }
    // A partial last block counts as a block: 1300 bytes in blocks of 512 give (1300 + 511) / 512
    // = 3, that is blocks 0 to 2.
    facts_->end_block = static_cast<uint32_t>((size_ + bs - 1) / bs);
    owner_.assign(facts_->end_block + 1, 0);
    return true;
  }

  // A reference that fails a test is reported and skipped without claiming anything, so its blocks
  // can still turn up as leaked.
  void Memos(const std::vector<MemoRef> &refs) {
    const uint32_t bs = facts_->block_size;
    for (const MemoRef &ref : refs) {
      // Widened before multiplying: block 10,000,000 of 512 bytes starts at 5,120,000,000, which
      // would wrap in 32 bits.
      const uint64_t at = static_cast<uint64_t>(ref.block) * bs;
      uint8_t h[memo::kBlockHeaderSize];
      if (ref.block >= facts_->end_block || read_(at, h, sizeof h) != static_cast<int64_t>(sizeof h)) {
        report_->Add("record %u field %u: memo %u lies beyond the end of the memo file (%u blocks)", ref.rec_no,
                     ref.field, ref.block, facts_->end_block);
        continue;
      }
      const uint32_t marker = Get32Le(h + memo::kMarkerOffset);
      const uint32_t length = Get32Le(h + memo::kLengthOffset);
      if (marker != memo::kMemoMarker) {
        report_->Add("record %u field %u: block %u does not begin a memo (block header %08X)", ref.rec_no, ref.field,
                     ref.block, marker);
        continue;
      }
      // The length counts the block header too, so a smaller value cannot be true. The sum is
      // 64-bit and cannot wrap.
      if (length < memo::kBlockHeaderSize || at + length > size_) {
        report_->Add("record %u field %u: memo %u claims %u bytes, the memo file ends %llu bytes after its start",
                     ref.rec_no, ref.field, ref.block, length, static_cast<unsigned long long>(size_ - at));
        continue;
      }
      const uint64_t blocks = (static_cast<uint64_t>(length) + bs - 1) / bs;
      // Every memo with a sound block header is kept, overlapping or not:
      // a repair must never hand its blocks out again.
      facts_->live.emplace_back(ref.block, static_cast<uint32_t>(blocks));
      const uint32_t other = Claim(ref.block, blocks);
      if (other != 0) {
        // An owner equal to this memo's own first block means an earlier reference named the same
        // memo; a different owner means two memos that start apart and run into each other.
        if (other == ref.block) {
          report_->Add("record %u field %u: memo %u is also named by another record", ref.rec_no, ref.field, ref.block);
        } else {
          report_->Add("record %u field %u: memo %u overlaps memo %u", ref.rec_no, ref.field, ref.block, other);
        }
        // The failed Claim marked nothing. Taking the blocks still unowned lets FreeList notice a
        // run lying on them and keeps Leaks from counting them.
        ClaimUnowned(ref.block, blocks);
      }
    }
  }

  // Follows the links from next_free, claiming each run, until a block at or past the end of the
  // file is reached. The first fault ends the walk; the runs gathered before it stay in free_runs.
  void FreeList() {
    const uint32_t bs = facts_->block_size;
    uint32_t current = facts_->next_free;
    for (uint64_t steps = 0;; ++steps) {
      if (steps > facts_->end_block) return Broken("the free list runs in a circle");
      // Block 0 holds the file header, and 0 in owner_ means nobody, so it can never be a run.
      if (current == 0) return Broken("the free list holds block 0");
      const uint64_t at = static_cast<uint64_t>(current) * bs;
      uint8_t h[memo::kBlockHeaderSize];
      // A start past the end is not read at all; it, a short read and a read error (-1) all go to
      // the branch below.
      const int64_t got = at < size_ ? read_(at, h, sizeof h) : 0;
      if (got < static_cast<int64_t>(sizeof h)) {
        // With end_block 3, a link to 3 or more is the regular end of the list, while a header
        // that cannot be read in full at block 2 breaks it.
        if (current < facts_->end_block) {
          return Broken("the free list ends at block " + std::to_string(current) + ", inside the file");
        }
        // Ending further out (a failed append moved the end but did not
        // grow the file) wastes blocks but loses nothing.
        return;
      }
      const uint32_t link = Get32Le(h + memo::kLinkOffset);
      const uint32_t length = Get32Le(h + memo::kLengthOffset);
      if (link == memo::kMemoMarker) return Broken("free run " + std::to_string(current) + " is a memo block");
      // A run may reach past the end of the file (its reuse grows the
      // file), but not implausibly far.
      const uint64_t blocks = memo::RunCapacity(length, bs);
      // Tested before Claim, which grows owner_ to the end of the run: a wild length must not
      // decide how much memory is taken.
      if (blocks > kMaxBlocks) {
        return Broken("free run " + std::to_string(current) + " claims " + std::to_string(blocks) + " blocks");
      }
      // Memos has already claimed its blocks, so this finds a run lying on a live memo as well as
      // on an earlier run. A link back to a run already walked also shows up here, because that
      // run's blocks carry its number.
      const uint32_t other = Claim(current, blocks);
      if (other != 0) {
        return Broken("free run " + std::to_string(current) + " overlaps " + Owner(other) + " " +
                      std::to_string(other));
      }
      free_first_.push_back(current);
      facts_->free_runs.emplace_back(current, static_cast<uint32_t>(blocks));
      current = link;
    }
  }

  // Starts at 1 because block 0 is the header. The count is stored in any case but reported only
  // when the free list is sound: after a broken walk, the runs beyond the fault were never claimed
  // and would look leaked.
  void Leaks(bool report) {
    uint32_t leaked = 0;
    for (uint32_t b = 1; b < facts_->end_block; ++b) leaked += owner_[b] == 0;
    facts_->leaked_blocks = leaked;
    if (report && leaked > 0 && facts_->free_list_sound) {
      report_->Add("memo: %s to no memo of a record and not on the free list",
                   Counted(leaked, "block belongs", "blocks belong").c_str());
    }
  }

 private:
  // Marks blocks [first, first + blocks) as held by `first`; returns the
  // first block of whoever already holds one of them, or 0.
  uint32_t Claim(uint32_t first, uint64_t blocks) {
    // A refused count marks nothing and comes back as `first`, which callers see as a conflict.
    if (blocks == 0 || blocks > kMaxBlocks) return first;
    if (first + blocks > owner_.size()) owner_.resize(first + blocks, 0);
    // Every block is tested before one is written, so a failed claim leaves the table as it was.
    for (uint64_t b = first; b < first + blocks; ++b) {
      if (owner_[b] != 0) return owner_[b];
    }
    for (uint64_t b = first; b < first + blocks; ++b) owner_[b] = first;
    return 0;
  }

  // Earlier owners keep their blocks, and the table is not grown here.
  void ClaimUnowned(uint32_t first, uint64_t blocks) {
    for (uint64_t b = first; b < first + blocks && b < owner_.size(); ++b) {
      if (owner_[b] == 0) owner_[b] = first;
    }
  }

  // Only memos and free runs claim blocks, so a first block missing from free_first_ is a memo's.
  // The linear search is run at most once, as the overlap it describes ends the walk.
  std::string Owner(uint32_t first) const {
    for (uint32_t f : free_first_) {
      if (f == first) return "free run";
    }
    return "memo";
  }

  void Broken(const std::string &what) {
    facts_->free_list_sound = false;
    report_->Add("memo: %s", what.c_str());
  }

  // Held by reference: the caller's source must outlive the checker.
  const ByteSource &read_;
  uint64_t size_;
  MemoFacts *facts_;
  CheckReport *report_;
  std::vector<uint32_t> owner_;
  std::vector<uint32_t> free_first_;
};

// Any failure of stat, not just a missing file, counts as absent.
bool Exists(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

}  // namespace

bool ParseMemoNumber(const uint8_t *field, uint32_t length, uint32_t *number) {
  if (length == kBinaryMemoFieldLength) {
    *number = Get32Le(field);
    return true;
  }
  // Blanks, digits and blanks are consumed in turn, and whatever is left over makes the field
  // invalid: "1 2" stops at the 2 and is refused. A field of blanks alone passes with no digits
  // and the value 0.
  uint32_t i = 0;
  while (i < length && (field[i] == ' ' || field[i] == 0)) ++i;
  uint64_t value = 0;
  uint32_t digits = 0;
  while (i < length && field[i] >= '0' && field[i] <= '9') {
    value = value * 10 + (field[i] - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the field is.
    // "4294967295" is accepted, "4294967296" is not.
    if (value > 0xFFFFFFFFu) return false;
    ++i;
    ++digits;
  }
  while (i < length && (field[i] == ' ' || field[i] == 0)) ++i;
  if (i != length) return false;
  *number = static_cast<uint32_t>(value);
  return digits > 0 || value == 0;
}

// On false the field has already been overwritten: 1234 in 3 bytes leaves "234" there, so the
// caller must not keep it.
bool FormatMemoNumber(uint32_t number, uint32_t length, uint8_t *field) {
  if (length == kBinaryMemoFieldLength) {
    Put32Le(field, number);
    return true;
  }
  std::memset(field, ' ', length);
  // Fills from the right, lowest digit first; 0 never enters the loop and leaves the blanks.
  for (uint32_t i = length; number != 0; number /= 10) {
    if (i == 0) return false;
    field[--i] = static_cast<uint8_t>('0' + number % 10);
  }
  return true;
}

bool HoldsMemoNumber(const DataFacts &data, const FieldFacts &f) {
  if (data.foreign_memo && data.memo_layout == MemoLayout::kFoxPro)
    return IsMemoFieldType(static_cast<uint8_t>(f.type));
  return f.type == 'M';
}

void CollectMemoRefs(const DataFacts &data, uint32_t rec_no, const uint8_t *record, std::vector<MemoRef> *refs,
                     CheckReport *report) {
  for (size_t i = 0; i < data.fields.size(); ++i) {
    const FieldFacts &f = data.fields[i];
    // A field reaching past the record is passed over, as reading it would leave the record's
    // bytes.
    if (!HoldsMemoNumber(data, f) || f.offset + f.length > data.record_length) continue;
    uint32_t number = 0;
    if (!ParseMemoNumber(record + f.offset, f.length, &number)) {
      report->Add("record %u field %s: \"%.*s\" is not a memo number", rec_no, f.name.c_str(),
                  static_cast<int>(f.length), reinterpret_cast<const char *>(record + f.offset));
      continue;
    }
    // Number 0 means no memo and is dropped here, so the references collected never name the
    // header block.
    if (number != 0) refs->push_back(MemoRef{rec_no, static_cast<uint32_t>(i + 1), number});
  }
}

bool CheckMemoBytes(const ByteSource &read, uint64_t size, uint32_t head, const std::vector<MemoRef> &refs,
                    const MemoCheckOptions &options, MemoFacts *facts, CheckReport *report, std::string *why) {
  *facts = MemoFacts{};
  MemoChecker checker(read, size, facts, report);
  if (!checker.Header(head, why)) return false;
  // Memos go before the free list so that a block held by both is reported against the free run
  // and the memo keeps it.
  checker.Memos(refs);
  checker.FreeList();
  checker.Leaks(options.report_leaks);
  return true;
}

Verdict CheckMemoFile(const std::string &path, const std::vector<MemoRef> &refs, const MemoCheckOptions &options,
                      MemoFacts *facts, CheckReport *report, std::string *why) {
  FileReader file;
  // A file that cannot be opened is kUnreadable; one that opens but fails the header test is
  // kNotThisKind.
  if (file.Open(path, why) != 0) return Verdict::kUnreadable;
  ByteSource read = [&file](uint64_t offset, void *buffer, size_t length) {
    return file.ReadAt(offset, buffer, length);
  };
  if (!CheckMemoBytes(read, file.Size(), UINT32_MAX, refs, options, facts, report, why)) return Verdict::kNotThisKind;
  return Verdict::kReadable;
}

std::string MemoPathFor(const std::string &data_path, const std::string &ext) {
  const size_t slash = data_path.find_last_of('/');
  const size_t dot = data_path.find_last_of('.');
  // Only a dot after the last slash starts an extension: "dir.old/people" has none and keeps its
  // whole path as the base.
  const std::string base =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? data_path.substr(0, dot) : data_path;
  const std::string data_ext = base.size() < data_path.size() ? data_path.substr(base.size() + 1) : "";
  bool upper = !data_ext.empty();
  // One lower-case letter is enough to make the extension lower: "people.Dbf" tries "people.dbt"
  // first, then "people.DBT". Without an extension, lower case also comes first.
  for (char c : data_ext) upper = upper && !(c >= 'a' && c <= 'z');
  std::string lower_ext = ext, upper_ext = ext;
  for (char &c : lower_ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (char &c : upper_ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  const std::string first = base + "." + (upper ? upper_ext : lower_ext);
  const std::string second = base + "." + (upper ? lower_ext : upper_ext);
  // When neither file exists the first choice is returned, so a result does not prove that the
  // file is there.
  if (!Exists(first) && Exists(second)) return second;
  return first;
}

std::string MemoPathOf(const DataFacts &data) {
  return MemoPathFor(data.path, data.foreign_memo && data.memo_layout == MemoLayout::kFoxPro ? "fpt" : "dbt");
}

}  // namespace marlix::check
