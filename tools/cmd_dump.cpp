// marlix dump: the records of a data file as CSV, JSON or JSON lines.
#include <cstdio>
#include <cstring>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/keys.h"
#include "tools/table.h"
#include "tools/values.h"

namespace marlix::tool {
namespace {

// Turns records into text on standard output through one buffering Writer. DumpCommand checks the
// options, opens the table and a decoder, then picks one of two walks: by record number, or along
// an index between optional bounds. Both walks read into a buffer of their own and hand it to
// Emit, which skips or flags deleted records, decodes the fields and passes them on. The Writer
// needs Begin first, then Record for each row, then End, since End closes the JSON array and sends
// out what is still buffered.
enum class Format { kCsv, kJson, kJsonLines };

class Writer {
 public:
  // Keeps a reference to the field list, not a copy, so the list passed in has to outlive the
  // writer.
  Writer(Format format, const std::vector<Field> &fields, bool deleted_column)
      : format_(format), fields_(fields), deleted_column_(deleted_column) {}

  void Begin() {
    if (format_ == Format::kCsv) {
      bool first = true;
      if (deleted_column_) {
        out_ += "_DELETED";
        first = false;
      }
      for (const Field &f : fields_) {
        if (!first) out_ += ',';
        first = false;
        AppendCsv(&out_, f.name);
      }
      out_ += '\n';
    } else if (format_ == Format::kJson) {
      out_ += '[';
    }
  }

  // The values must come in field order, and no more of them than there are fields, because the
  // JSON branch takes each name from fields_ by position.
  void Record(const std::vector<Value> &values, bool deleted) {
    if (format_ == Format::kCsv) {
      bool first = true;
      if (deleted_column_) {
        out_ += deleted ? "true" : "false";
        first = false;
      }
      for (const Value &v : values) {
        if (!first) out_ += ',';
        first = false;
        // A null writes nothing between its commas: 12, null, true becomes 12,,true.
        if (v.kind == Value::kBool) {
          out_ += v.truth ? "true" : "false";
        } else if (v.kind != Value::kNull) {
          AppendCsv(&out_, v.text);
        }
      }
      out_ += '\n';
    } else {
      // The separator goes before a record, not after it, so no comma trails the last one. The
      // first record gets only a newline, later ones a comma and a newline.
      if (format_ == Format::kJson) out_ += records_ == 0 ? "\n" : ",\n";
      out_ += '{';
      bool first = true;
      if (deleted_column_) {
        out_ += deleted ? "\"_deleted\":true" : "\"_deleted\":false";
        first = false;
      }
      for (size_t i = 0; i < values.size(); ++i) {
        if (!first) out_ += ',';
        first = false;
        AppendJsonString(&out_, fields_[i].name);
        out_ += ':';
        AppendJson(&out_, values[i]);
      }
      out_ += '}';
      if (format_ == Format::kJsonLines) out_ += '\n';
    }
    ++records_;
    // Rows collect until they pass 65536 bytes, which saves a write per record; the remainder
    // waits for End.
    if (out_.size() > (1u << 16)) Flush();
  }

  void End() {
    // Without records the opening bracket is still the last character, so the output is [].
    // Otherwise the last object has no newline yet and needs one before the bracket.
    if (format_ == Format::kJson) out_ += records_ == 0 ? "]\n" : "\n]\n";
    Flush();
  }

  // A short write sets failed_ for good. The buffer is cleared either way, so it does not grow
  // while the output refuses data. Record ignores the result, and DumpCommand asks Failed once at
  // the end.
  bool Flush() {
    if (!out_.empty() && std::fwrite(out_.data(), 1, out_.size(), stdout) != out_.size()) failed_ = true;
    out_.clear();
    return !failed_;
  }
  bool Failed() const { return failed_ || std::ferror(stdout) != 0; }

 private:
  Format format_;
  const std::vector<Field> &fields_;
  bool deleted_column_;
  std::string out_;
  uint64_t records_ = 0;
  bool failed_ = false;
};

int Emit(const Table &table, Decoder &decoder, Writer &writer, const uint8_t *record, bool with_deleted) {
  const bool deleted = record[0] == MLX_RECORD_DELETED;
  if (deleted && !with_deleted) return kExitOk;
  // Reused between records to spare an allocation; the loop below overwrites each element, so no
  // value carries over.
  static thread_local std::vector<Value> values;
  values.resize(table.Fields().size());
  for (size_t i = 0; i < values.size(); ++i) values[i] = FieldValue(table.Fields()[i], record, table, decoder);
  writer.Record(values, deleted);
  return kExitOk;
}

int DumpInOrder(const Table &table, Decoder &decoder, Writer &writer, bool with_deleted, Progress &progress) {
  std::vector<uint8_t> record(table.RecordLength());
  const uint32_t records = table.Records();
  for (uint32_t r = 1; r <= records; ++r) {
    const int32_t rc = table.Read(r, record.data());
    if (rc != 0) return FailCode(table.Path(), "reading record " + std::to_string(r), rc);
    Emit(table, decoder, writer, record.data(), with_deleted);
    if ((r & 0x3FFF) == 0) progress.Update(r, records);
  }
  return kExitOk;
}

int DumpByIndex(const Table &table, const Args &args, Decoder &decoder, Writer &writer, bool with_deleted,
                Progress &progress) {
  Index index;
  if (int rc = index.Open(args.Get("index"), &table, false); rc != kExitOk) return rc;
  const SIP sip = index.Stat();
  std::vector<uint8_t> key(MLX_MAX_KEY_LENGTH + 2, 0);
  std::vector<uint8_t> to;
  // An absent --to leaves the vector empty, which the loop takes as no upper bound.
  if (args.Has("to")) to = KeyFromText(sip, args.Get("to"), 0xFF);
  std::vector<uint8_t> record(table.RecordLength());
  AP ap{};
  ap.handle = index.Handle();
  ap.recData = record.data();
  ap.keyData = key.data();
  // The search key is copied into the buffer that ap.keyData points to, so it has to be there
  // before the first call.
  if (args.Has("from")) {
    std::vector<uint8_t> from = KeyFromText(sip, args.Get("from"), 0x00);
    std::memcpy(key.data(), from.data(), from.size());
    ap.func = GET_EQUAL_OR_GREATER_XB;
  } else {
    ap.func = GET_FIRST_XB;
  }
  uint64_t done = 0;
  // One loop serves both the first positioning and the later steps: ap.func starts as a search or
  // a first-key request and becomes GET_NEXT_XB after a record is handled. An empty index ends the
  // walk as a success, like reaching the end.
  for (int32_t rc = MARLIX(&ap);; rc = MARLIX(&ap)) {
    if (rc == MLX_END_OF_INDEX || rc == MLX_INDEX_EMPTY) break;
    if (rc != 0) return FailCode(index.Path(), "walking the index", rc);
    // The upper bound is inclusive, since only a key that compares greater stops the walk.
    if (!to.empty() && CompareKeys(sip, key.data(), to.data()) > 0) break;
    Emit(table, decoder, writer, record.data(), with_deleted);
    // Counts deleted records that Emit skipped as well, because the total it is set against is the
    // number of keys.
    if ((++done & 0x3FFF) == 0) progress.Update(done, sip.keys);
    ap.func = GET_NEXT_XB;
  }
  return kExitOk;
}

}  // namespace

int DumpCommand(const Args &args) {
  if (args.positional.size() != 1) return Fail("", "dump needs one data file (see marlix dump --help)");
  const std::string format_name = args.Get("format", "csv");
  Format format;
  if (format_name == "csv") {
    format = Format::kCsv;
  } else if (format_name == "json") {
    format = Format::kJson;
  } else if (format_name == "jsonl") {
    format = Format::kJsonLines;
  } else {
    return Fail("", "unknown format " + format_name + " (csv, json or jsonl)");
  }
  if ((args.Has("from") || args.Has("to")) && !args.Has("index")) return Fail("", "--from and --to need --index");
  Engine engine;
  if (!engine.Ok()) return kExitFailed;
  Table table;
  if (int rc = table.Open(args.positional[0], false); rc != kExitOk) return rc;
  Decoder decoder;
  std::string code_page = args.Get("encoding");
  // A code page named by the user has to be known or the command stops; one derived from the
  // language byte falls back to CP437 with a note.
  if (!code_page.empty()) {
    if (!decoder.Open(code_page)) return Fail("", "unknown encoding " + code_page);
  } else {
    code_page = CodePageOfLanguage(table.Facts().language);
    if (code_page.empty()) code_page = "CP437";
    if (!decoder.Open(code_page)) {
      Note(table.Path(), "iconv does not know " + code_page + ", the language byte's code page; CP437 used");
      (void)decoder.Open("CP437");
    }
  }
  const bool with_deleted = args.Has("deleted");
  Writer writer(format, table.Fields(), with_deleted);
  Progress progress("dump", args.Has("quiet"));
  writer.Begin();
  int rc = args.Has("index") ? DumpByIndex(table, args, decoder, writer, with_deleted, progress)
                             : DumpInOrder(table, decoder, writer, with_deleted, progress);
  progress.Finish();
  // Runs after a failed walk too, so rows already converted are sent and a JSON array is closed. A
  // write failure then takes precedence over rc.
  writer.End();
  if (writer.Failed() || std::fflush(stdout) != 0) return Fail("", "cannot write the output");
  return rc;
}

}  // namespace marlix::tool
