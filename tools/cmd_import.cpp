// marlix import: a data file (and memo file) from a CSV file.  Every value
// is converted before the file is created, so a value that does not fit
// stops the import with its line and column and leaves no file behind.
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "engine/check/memo_check.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/csv_reader.h"
#include "tools/table.h"
#include "tools/values.h"

namespace marlix::tool {
namespace {

// Holds the whole CSV in memory and goes over it before the engine is started. The columns come
// from a schema or are inferred from the cells; FieldBytes then turns each cell into fixed-width
// field bytes and keeps memo text aside. Only then is the data file created and opened, and the
// final loop stores a record's memos, writes their numbers into the record and adds it. One
// Encoder serves inference and conversion and remembers whether it met non-ASCII text, which
// decides whether the language byte is written.
struct Column {
  std::string name;
  char type = 'C';
  uint32_t length = 1;
  uint32_t decimals = 0;
};

std::string Upper(std::string s) {
  // Changes only a to z, independent of the locale, so the bytes of multi-byte UTF-8 characters
  // pass through intact.
  for (char &c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

std::string Strip(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// A field name from a header cell: letters, digits and _, at most 10, unique.
std::string FieldName(const std::string &cell, size_t index, std::set<std::string> *used) {
  std::string name;
  // "Order No." becomes ORDER_NO_. The limit counts bytes, and each byte that is not accepted
  // turns into its own underscore.
  for (char c : Upper(Strip(cell))) {
    if (name.size() == 10) break;
    name += (std::isalnum(static_cast<unsigned char>(c)) || c == '_') ? c : '_';
  }
  // A name must not be empty or start with a digit: "2nd" becomes F2ND and an empty header cell F.
  // The cut back to 10 makes up for the added letter.
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) name = ("F" + name).substr(0, 10);
  std::string base = name;
  // The number replaces the end of the name when there is no room to append it. CUSTOMER_NAME and
  // CUSTOMER_NUMBER both shorten to CUSTOMER_N, so the second becomes CUSTOMER_2.
  for (int n = 2; used->count(name) != 0; ++n) {
    std::string suffix = std::to_string(n);
    name = base.substr(0, 10 - suffix.size()) + suffix;
  }
  used->insert(name);
  if (index == 0 && name.empty()) name = "F1";
  return name;
}

bool ParseSchema(const std::string &text, std::vector<Column> *columns, std::string *why) {
  size_t at = 0;
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    std::string part = Strip(text.substr(at, comma - at));
    at = comma + 1;
    // Empty parts are skipped, so doubled or trailing commas do no harm.
    if (part.empty()) {
      if (comma == text.size()) break;
      continue;
    }
    char name[64] = {}, type[8] = {};
    unsigned length = 0, decimals = 0;
    const int got = std::sscanf(part.c_str(), "%63s %7s %u %u", name, type, &length, &decimals);
    Column c;
    c.name = Upper(name);
    c.type = static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
    // The type must be one letter, so CHAR is refused. Zero is tested apart because strchr also
    // finds the terminating zero of its string.
    if (got < 2 || type[1] != 0 || std::strchr("CNFDLM", c.type) == nullptr || c.type == 0) {
      *why = "schema: \"" + part + "\" is not NAME TYPE [LENGTH [DECIMALS]] with a type of C N F D L M";
      return false;
    }
    if (c.name.size() > 10) {
      *why = "schema: field name " + c.name + " is longer than 10 characters";
      return false;
    }
    // A length left out becomes 0, which the range test below refuses for C, N and F; D, L and M
    // get their fixed widths whatever the schema says.
    c.length = got >= 3 ? length : 0;
    c.decimals = got >= 4 ? decimals : 0;
    if (c.type == 'D') c.length = 8;
    if (c.type == 'L') c.length = 1;
    if (c.type == 'M') c.length = 10;
    // Decimals need two more places, for one digit and the point: N 4 2 can hold 1.25, while N 3 2
    // is refused.
    if ((c.type == 'C' && (c.length < 1 || c.length > 254)) ||
        ((c.type == 'N' || c.type == 'F') &&
         (c.length < 1 || c.length > 20 || (c.decimals > 0 && c.decimals + 2 > c.length)))) {
      *why = "schema: field " + c.name + " needs a length (C 1-254, N 1-20 with room for its decimals)";
      return false;
    }
    columns->push_back(c);
  }
  if (columns->empty()) *why = "schema: no fields";
  return !columns->empty();
}

bool IsDate(const std::string &s, std::string *digits) {
  std::string d;
  // Both accepted shapes are brought to the eight digits the field stores: 2024-01-31 becomes
  // 20240131.
  if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
    d = s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2);
  } else if (s.size() == 8) {
    d = s;
  } else {
    return false;
  }
  for (char c : d) {
    if (c < '0' || c > '9') return false;
  }
  // std::stoi cannot throw here, since the loop above has admitted digits only.
  const int month = std::stoi(d.substr(4, 2)), day = std::stoi(d.substr(6, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  *digits = d;
  return true;
}

bool Logical(const std::string &s, char *out) {
  const std::string u = Upper(s);
  if (u == "T" || u == "TRUE" || u == "Y" || u == "YES" || u == "1")
    *out = 'T';
  else if (u == "F" || u == "FALSE" || u == "N" || u == "NO" || u == "0")
    *out = 'F';
  else
    return false;
  return true;
}

// Integer and fraction digits of a decimal number; false when it is not one.
bool Decimal(const std::string &s, uint32_t *int_digits, uint32_t *frac_digits, bool *negative) {
  size_t i = 0;
  *negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) *negative = s[i++] == '-';
  uint32_t a = 0, b = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++a, ++i;
  // The point may come first or last, so .5 and 5. are numbers; a lone point has no digits and
  // fails below, and an exponent fails because text is left over.
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++b, ++i;
  }
  // Without integer digits the count is still reported as 1, because the number is later printed
  // with a leading zero: .5 gives 1 and 1.
  if (i != s.size() || a + b == 0) return false;
  *int_digits = a == 0 ? 1 : a;
  *frac_digits = b;
  return true;
}

// Converts UTF-8 cells to the data file's code page and owns the iconv descriptor. Check ok()
// before the first Encode.
class Encoder {
 public:
  explicit Encoder(const std::string &code_page) { cd_ = iconv_open((code_page + "//TRANSLIT").c_str(), "UTF-8"); }
  ~Encoder() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  bool Encode(const std::string &in, std::string *out) {
    out->clear();
    bool ascii = true;
    // Pure ASCII is copied without iconv and does not set non_ascii_, so a file of plain text
    // keeps the language byte the engine gave it.
    for (unsigned char c : in) ascii = ascii && c < 0x80;
    if (ascii) {
      *out = in;
      return true;
    }
    non_ascii_ = true;
    (void)iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // The call above returns the descriptor to its initial state, so an earlier failed conversion
    // has no effect on this one. The cast is there for iconv's parameter type; the input is not
    // changed.
    char *src = const_cast<char *>(in.data());
    size_t left = in.size();
    std::string buffer(in.size() * 4 + 16, '\0');
    char *dst = buffer.data();
    size_t room = buffer.size();
    // Malformed UTF-8 fails here, as does output that outgrows the buffer; *out then stays empty.
    if (iconv(cd_, &src, &left, &dst, &room) == static_cast<size_t>(-1)) return false;
    // iconv counts room down, so size minus room is the number of bytes produced.
    buffer.resize(buffer.size() - room);
    *out = buffer;
    return true;
  }
  bool NonAscii() const { return non_ascii_; }

 private:
  iconv_t cd_;
  bool non_ascii_ = false;
};

// Picks the narrowest type that every non-empty cell of the column allows, trying date, logical
// and number before text. Row 0 is the header and is left out.
void InferColumn(const std::vector<CsvRow> &rows, size_t col, Encoder &encoder, Column *c) {
  bool any = false, dates = true, logicals = true, numbers = true;
  uint32_t int_max = 1, frac_max = 0, text_max = 1;
  bool negative_any = false;
  for (size_t r = 1; r < rows.size(); ++r) {
    // A row that is too short counts as an empty cell here; ImportCommand refuses it later with
    // its line number.
    const std::string v = col < rows[r].cells.size() ? Strip(rows[r].cells[col]) : "";
    std::string encoded;
    // The width is measured on the unstripped cell in the target code page, because C fields store
    // it that way. A cell that cannot be encoded only gets an estimate, and FieldBytes reports it
    // afterwards.
    if (!encoder.Encode(col < rows[r].cells.size() ? rows[r].cells[col] : "", &encoded)) encoded = v;
    text_max = std::max<uint32_t>(text_max, static_cast<uint32_t>(encoded.size()));
    if (v.empty()) continue;
    any = true;
    std::string digits;
    char l;
    dates = dates && IsDate(v, &digits);
    // 0 and 1 are valid logicals but are kept out here, so a column of them becomes numeric.
    logicals = logicals && Logical(v, &l) && v != "0" && v != "1";
    uint32_t a, b;
    bool neg;
    if (numbers && Decimal(v, &a, &b, &neg)) {
      int_max = std::max(int_max, a);
      frac_max = std::max(frac_max, b);
      negative_any = negative_any || neg;
    } else {
      numbers = false;
    }
  }
  // Dates are tried before numbers, so a column whose values all look like 20240131 becomes D.
  // Without any value none of the first three types applies and the column ends as text.
  if (any && dates) {
    c->type = 'D';
    c->length = 8;
  } else if (any && logicals) {
    c->type = 'L';
    c->length = 1;
  } else if (any && numbers && int_max + frac_max + (frac_max > 0) + negative_any <= 20) {
    c->type = 'N';
    c->decimals = frac_max;
    // The widest integer part and the widest fraction may come from different rows, so they are
    // added up, plus the point and a sign. With -12.5 and 3.25 that is 2 + 2 + 1 + 1, giving N 6
    // 2.
    c->length = int_max + frac_max + (frac_max > 0 ? 1 : 0) + (negative_any ? 1 : 0);
  } else if (text_max > 254) {
    c->type = 'M';
    c->length = 10;
  } else {
    c->type = 'C';
    c->length = text_max;
  }
}

// The field bytes of `value` for column `c`, or false with *why.
bool FieldBytes(const Column &c, const std::string &raw, Encoder &encoder, std::string *out, std::string *memo,
                std::string *why) {
  const std::string v = Strip(raw);
  // Starts as blanks of the full width. Empty N, F, D and L cells return it unchanged, and C text
  // is laid over its start, so the result has exactly c.length bytes and later offsets hold.
  out->assign(c.length, ' ');
  switch (c.type) {
    case 'C': {
      std::string e;
      // Takes the raw cell rather than the stripped one, so leading and trailing blanks in text
      // are kept.
      if (!encoder.Encode(raw, &e)) {
        *why = "\"" + raw + "\" cannot be written in the data file's code page";
        return false;
      }
      // Compares encoded bytes, not UTF-8 bytes, since those are what the field has to hold.
      if (e.size() > c.length) {
        *why = "\"" + raw + "\" is " + std::to_string(e.size()) + " bytes, field " + c.name + " holds " +
               std::to_string(c.length);
        return false;
      }
      out->replace(0, e.size(), e);
      return true;
    }
    case 'N':
    case 'F': {
      if (v.empty()) return true;
      uint32_t a, b;
      bool neg;
      if (!Decimal(v, &a, &b, &neg)) {
        *why = "\"" + v + "\" is not a number (field " + c.name + " is N " + std::to_string(c.length) + " " +
               std::to_string(c.decimals) + ")";
        return false;
      }
      char text[64];
      // Prints right-aligned with the field's decimals: 3.5 in N 6 2 becomes two blanks and 3.50.
      std::snprintf(text, sizeof text, "%*.*f", static_cast<int>(c.length), static_cast<int>(c.decimals),
                    std::strtod(v.c_str(), nullptr));
      // The width in the format is only a minimum, so a longer text means overflow. Extra fraction
      // digits are refused instead of rounded: 1.255 does not go into N 6 2.
      if (std::strlen(text) > c.length || b > c.decimals) {
        *why = "\"" + v + "\" does not fit field " + c.name + " (N " + std::to_string(c.length) + " " +
               std::to_string(c.decimals) + ")";
        return false;
      }
      *out = text;
      return true;
    }
    case 'D': {
      if (v.empty()) return true;
      std::string digits;
      if (!IsDate(v, &digits)) {
        *why = "\"" + v + "\" is not a date (YYYY-MM-DD or YYYYMMDD) for field " + c.name;
        return false;
      }
      *out = digits;
      return true;
    }
    case 'L': {
      if (v.empty()) return true;
      char l;
      if (!Logical(v, &l)) {
        *why = "\"" + v + "\" is not a logical (true/false, T/F, Y/N) for field " + c.name;
        return false;
      }
      (*out)[0] = l;
      return true;
    }
    case 'M': {
      // The memo text leaves through *memo while *out stays blank; ImportCommand fills in the
      // number once the memo is stored. An empty cell keeps the blank field and gets no memo.
      if (raw.empty()) return true;
      if (!encoder.Encode(raw, memo)) {
        *why = "the memo text cannot be written in the data file's code page";
        return false;
      }
      return true;
    }
  }
  return true;
}

// Runs CodePageOfLanguage backwards by trying each byte. The lowest match wins, and 0 means that
// no byte names the code page.
uint8_t LanguageOf(const std::string &code_page) {
  for (unsigned b = 1; b < 256; ++b) {
    const std::string cp = CodePageOfLanguage(static_cast<uint8_t>(b));
    if (!cp.empty() && strcasecmp(cp.c_str(), code_page.c_str()) == 0) return static_cast<uint8_t>(b);
  }
  return 0;
}

}  // namespace

int ImportCommand(const Args &args) {
  if (args.positional.size() != 1 || !args.Has("to")) {
    return Fail("", "usage: marlix import FILE.csv --to DATA.dbf [--schema ...] (see --help)");
  }
  const std::string &csv = args.positional[0];
  const std::string out = args.Get("to");
  std::ifstream in(csv, std::ios::binary);
  if (!in) return Fail(csv, std::strerror(errno));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<CsvRow> rows;
  std::string why;
  if (!ParseCsv(text, &rows, &why)) return Fail(csv, why);
  if (rows.empty()) return Fail(csv, "no header row");
  const std::string code_page = args.Get("encoding", "CP437");
  Encoder encoder(code_page);
  if (!encoder.ok()) return Fail("", "unknown encoding " + code_page);

  std::vector<Column> columns;
  if (args.Has("schema")) {
    if (!ParseSchema(args.Get("schema"), &columns, &why)) return Fail("", why);
    // The schema replaces the header names, so the two are matched by position and their counts
    // must agree.
    if (columns.size() != rows[0].cells.size()) {
      return Fail(csv, "line 1: " + std::to_string(rows[0].cells.size()) + " columns, the schema names " +
                           std::to_string(columns.size()) + " fields");
    }
  } else {
    std::set<std::string> used;
    for (size_t i = 0; i < rows[0].cells.size(); ++i) {
      Column c;
      c.name = FieldName(rows[0].cells[i], i, &used);
      InferColumn(rows, i, encoder, &c);
      columns.push_back(c);
    }
  }
  bool has_memo = false;
  // Starts at 1 for the deletion flag that precedes the fields in each record.
  uint32_t record_length = 1;
  for (const Column &c : columns) {
    has_memo = has_memo || c.type == 'M';
    record_length += c.length;
  }
  if (record_length > MLX_MAX_RECORD_LENGTH) return Fail("", "the fields make a record longer than 65535 bytes");

  // Every record and memo, converted before anything is written.
  std::vector<std::string> records;
  std::vector<std::vector<std::string>> memos;
  for (size_t r = 1; r < rows.size(); ++r) {
    const CsvRow &row = rows[r];
    if (row.cells.size() == 1 && row.cells[0].empty()) continue;  // an empty line
    if (row.cells.size() != columns.size()) {
      return Fail(csv, "line " + std::to_string(row.line) + ": " + std::to_string(row.cells.size()) +
                           " columns, the header has " + std::to_string(columns.size()));
    }
    // The blank in front is the deletion flag of a live record.
    std::string record(1, ' ');
    std::vector<std::string> row_memos(columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
      std::string bytes;
      if (!FieldBytes(columns[c], row.cells[c], encoder, &bytes, &row_memos[c], &why)) {
        return Fail(csv, "line " + std::to_string(row.line) + ", column " + std::to_string(c + 1) + " (" +
                             columns[c].name + "): " + why);
      }
      // Appending in column order gives the layout that the offsets in the store loop rely on.
      record += bytes;
    }
    records.push_back(std::move(record));
    memos.push_back(std::move(row_memos));
  }

  Engine engine;
  if (!engine.Ok()) return kExitFailed;
  std::vector<FD> fields(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    fields[i] = FD{};
    std::strncpy(fields[i].fieldName, columns[i].name.c_str(), 10);
    // Both one-byte casts hold their values: ParseSchema and InferColumn keep lengths at 254 or
    // less.
    fields[i].fieldType = columns[i].type;
    fields[i].fieldLen = static_cast<uint8_t>(columns[i].length);
    fields[i].fieldDC = static_cast<uint8_t>(columns[i].decimals);
  }
  CDP cdp{};
  cdp.func = CREATE_DATA_XB;
  cdp.filename = out.c_str();
  cdp.noFields = static_cast<uint32_t>(fields.size());
  cdp.fieldListPtr = fields.data();
  // A memo column calls for a different file type, so the choice needs the complete column list.
  cdp.fileID = has_memo ? MLX_DBF_IV_MEMO : MLX_DBF_III;
  int32_t rc = MARLIX(&cdp);
  // An existing file is reported apart from other errors, and this command does not overwrite it.
  if (rc == MLX_OS_FILE_EXISTS) return Fail(out, "exists already; import creates a new data file");
  if (rc != 0) return FailCode(out, "cannot create the data file", rc);
  {
    // The enclosing block destroys the table object before the language byte is written through a
    // separate descriptor below.
    Table table;
    if (int st = table.Open(out, true); st != kExitOk) return st;
    Progress progress("import", args.Has("quiet"));
    for (size_t r = 0; r < records.size(); ++r) {
      std::string &record = records[r];
      // Skips the deletion flag, then moves on by each column's length, memo or not, to stay on
      // the field's first byte.
      uint32_t offset = 1;
      for (size_t c = 0; c < columns.size(); ++c) {
        // A memo has to be stored before its record, because its number is only known afterwards
        // and goes into the record's blank field.
        if (columns[c].type == 'M' && !memos[r][c].empty()) {
          MDP m{};
          m.func = ADD_MEMO_XB;
          m.dbfHandle = table.Handle();
          m.memoData = memos[r][c].data();
          m.memoBytes = static_cast<uint32_t>(memos[r][c].size());
          rc = MARLIX(&m);
          if (rc != 0) return FailCode(out, "storing a memo of line " + std::to_string(rows[r + 1].line), rc);
          (void)check::FormatMemoNumber(m.memoNo, columns[c].length,
                                        reinterpret_cast<uint8_t *>(record.data() + offset));
        }
        offset += columns[c].length;
      }
      AP ap{};
      ap.func = ADD_RECORD_XB;
      ap.handle = table.Handle();
      ap.recData = record.data();
      rc = MARLIX(&ap);
      if (rc != 0) return FailCode(out, "adding record " + std::to_string(r + 1), rc);
      if ((r & 0x3FFF) == 0) progress.Update(r, records.size());
    }
  }
  // The language byte names the code page the text was written in.
  if (encoder.NonAscii()) {
    const uint8_t language = LanguageOf(code_page);
    const int fd = open(out.c_str(), O_WRONLY | O_CLOEXEC);
    // The records are already stored by now, so a failure gives a note and the import still
    // succeeds. The language byte sits at offset 29 of the header.
    if (fd < 0 || pwrite(fd, &language, 1, 29) != 1) Note(out, "cannot write the language byte");
    if (fd >= 0) (void)close(fd);
  }
  std::printf("%s: %zu records, %zu fields\n", out.c_str(), records.size(), columns.size());
  return kExitOk;
}

}  // namespace marlix::tool
