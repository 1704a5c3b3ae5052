// marlix memo get|put: one record's memo to standard output, or standard
// input (or a file) into it.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "engine/check/memo_check.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/table.h"

namespace marlix::tool {
namespace {

// An empty name picks the first memo field. Names compare without regard to case, and a field of
// that name with another type is passed over, so the caller sees it as not found.
const Field *MemoField(const Table &table, const std::string &name) {
  for (const Field &f : table.Fields()) {
    if (f.type != 'M') continue;
    if (name.empty() || strcasecmp(f.name.c_str(), name.c_str()) == 0) return &f;
  }
  return nullptr;
}

}  // namespace

int MemoCommand(const Args &args) {
  if (args.positional.size() != 3 || (args.positional[0] != "get" && args.positional[0] != "put")) {
    return Fail("", "usage: marlix memo get|put DATA.dbf RECNO [--field NAME] (see --help)");
  }
  const bool put = args.positional[0] == "put";
  const std::string &data = args.positional[1];
  char *end = nullptr;
  const unsigned long rec_no = std::strtoul(args.positional[2].c_str(), &end, 10);
  // The end pointer rejects trailing text such as 12x, and the zero test also catches an empty
  // argument. The upper limit keeps the value whole in the cast to uint32_t below.
  if (end == nullptr || *end != 0 || rec_no == 0 || rec_no > 0xFFFFFFFFul) {
    return Fail("", "record number " + args.positional[2] + " is not a number from 1");
  }
  Engine engine;
  if (!engine.Ok()) return kExitFailed;
  Table table;
  if (int rc = table.Open(data, put); rc != kExitOk) return rc;
  const Field *field = MemoField(table, args.Get("field"));
  if (field == nullptr) {
    return Fail(data, args.Has("field") ? "no memo field " + args.Get("field") : "the data file has no memo field");
  }
  // Table::Open succeeds with only a note when the memo file cannot be opened, so this has to be
  // tested before any memo call.
  if (!table.HasMemoFile()) return Fail(data, "its memo file is not open");
  // The whole record is read even for put: only the memo field's bytes are changed in this buffer,
  // and the other fields go back as they were.
  std::vector<uint8_t> record(table.RecordLength());
  int32_t rc = table.Read(static_cast<uint32_t>(rec_no), record.data());
  if (rc != 0) return FailCode(data, "reading record " + args.positional[2], rc);
  uint32_t number = 0;
  if (!check::ParseMemoNumber(record.data() + field->offset, field->length, &number)) {
    return Fail(data, "record " + args.positional[2] + ": field " + field->name + " does not hold a memo number");
  }
  if (!put) {
    if (number == 0) return kExitOk;  // no memo: nothing to print
    std::string text;
    rc = table.Memo(number, &text);
    if (rc != 0) return FailCode(data, "reading memo " + std::to_string(number), rc);
    // Written by length and with no line end added, so memos holding NUL bytes come out whole.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return Fail("", "cannot write the output");
    return kExitOk;
  }
  std::string text;
  if (args.Has("from")) {
    std::ifstream in(args.Get("from"), std::ios::binary);
    if (!in) return Fail(args.Get("from"), std::strerror(errno));
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  MDP m{};
  m.dbfHandle = table.Handle();
  m.memoData = text.data();
  m.memoBytes = static_cast<uint32_t>(text.size());
  // Empty input means no memo: an existing one is deleted and the field gets number 0. When there
  // was none, only the record is written.
  if (text.empty()) {
    if (number != 0) {
      m.func = DELETE_MEMO_XB;
      m.memoNo = number;
      rc = MARLIX(&m);
      if (rc != 0) return FailCode(data, "deleting memo " + std::to_string(number), rc);
    }
    number = 0;
  } else {
    // The record's current number decides between adding and updating. The number is read back
    // after the call because the engine assigns it for a new memo, and the record must hold that
    // one.
    m.func = number == 0 ? ADD_MEMO_XB : UPDATE_MEMO_XB;
    m.memoNo = number;
    rc = MARLIX(&m);
    if (rc != 0) return FailCode(data, "storing the memo", rc);
    number = m.memoNo;
  }
  if (!check::FormatMemoNumber(number, field->length, record.data() + field->offset)) {
    return Fail(data, "memo " + std::to_string(number) + " does not fit in field " + field->name);
  }
  // The record is written last, since its field needs the number the memo call gave.
  AP ap{};
  ap.func = UPDATE_RECORD_XB;
  ap.handle = table.Handle();
  ap.recNo = static_cast<int32_t>(rec_no);
  ap.recData = record.data();
  rc = MARLIX(&ap);
  if (rc != 0) return FailCode(data, "writing record " + args.positional[2], rc);
  if (number != 0) std::printf("%s: record %lu: memo %u, %zu bytes\n", data.c_str(), rec_no, number, text.size());
  return kExitOk;
}

}  // namespace marlix::tool
