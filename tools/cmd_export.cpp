// marlix export --sqlite: the table as an SQLite table (live records, typed
// columns) and its indexes as SQLite indexes where their key expression is
// fields, UPPER(field) and SUBSTR(field, start, count) joined with +.
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/table.h"
#include "tools/values.h"

namespace marlix::tool {
namespace {

// Builds the SQLite result in one transaction: the table, then its rows, then the indexes.
// ExportCommand opens the data file, the indexes and the decoder before it touches the output, so
// bad input stops it early. ColumnType decides both the declared column type and how a number is
// bound later, which keeps the two in step. IndexTerms translates a key expression against the
// field list; an index it cannot translate is left out with a note, while a failed insert ends the
// command before COMMIT. Names enter the SQL text through Quoted, record values through bound
// parameters.
std::string Quoted(const std::string &name) {
  std::string out = "\"";
  for (char c : name) {
    // SQL writes a quote inside a quoted name as two, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

const char *ColumnType(const Field &f) {
  switch (f.type) {
    case 'N':
    case 'F':
      // Any 18-digit whole number fits a signed 64-bit integer, whose largest value has 19 digits.
      // So N 18 0 is INTEGER, while N 19 0 and N 8 2 are REAL.
      return f.decimals == 0 && f.length <= 18 ? "INTEGER" : "REAL";
    case 'L':
      return "INTEGER";
    default:
      return "TEXT";
  }
}

bool Exec(sqlite3 *db, const std::string &sql, std::string *why) {
  // SQLite allocates the message, so it is copied to *why and then released with sqlite3_free,
  // which accepts null. On success *why stays as it was.
  char *error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
  *why = error != nullptr ? error : "SQLite error";
  sqlite3_free(error);
  return false;
}

// The SQLite index terms of a key expression, or false when it does not map.
bool IndexTerms(const std::string &expression, const std::vector<Field> &fields, std::string *terms) {
  // Matches without regard to case but returns the field itself, so the SQL carries the name as
  // the table spells it.
  auto field_named = [&fields](std::string name) -> const Field * {
    for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Field &f : fields) {
      std::string upper = f.name;
      for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper == name) return &f;
    }
    return nullptr;
  };
  // Spaces go and letters are raised first, so the tests below need only upper case. With fields
  // NAME and CITY, "upper(name) + substr(city, 1, 3)" becomes UPPER(NAME)+SUBSTR(CITY,1,3) and
  // ends as upper("NAME"), substr("CITY",1,3).
  std::string e;
  for (char c : expression) {
    if (c != ' ') e += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  terms->clear();
  size_t at = 0;
  while (at < e.size()) {
    size_t plus = e.find('+', at);
    if (plus == std::string::npos) plus = e.size();
    const std::string part = e.substr(at, plus - at);
    at = plus + 1;
    std::string term;
    unsigned start = 0, count = 0;
    char name[16] = {};
    // The prefix test also keeps back() from running on an empty part. The prefix takes 6
    // characters and the parenthesis 1, hence size - 7: UPPER(NAME) has 11, which leaves the 4 of
    // NAME.
    if (part.rfind("UPPER(", 0) == 0 && part.back() == ')') {
      const Field *f = field_named(part.substr(6, part.size() - 7));
      if (f == nullptr) return false;
      term = "upper(" + Quoted(f->name) + ")";
    } else if (std::sscanf(part.c_str(), "SUBSTR(%10[A-Z0-9_],%u,%u)", name, &start, &count) == 3) {
      const Field *f = field_named(name);
      if (f == nullptr) return false;
      term = "substr(" + Quoted(f->name) + "," + std::to_string(start) + "," + std::to_string(count) + ")";
    } else {
      // Whatever is left has to be a bare field name. Another function, such as STR(QTY), matches
      // no field, and the whole expression is turned down rather than translated in part.
      const Field *f = field_named(part);
      if (f == nullptr) return false;
      term = Quoted(f->name);
    }
    if (!terms->empty()) *terms += ", ";
    *terms += term;
  }
  return !terms->empty();
}

std::string BaseName(const std::string &path) {
  std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  // Only the last extension goes, so /data/a.b.dbf gives a.b. A leading dot is not taken for an
  // extension: .dbf stays whole instead of becoming an empty name.
  const size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

}  // namespace

int ExportCommand(const Args &args) {
  if (args.positional.size() != 1 || !args.Has("sqlite")) {
    return Fail("", "usage: marlix export DATA.dbf --sqlite OUT.db (see --help)");
  }
  const std::string &data = args.positional[0];
  const std::string out = args.Get("sqlite");
  const std::string name = args.Get("table", BaseName(data));
  Engine engine;
  if (!engine.Ok()) return kExitFailed;
  Table table;
  if (int rc = table.Open(data, false); rc != kExitOk) return rc;
  // Held by pointer so that each Index keeps its address when the vector grows.
  std::vector<std::unique_ptr<Index>> indexes;
  for (const std::string &path : args.All("index")) {
    indexes.push_back(std::make_unique<Index>());
    if (int rc = indexes.back()->Open(path, &table, false); rc != kExitOk) return rc;
  }
  Decoder decoder;
  const std::string cp = CodePageOfLanguage(table.Facts().language);
  if (cp.empty() || !decoder.Open(cp)) (void)decoder.Open("CP437");

  sqlite3 *db = nullptr;
  if (sqlite3_open(out.c_str(), &db) != SQLITE_OK) {
    // The message belongs to the connection, so it is copied before the close. SQLite can return a
    // handle even when opening fails, and that handle still has to be closed.
    const std::string why = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return Fail(out, why);
  }
  // Declared before the statement guard and so destroyed after it, because sqlite3_close refuses a
  // connection with an unfinalized statement. A return before COMMIT closes the connection with
  // the transaction open, and SQLite rolls it back.
  std::unique_ptr<sqlite3, int (*)(sqlite3 *)> guard(db, sqlite3_close);
  std::string why;
  std::string create = "CREATE TABLE " + Quoted(name) + " (";
  // The INSERT names no columns, so parameter order must equal column order; one loop over the
  // fields builds both.
  std::string insert = "INSERT INTO " + Quoted(name) + " VALUES (";
  for (size_t i = 0; i < table.Fields().size(); ++i) {
    const Field &f = table.Fields()[i];
    create += (i ? ", " : "") + Quoted(f.name) + " " + ColumnType(f);
    insert += i ? ", ?" : "?";
  }
  create += ")";
  insert += ")";
  // A single transaction spares a commit per row and keeps a failed export from leaving part of
  // the table.
  if (!Exec(db, "BEGIN", &why) || !Exec(db, create, &why)) return Fail(out, why);
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db, insert.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return Fail(out, sqlite3_errmsg(db));
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> stmt_guard(stmt, sqlite3_finalize);
  std::vector<uint8_t> record(table.RecordLength());
  const uint32_t records = table.Records();
  Progress progress("export", args.Has("quiet"));
  uint64_t rows = 0;
  for (uint32_t r = 1; r <= records; ++r) {
    const int32_t rc = table.Read(r, record.data());
    if (rc != 0) return FailCode(data, "reading record " + std::to_string(r), rc);
    if (record[0] == MLX_RECORD_DELETED) continue;
    for (size_t i = 0; i < table.Fields().size(); ++i) {
      const Field &f = table.Fields()[i];
      const Value v = FieldValue(f, record.data(), table, decoder);
      const int column = static_cast<int>(i + 1);
      // Every branch below binds the column. That matters because sqlite3_reset keeps old
      // bindings, so a column left out would repeat the previous row's value.
      if (v.kind == Value::kNull) {
        sqlite3_bind_null(stmt, column);
      } else if (v.kind == Value::kBool) {
        sqlite3_bind_int(stmt, column, v.truth ? 1 : 0);
      } else if (v.kind == Value::kNumber && std::strcmp(ColumnType(f), "INTEGER") == 0 &&
                 v.text.find_first_of(".eE") == std::string::npos) {
        // Taken for INTEGER columns whose text has no point or exponent: 42 in N 5 0 is bound as
        // an integer, 3.50 in N 8 2 as a double.
        sqlite3_bind_int64(stmt, column, std::strtoll(v.text.c_str(), nullptr, 10));
      } else if (v.kind == Value::kNumber) {
        sqlite3_bind_double(stmt, column, std::strtod(v.text.c_str(), nullptr));
      } else {
        // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because v is gone before
        // sqlite3_step runs.
        sqlite3_bind_text(stmt, column, v.text.data(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
      }
    }
    if (sqlite3_step(stmt) != SQLITE_DONE) return Fail(out, sqlite3_errmsg(db));
    sqlite3_reset(stmt);
    ++rows;
    if ((r & 0x3FFF) == 0) progress.Update(r, records);
  }
  progress.Finish();
  size_t made = 0;
  for (const auto &index : indexes) {
    const SIP sip = index->Stat();
    std::string terms;
    // A null key expression becomes an empty one, which IndexTerms rejects, so that index is left
    // out too.
    const std::string expression = sip.keyExp != nullptr ? sip.keyExp : "";
    if (!IndexTerms(expression, table.Fields(), &terms)) {
      Note(index->Path(), "key expression " + expression + " has no SQLite form; index left out");
      continue;
    }
    const std::string ix_name = Quoted(BaseName(index->Path()));
    const bool unique = (sip.sortFunction & MLX_SORT_DUPLICATES) == 0;
    std::string sql = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " + ix_name + " ON " + Quoted(name) +
                      " (" + terms + ")";
    // The savepoint confines a failed index build, so the rows and the indexes made before it
    // survive inside the transaction.
    if (!Exec(db, "SAVEPOINT ix", &why)) return Fail(out, why);
    if (!Exec(db, sql, &why)) {
      (void)Exec(db, "ROLLBACK TO ix", &why);
      // Only a UNIQUE index gets a second attempt, without UNIQUE. ROLLBACK TO undoes the failed
      // work but leaves the savepoint standing, so the RELEASE below is valid on both paths.
      if (!unique) return Fail(out, why);
      Note(index->Path(), "the records hold equal keys; made as an index that allows duplicates");
      sql = "CREATE INDEX " + ix_name + " ON " + Quoted(name) + " (" + terms + ")";
      if (!Exec(db, sql, &why)) return Fail(out, why);
    }
    if (!Exec(db, "RELEASE ix", &why)) return Fail(out, why);
    ++made;
  }
  // Table, rows and indexes become permanent together here.
  if (!Exec(db, "COMMIT", &why)) return Fail(out, why);
  std::printf("%s: table %s, %llu rows, %zu indexes\n", out.c_str(), name.c_str(),
              static_cast<unsigned long long>(rows), made);
  return kExitOk;
}

}  // namespace marlix::tool
