// The data-file checker.  The header is read in one piece (32 bytes, then
// the descriptors up to the header length); the size analysis reads the
// bytes behind the counted records in pieces of whole records.
#include "engine/check/data_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "engine/data/dbf_format.h"
#include "engine/data/file_versions.h"

namespace marlix::check {
namespace {

constexpr uint32_t kTableFlagsOffset = 28;
constexpr uint32_t kLanguageOffset = 29;
// Header of the version 0x30..0x32 files: 263 bytes follow the terminator.
constexpr uint32_t kBacklinkSize = 263;

// The first test looks at the low three bits only, so the memo and other high bits do not matter:
// 0x83 gives level 3 and passes. 0x30 gives level 0 and 0x31 level 1, which is why they are named
// separately.
bool KnownVersion(uint8_t version) {
  const uint8_t level = version & 0x07;
  return (level >= 2 && level <= 5) || version == 0x30 || version == 0x31 || version == 0x32;
}

bool HasBacklink(uint8_t version) { return version == 0x30 || version == 0x31 || version == 0x32; }

// Versions whose writers may keep the 263 bytes of a backlink behind the
// descriptors (python3-dbf does it for 0xF5 tables too).
bool MayHaveBacklink(uint8_t version) { return HasBacklink(version) || version == 0xF5; }

std::string Hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Types whose length other programs check, and the lengths they accept.
void CheckFieldShape(const DataFacts &facts, const FieldFacts &f, CheckReport *report) {
  const char *name = f.name.c_str();
  switch (f.type) {
    case 'C':
      if (f.length == 0 || f.length > 254)
        report->Add("field %s: character length %u (other programs read 1 to 254)", name, f.length);
      break;
    case 'N':
    case 'F':
      // Decimals need room for the point and one digit before it: length 5 takes at most 3
      // decimals, since 4 + 2 is more than 5.
      if (f.length == 0 || f.length > 20)
        report->Add("field %s: numeric length %u (other programs read 1 to 20)", name, f.length);
      else if (f.decimals > 0 && f.decimals + 2 > f.length)
        report->Add("field %s: %u decimals do not fit a numeric length of %u", name, f.decimals, f.length);
      break;
    case 'D':
      if (f.length != 8) report->Add("field %s: date length %u (other programs read 8)", name, f.length);
      break;
    case 'L':
      if (f.length != 1) report->Add("field %s: logical length %u (other programs read 1)", name, f.length);
      break;
    case 'M':
      // Length 4 passes only for versions 0x30 to 0x32. An 0xF5 table still needs 10, although
      // MayHaveBacklink accepts that version.
      if (f.length != 10 && !(HasBacklink(facts.version) && f.length == 4))
        report->Add("field %s: memo length %u (other programs read 10)", name, f.length);
      break;
    default:
      // strchr also finds the terminating null of the list, so without the second test a type byte
      // of 0 would pass as known.
      if (std::strchr("BGIYTPVQW0+@O", f.type) == nullptr || f.type == 0)
        report->Add("field %s: type %s is not one other programs read", name,
                    Hex(static_cast<uint8_t>(f.type)).c_str());
      break;
  }
}

void CheckFieldNames(const DataFacts &facts, CheckReport *report) {
  std::set<std::string> seen;
  for (size_t i = 0; i < facts.fields.size(); ++i) {
    const FieldFacts &f = facts.fields[i];
    // Nameless fields are skipped before the set is touched, so two of them are not also reported
    // as duplicates.
    if (f.name.empty()) {
      report->Add("field %zu has no name", i + 1);
      continue;
    }
    for (char c : f.name) {
      if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
        report->Add("field %zu: name \"%s\" holds a character other programs do not accept", i + 1, f.name.c_str());
        // One finding per name is enough, however many bad characters it holds.
        break;
      }
    }
    // Only ASCII letters are folded for the comparison, so "Name" and "NAME" clash while other
    // bytes must match exactly. The messages keep the name as stored.
    std::string upper = f.name;
    for (char &c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (!seen.insert(upper).second) report->Add("field %zu: name %s is used twice", i + 1, f.name.c_str());
  }
}

// Reads the descriptors; returns false (with *why) when the header is not
// one of a data file.
bool ReadDescriptors(const FileReader &file, const DataCheckOptions &options, DataFacts *facts, CheckReport *report,
                     std::string *why) {
  std::vector<uint8_t> h;
  if (!file.ReadRange(0, facts->header_length, &h)) {
    *why = "cannot read the header";
    return false;
  }
  uint32_t fields = 0;
  uint32_t at = dbf::kHeaderSize;
  // Stops at the terminator or where less than a whole descriptor is left. A header without a
  // terminator therefore still yields its fields and gains a finding instead of being rejected.
  while (at + dbf::kDescriptorSize <= h.size() && h[at] != dbf::kHeaderTerminator) {
    ++fields;
    at += dbf::kDescriptorSize;
  }
  const bool terminated = at < h.size() && h[at] == dbf::kHeaderTerminator;
  // No descriptors, or too many, reject the file. The mismatches found further down are only
  // reported, so that the fields can still be read.
  if (fields == 0) {
    *why = "not a data file (no field descriptors)";
    return false;
  }
  if (fields > dbf::kMaxFields) {
    *why = "not a data file (more than 1024 field descriptors)";
    return false;
  }
  const uint32_t plain = dbf::HeaderLengthFor(fields);
  // The 263 extra bytes are accepted only in a portable check and only when the header length
  // matches exactly; any other difference from the plain length is reported.
  const bool backlink_ok =
      options.portable && MayHaveBacklink(facts->version) && facts->header_length == plain + kBacklinkSize;
  if (!terminated) report->Add("header: no 0x0D terminator after the %u field descriptors", fields);
  if (facts->header_length != plain && !backlink_ok) {
    report->Add("header: header length %u, %u field descriptors need %u", facts->header_length, fields, plain);
  }
  // Field offsets start at 1 because byte 0 of a record is its tag. Fields of 10 and 8 bytes get
  // offsets 1 and 11, and the final offset of 19 must equal the record length.
  uint32_t offset = 1;
  for (uint32_t i = 0; i < fields; ++i) {
    const uint8_t *d = h.data() + dbf::kHeaderSize + dbf::kDescriptorSize * i;
    FieldFacts f;
    // The name ends at its first zero byte or at the end of the name field, so an unterminated
    // name does not run into the type byte.
    size_t n = 0;
    while (n < dbf::kNameSize && d[n] != 0) ++n;
    f.name.assign(reinterpret_cast<const char *>(d), n);
    if (n == dbf::kNameSize) report->Add("field %u: name fills all 11 bytes", i + 1);
    f.type = static_cast<char>(d[dbf::kTypeOffset]);
    f.length = dbf::DescriptorFieldLength(d);
    f.decimals = d[dbf::kDecimalsOffset];
    f.offset = offset;
    offset += f.length;
    facts->fields.push_back(f);
  }
  if (offset != facts->record_length) {
    report->Add("header: record length %u, the fields sum to %u", facts->record_length, offset);
  }
  if (options.portable) {
    CheckFieldNames(*facts, report);
    for (const FieldFacts &f : facts->fields) CheckFieldShape(*facts, f, report);
  }
  return true;
}

// What lies behind the counted records.
bool AnalyseSize(const FileReader &file, DataFacts *facts, CheckReport *report) {
  // Works in three steps: compare the count with the whole records present, look for uncounted
  // records, then judge the end byte and the tail. False means a failed read; size mismatches
  // become findings.
  const uint64_t hl = facts->header_length;
  const uint64_t rl = facts->record_length;
  const uint64_t size = facts->file_size;
  const uint64_t body = size > hl ? size - hl : 0;
  const uint64_t whole = rl == 0 ? 0 : body / rl;
  uint64_t pos;
  // With a header of 97 bytes, records of 20, a count of 5 and a file of 150 bytes, the body of 53
  // bytes holds 2 whole records. present becomes 2 and pos 137, which leaves 13 bytes to the tail
  // step.
  if (whole < facts->count) {
    facts->present = static_cast<uint32_t>(whole);
    pos = hl + whole * rl;
    // The size needed includes one byte for the end byte: 97 + 5 * 20 + 1 = 198 in the example
    // above.
    report->Add("data: the header counts %u records, the file holds %u whole (%llu bytes, %llu needed)", facts->count,
                facts->present, static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(hl + facts->count * rl + 1));
  } else {
    facts->present = facts->count;
    pos = hl + static_cast<uint64_t>(facts->count) * rl;
    // Whole records behind the count, read a piece at a time.
    std::vector<uint8_t> piece;
    // Reads about 1 MiB at a time, in whole records: 1048 records of 1000 bytes. The division
    // needs a record length above 0, which ReadDataFacts ensures by returning before this call
    // otherwise.
    const uint64_t per_piece = rl >= (1u << 20) ? 1 : (1u << 20) / rl;
    bool more = rl != 0;
    while (more && pos + rl <= size) {
      const uint64_t n = std::min<uint64_t>(per_piece, (size - pos) / rl);
      if (!file.ReadRange(pos, static_cast<size_t>(n * rl), &piece)) return false;
      for (uint64_t i = 0; i < n; ++i) {
        // Bytes behind the count pass for a record only if they start with a live or deleted tag.
        // The end byte or stray data ends the scan, and pos stays there as the start of the tail.
        const uint8_t tag = piece[i * rl];
        if (tag != dbf::kTagLive && tag != dbf::kTagDeleted) {
          more = false;
          break;
        }
        // Stops when the counted and uncounted records together reach the largest value that the
        // header's 32-bit count can hold.
        if (facts->count + facts->beyond_count == 0xFFFFFFFFu) {
          more = false;
          break;
        }
        ++facts->beyond_count;
        pos += rl;
      }
    }
    if (facts->beyond_count > 0) {
      report->Add("data: %s beyond the header's count of %u (written after the last header write)",
                  Counted(facts->beyond_count, "whole record lies", "whole records lie").c_str(), facts->count);
    }
  }
  facts->tail_offset = pos;
  uint64_t rest = size > pos ? size - pos : 0;
  uint8_t first = 0;
  if (rest > 0 && file.ReadAt(pos, &first, 1) != 1) return false;
  // Only the first byte of the tail decides; an 0x1A further on does not count as the end byte.
  facts->end_byte = rest > 0 && first == dbf::kEndOfFile;
  // The end byte itself is not part of tail_bytes: a lone 0x1A gives 0, an 0x1A with 5 bytes
  // behind it gives 5, and 13 bytes that start otherwise give 13.
  facts->tail_bytes = rest - (facts->end_byte ? 1 : 0);
  if (facts->tail_bytes > 0) {
    if (facts->end_byte) {
      report->Add("data: %llu bytes follow the end byte", static_cast<unsigned long long>(facts->tail_bytes));
    } else {
      report->Add("data: a partial record of %llu bytes follows the last whole record",
                  static_cast<unsigned long long>(facts->tail_bytes));
    }
  }
  if (!facts->end_byte) report->Add("data: the end byte 0x1A after the last record is missing");
  return true;
}

}  // namespace

// kReadable says only that the facts could be gathered; the file may still have findings in the
// report. With the other verdicts *why carries the reason, and *facts keeps what was filled in up
// to that point.
Verdict ReadDataFacts(const std::string &path, const DataCheckOptions &options, DataFacts *facts, CheckReport *report,
                      std::string *why) {
  *facts = DataFacts{};
  facts->path = path;
  FileReader file;
  if (file.Open(path, why) != 0) return Verdict::kUnreadable;
  facts->file_size = file.Size();
  uint8_t h[dbf::kHeaderSize];
  const int64_t got = file.ReadAt(0, h, sizeof h);
  if (got < 0) {
    *why = "cannot read the header";
    return Verdict::kUnreadable;
  }
  if (got < static_cast<int64_t>(sizeof h)) {
    *why = "not a data file (" + std::to_string(got) + " bytes, shorter than a header)";
    return Verdict::kNotThisKind;
  }
  facts->version = h[dbf::kFileIdOffset];
  facts->year = h[dbf::kYearOffset];
  facts->month = h[dbf::kMonthOffset];
  facts->day = h[dbf::kDayOffset];
  facts->count = Get32Le(h + dbf::kRecordCountOffset);
  facts->header_length = Get16Le(h + dbf::kHeaderLengthOffset);
  facts->record_length = Get16Le(h + dbf::kRecordLengthOffset);
  facts->transaction_flag = h[dbf::kTransactionFlagOffset];
  facts->encryption_flag = h[dbf::kEncryptionFlagOffset];
  facts->language = h[kLanguageOffset];
  // Only a portable check judges the version byte; otherwise the lengths and descriptors alone
  // decide whether this is a data file.
  if (options.portable && !KnownVersion(facts->version)) {
    *why = "not a data file (version byte " + Hex(facts->version) + ")";
    return Verdict::kNotThisKind;
  }
  if (facts->header_length < dbf::HeaderLengthFor(dbf::kMinFields)) {
    *why = "not a data file (header length " + std::to_string(facts->header_length) + ")";
    return Verdict::kNotThisKind;
  }
  // Must come before ReadDescriptors, which asks for all header_length bytes in one read.
  if (facts->header_length > facts->file_size) {
    *why = "not a data file (header length " + std::to_string(facts->header_length) + " beyond the file's " +
           std::to_string(facts->file_size) + " bytes)";
    return Verdict::kNotThisKind;
  }
  if (!ReadDescriptors(file, options, facts, report, why)) return Verdict::kNotThisKind;
  bool memo_field = false;
  for (const FieldFacts &f : facts->fields) memo_field = memo_field || IsMemoFieldType(static_cast<uint8_t>(f.type));
  MemoLayout layout = MemoLayout::kFreeList;
  // has_memo stands for the free-list layout only; a memo file of another layout sets foreign_memo
  // instead. When no layout is found, both keep the values DataFacts{} gave them.
  if (MemoLayoutForVersion(facts->version, h[kTableFlagsOffset], memo_field, &layout)) {
    facts->has_memo = layout == MemoLayout::kFreeList;
    facts->foreign_memo = !facts->has_memo;
    facts->memo_layout = layout;
  }
  // AnalyseSize divides by the record length, so it is not called here, and the size facts such as
  // present and tail_bytes keep their initial values.
  if (facts->record_length == 0) {
    report->Add("header: record length 0");
    return Verdict::kReadable;
  }
  if (!AnalyseSize(file, facts, report)) {
    *why = "cannot read the records";
    return Verdict::kUnreadable;
  }
  return Verdict::kReadable;
}

bool ReadRecordPiece(const FileReader &file, const DataFacts &facts, uint32_t first, uint32_t count,
                     std::vector<uint8_t> *buffer) {
  // Record numbers start at 1, and a first of 0 would wrap. With a header of 97 bytes and records
  // of 20, record 3 starts at 97 + 2 * 20 = 137. The cast makes the product 64 bits wide, since
  // large files pass 4 GiB.
  const uint64_t offset = facts.header_length + static_cast<uint64_t>(first - 1) * facts.record_length;
  const size_t bytes = static_cast<size_t>(count) * facts.record_length;
  if (!file.ReadRange(offset, bytes, buffer)) return false;
  // Zero padding keeps the buffer at count full records after a short read. A record that is
  // missing entirely then has tag 0, which CheckRecordTag reports.
  if (buffer->size() < bytes) buffer->resize(bytes, 0);  // callers ask only for records the size analysis found
  return true;
}

void CheckRecordTag(uint32_t rec_no, const uint8_t *record, CheckReport *report) {
  if (record[0] != dbf::kTagLive && record[0] != dbf::kTagDeleted) {
    report->Add("record %u: tag byte %s is neither live (0x20) nor deleted (0x2A)", rec_no, Hex(record[0]).c_str());
  }
}

}  // namespace marlix::check
