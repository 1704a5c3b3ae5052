// The data-file (.DBF) checker: reads a data file's header, descriptors and
// size from disk and reports every way they disagree with each other and
// with what other programs can read (the layout is in engine/data/dbf_format.h).
//
// What the file size says.  Past the header, a sound file holds exactly
// `count` records and one end byte 0x1A.  After a crash it can hold more
// whole records than the count (appended, header not yet written), a
// partial last record, or no end byte.  ReadDataFacts finds the whole
// records beyond the count (each with a tag byte 0x20 or 0x2A) and what is
// left behind them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/check/check_report.h"
#include "engine/check/file_reader.h"
#include "engine/data/memo_state.h"

namespace marlix::check {

// How a file turned out: readable (findings, if any, are in the report),
// not a file of the kind asked for, or not readable at all.
enum class Verdict { kReadable, kNotThisKind, kUnreadable };

struct FieldFacts {
  std::string name;  // as stored, up to the first NUL
  char type = 0;
  uint32_t length = 0;
  uint32_t decimals = 0;
  uint32_t offset = 0;  // in the record, the tag byte being offset 0
};

struct DataFacts {
  std::string path;
  uint64_t file_size = 0;
  uint8_t version = 0;
  uint8_t year = 0, month = 0, day = 0;  // as stored
  uint32_t count = 0;                    // the header's record count
  uint32_t header_length = 0;
  uint32_t record_length = 0;
  uint8_t transaction_flag = 0;
  uint8_t encryption_flag = 0;
  uint8_t language = 0;  // byte 29, the language (code-page) byte
  std::vector<FieldFacts> fields;
  bool has_memo = false;                           // the version byte names a memo file of the free-list layout
  bool foreign_memo = false;                       // it names a memo file of another layout (dBASE III, FoxPro)
  MemoLayout memo_layout = MemoLayout::kFreeList;  // the layout, with has_memo or foreign_memo

  // From the file size and the bytes behind record `count`:
  uint32_t present = 0;       // records of the count that the file holds whole
  uint32_t beyond_count = 0;  // whole records behind the count, with a valid tag byte
  uint64_t tail_offset = 0;   // where the bytes behind those records start
  uint64_t tail_bytes = 0;    // bytes there that are neither the end byte nor a record
  bool end_byte = false;      // one 0x1A follows the last whole record
  uint32_t Recoverable() const { return present + beyond_count; }
};

struct DataCheckOptions {
  // Also report what other programs cannot read: an unknown version byte
  // (then the file is not a data file at all), field types and lengths
  // outside the usual ones, bad or repeated names.  Off for the engine's
  // own test files, which use any letter.
  bool portable = true;
};

// Reads and checks the header of the data file at `path`.  kReadable:
// *facts is filled and every inconsistency of header, descriptors and size
// is in `report`.  kNotThisKind / kUnreadable: *why says why in a few words
// ("not a data file (version byte 0x50)", "No such file or directory").
Verdict ReadDataFacts(const std::string &path, const DataCheckOptions &options, DataFacts *facts, CheckReport *report,
                      std::string *why);

// Reads records [first, first + count) of the file of `facts` in large
// pieces and calls visit(record_number, bytes) for each (record_length
// bytes, tag byte first).  Stops early when visit returns false.  Returns
// false on a read error.
template <typename Visit>
bool ForEachRecord(const FileReader &file, const DataFacts &facts, uint32_t first, uint32_t count, Visit visit);

// Checks the tag byte of record `rec_no` (0x20 or 0x2A).
void CheckRecordTag(uint32_t rec_no, const uint8_t *record, CheckReport *report);

// ------------------------------------------------------------ template
bool ReadRecordPiece(const FileReader &file, const DataFacts &facts, uint32_t first, uint32_t count,
                     std::vector<uint8_t> *buffer);

template <typename Visit>
bool ForEachRecord(const FileReader &file, const DataFacts &facts, uint32_t first, uint32_t count, Visit visit) {
  if (facts.record_length == 0) return true;
  const uint32_t per_piece = facts.record_length >= (1u << 20) ? 1u : (1u << 20) / facts.record_length;
  std::vector<uint8_t> buffer;
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = count - done < per_piece ? count - done : per_piece;
    if (!ReadRecordPiece(file, facts, first + done, n, &buffer)) return false;
    for (uint32_t i = 0; i < n; ++i) {
      if (!visit(first + done + i, buffer.data() + static_cast<size_t>(i) * facts.record_length)) return true;
    }
    done += n;
  }
  return true;
}

}  // namespace marlix::check
