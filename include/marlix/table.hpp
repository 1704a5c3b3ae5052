// marlix/table.hpp - an open data file (and its memo file).
//
//   auto table = marlix::Table::create("customers.dbf", {
//       marlix::Field::character("NAME", 30), marlix::Field::numeric("BALANCE", 10, 2),
//       marlix::Field::date("JOINED"), marlix::Field::logical("ACTIVE"), marlix::Field::memo("NOTES")});
//   marlix::Record rec = table.new_record();
//   rec.set("NAME", "Ada");
//   table.append(rec);                       // rec.number() is now its record number
//   for (const marlix::Record &r : table.records()) ...   // record-number order, live records
//
// A table with a memo field gets a memo file beside it (customers.dbt).
// Destruction closes the file (header written); close() does it and reports
// problems.  Records are read and written whole: change a Record, then
// update() it.  Keeping indexes current is the business of the Transaction
// lists (transaction.hpp) or of a Reindex after the changes.
#pragma once

#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "marlix/engine.hpp"
#include "marlix/record.hpp"

namespace marlix {

// Open modes (OP.asMode): access | sharing.
namespace mode {
inline constexpr uint32_t read_write = MLX_OPEN_READ_WRITE | MLX_DENY_NONE;  // shared with other programs
inline constexpr uint32_t read_only = MLX_OPEN_READ_ONLY | MLX_DENY_NONE;
inline constexpr uint32_t exclusive = MLX_OPEN_READ_WRITE | MLX_DENY_READ_WRITE;  // nobody else may open it
}  // namespace mode

namespace detail {

// An open data file: its handle, the generation it was opened in and its
// schema.  Shared by the Table, its Records' readers and the Indexes linked
// to it, so the handle stays open while any of them needs it.
struct TableState {
  uint32_t handle = 0;
  uint64_t generation = 0;
  bool open = false;
  std::string path;
  std::shared_ptr<Schema> schema = std::make_shared<Schema>();
  bool has_memo = false;

  int32_t Close() noexcept {
    if (!open) return 0;
    open = false;
    if (generation != g_generation.load()) return 0;  // the engine exited: nothing left to close
    HP hp{};
    hp.handle = handle;
    return Call(hp, CLOSE_DATA_XB);
  }
  ~TableState() { (void)Close(); }

  bool Live() const noexcept { return open && generation == g_generation.load(); }
  uint32_t Handle(const char *operation) const {
    if (!Live()) throw Error(MLX_HANDLE_UNKNOWN, operation, "the table " + path + " is closed");
    return handle;
  }
};

// Frees the memos a stored record no longer names (see Table::set_memo).
inline void ReleaseReplacedMemos(const TableState &table, Record &rec) noexcept {
  for (uint32_t no : rec.replaced_memos()) {
    MDP mdp{};
    mdp.dbfHandle = table.handle;
    mdp.memoNo = no;
    (void)Call(mdp, DELETE_MEMO_XB);
  }
  rec.replaced_memos().clear();
}

}  // namespace detail

// A whole-file or record-region lock on a data file, released when the
// guard goes (or by unlock()).  The first whole-file lock re-reads the header
// (the record count other programs wrote), so the guard writes this
// program's header changes before it locks; releasing an exclusive lock
// writes the header too.  Locks are advisory: they keep out programs that lock too.
class DataLock {
 public:
  DataLock() = default;
  DataLock(std::shared_ptr<detail::TableState> table, uint32_t first, uint32_t count, bool shared)
      : table_(std::move(table)), first_(first), count_(count) {
    if (first == MLX_LOCK_WHOLE_FILE) {
      // The first lock reads the header again: write this program's changes first.
      HP hp{};
      hp.handle = table_->Handle("LockData");
      detail::Send(hp, FLUSH_DATA_HEADER_XB, table_->path);
    }
    LP lp = Pack(shared);
    detail::Send(lp, LOCK_DATA_XB, table_->path);
    held_ = true;
  }
  DataLock(DataLock &&other) noexcept { *this = std::move(other); }
  DataLock &operator=(DataLock &&other) noexcept {
    if (this != &other) {
      Release();
      table_ = std::move(other.table_);
      first_ = other.first_;
      count_ = other.count_;
      held_ = std::exchange(other.held_, false);
    }
    return *this;
  }
  ~DataLock() { Release(); }

  bool held() const noexcept { return held_; }
  // Changes the lock's type in one step (shared <-> exclusive).
  void relock(bool shared) {
    LP lp = Pack(shared);
    detail::Send(lp, RELOCK_DATA_XB, table_->path);
  }
  void unlock() {
    if (!held_) return;
    LP lp = Pack(false);
    held_ = false;
    detail::Send(lp, UNLOCK_DATA_XB, table_->path);
  }

 private:
  LP Pack(bool shared) const {
    LP lp{};
    lp.handle = table_->Handle("LockData");
    lp.dlMode = shared ? MLX_LOCK_SHARED : MLX_LOCK_EXCLUSIVE;
    lp.recStart = first_;
    lp.recCount = count_;
    return lp;
  }
  void Release() noexcept {
    if (!held_ || !table_->Live()) return;
    held_ = false;
    LP lp{};
    lp.handle = table_->handle;
    lp.recStart = first_;
    lp.recCount = count_;
    (void)detail::Call(lp, UNLOCK_DATA_XB);
  }
  std::shared_ptr<detail::TableState> table_;
  uint32_t first_ = 0, count_ = 0;
  bool held_ = false;
};

class Table {
 public:
  // Creates a new data file (an existing name gives Error 80) and opens it.
  // The fields' names are upper-cased; a memo field gives the table a memo file.
  static Table create(const std::string &path, const std::vector<Field> &fields,
                      uint32_t open_mode = mode::read_write) {
    if (fields.empty() || fields.size() > MLX_MAX_FIELDS)
      throw FieldError(MLX_FIELD_OUT_OF_RANGE, "(fields)", std::to_string(fields.size()),
                       "a table has 1 to 1024 fields");
    std::vector<FD> fds(fields.size());
    bool memo = false;
    for (size_t i = 0; i < fields.size(); ++i) {
      const Field &f = fields[i];
      if (f.name.empty() || f.name.size() > MLX_MAX_FIELD_NAME)
        throw FieldError(MLX_FIELD_NAME_UNTERMINATED, f.name, f.name, "a field name has 1 to 10 characters");
      for (size_t j = 0; j < i; ++j)
        if (detail::Upper(fields[j].name) == detail::Upper(f.name))
          throw FieldError(MLX_OS_INVALID_PARAMETER, f.name, f.name, "two fields of that name");
      bool ok_length = f.length >= 1 && f.length <= 255;
      if (f.type == 'D') ok_length = f.length == 8;
      if (f.type == 'L') ok_length = f.length == 1;
      if (f.type == 'M') ok_length = f.length == 10;
      if (f.type == 'N' || f.type == 'F')
        ok_length = ok_length && f.length <= 20 && f.decimals + (f.decimals ? 2 : 0) <= f.length;
      if (!ok_length)
        throw FieldError(MLX_OS_INVALID_PARAMETER, f.name, detail::Describe(f), "not a valid field length");
      std::memcpy(fds[i].fieldName, f.name.data(), f.name.size());
      fds[i].fieldType = f.type;
      fds[i].fieldLen = static_cast<uint8_t>(f.length);
      fds[i].fieldDC = static_cast<uint8_t>(f.decimals);
      memo = memo || f.type == 'M';
    }
    CDP cdp{};
    cdp.filename = path.c_str();
    cdp.noFields = static_cast<uint32_t>(fds.size());
    cdp.fieldListPtr = fds.data();
    cdp.fileID = memo ? MLX_DBF_IV_MEMO : MLX_DBF_III;
    detail::Send(cdp, CREATE_DATA_XB, path);
    return open(path, open_mode);
  }

  // Opens a data file (and its memo file, when it has one).
  static Table open(const std::string &path, uint32_t open_mode = mode::read_write) {
    auto state = std::make_shared<detail::TableState>();
    state->path = path;
    OP op{};
    op.filename = state->path.c_str();
    op.asMode = open_mode;
    int32_t rc = detail::Call(op, OPEN_DATA_XB);
    if (rc != 0 && rc != MLX_MEMO_NOT_OPENED) throw Error(rc, "OpenData", path);
    state->handle = op.handle;
    state->generation = detail::g_generation.load();
    state->open = true;
    if (rc == MLX_MEMO_NOT_OPENED) {
      (void)state->Close();
      throw Error(rc, "OpenData", path);
    }
    SDP sdp{};
    sdp.handle = state->handle;
    detail::Send(sdp, STAT_DATA_XB, path);
    state->schema->record_length = sdp.recordLength;
    state->has_memo = sdp.memoHandle != 0;
    for (uint32_t i = 1; i <= sdp.fields; ++i) {
      DP dp{};
      dp.handle = state->handle;
      dp.fieldNumber = i;
      detail::Send(dp, GET_DESCRIPTOR_XB, path);
      Field f;
      f.name.assign(dp.FD.fieldName, strnlen(dp.FD.fieldName, sizeof dp.FD.fieldName));
      f.type = dp.FD.fieldType;
      f.length = dp.FD.fieldLen != 0 ? dp.FD.fieldLen : dp.FD.altFieldLength;
      f.decimals = dp.FD.fieldDC;
      f.offset = dp.fieldOffset;
      if (f.offset + f.length > sdp.recordLength)
        throw Error(MLX_FIELD_OUT_OF_RANGE, "GetDescriptor", path + ": field beyond the record");
      state->schema->fields.push_back(std::move(f));
    }
    return Table(std::move(state));
  }

  Table(Table &&) noexcept = default;
  Table &operator=(Table &&) noexcept = default;
  ~Table() = default;  // the shared state closes the file when its last user goes

  // Closes the file now: writes the header, closes the memo file.  Indexes
  // linked to the table can no longer read its records.
  void close() {
    if (!state_) return;
    int32_t rc = state_->Close();
    if (rc != 0) throw Error(rc, "CloseData", state_->path);
  }
  bool is_open() const { return state_ && state_->Live(); }

  uint32_t handle() const { return state_->Handle("Table"); }
  const std::string &path() const { return state_->path; }
  const std::vector<Field> &fields() const { return state_->schema->fields; }
  const Schema &schema() const { return *state_->schema; }
  uint32_t record_length() const { return state_->schema->record_length; }
  bool has_memo_file() const { return state_->has_memo; }

  // Records in the file, deleted ones included (the header image's count).
  uint32_t record_count() const {
    SDP sdp{};
    sdp.handle = handle();
    detail::Send(sdp, STAT_DATA_XB, path());
    return sdp.records;
  }

  // A blank, live record of this table.
  Record new_record() const { return Record(state_->schema); }

  // ---- records by number (from 1)
  Record read(int32_t number) const {
    Record rec = new_record();
    read(number, rec);
    return rec;
  }
  void read(int32_t number, Record &into) const { try_read(number, into).value(); }
  Result<void> try_read(int32_t number, Record &into) const noexcept {
    AP ap{};
    if (!state_ || !state_->Live()) return Failure{MLX_HANDLE_UNKNOWN, "GetRecord"};
    ap.handle = state_->handle;
    ap.recNo = number;
    ap.recData = into.data();
    int32_t rc = detail::Call(ap, GET_RECORD_XB);
    if (rc != 0) return detail::FailureOf(rc, GET_RECORD_XB);
    into.set_number(number);
    return {};
  }
  // Adds the record at the end; sets rec.number().  No index changes.
  int32_t append(Record &rec) {
    AP ap{};
    ap.handle = handle();
    ap.recData = rec.data();
    detail::Send(ap, ADD_RECORD_XB, path());
    rec.set_number(ap.recNo);
    detail::ReleaseReplacedMemos(*state_, rec);
    return ap.recNo;
  }
  // Writes the record over record rec.number().  No index changes.
  void update(Record &rec) {
    AP ap{};
    ap.handle = handle();
    ap.recNo = rec.number();
    ap.recData = rec.data();
    detail::Send(ap, UPDATE_RECORD_XB, path() + " record " + std::to_string(rec.number()));
    detail::ReleaseReplacedMemos(*state_, rec);
  }
  // Marks a record deleted (it stays until pack()); undelete() brings it back.
  void remove(int32_t number) { Tag(number, DELETE_RECORD_XB); }
  void undelete(int32_t number) { Tag(number, UNDELETE_RECORD_XB); }

  // Removes the deleted records for good; the rest are renumbered from 1, so
  // every index of the table needs a reindex afterwards (marlix::reindex).
  void pack(const ProgressFn &progress = {}) {
    HP hp{};
    hp.handle = handle();
    detail::ProgressScope scope(progress);
    int32_t rc = detail::Call(hp, PACK_RECORDS_XB);
    if (rc != 0 && rc != MLX_BAD_RECORD_NUMBER) throw Error(rc, "PackRecords", path());  // 8609: no records
  }
  // Writes the header (record count, date) and the memo header if changed.
  void flush() {
    HP hp{};
    hp.handle = handle();
    detail::Send(hp, FLUSH_DATA_HEADER_XB, path());
  }
  // Reads the header again (the record count another program wrote).
  void refresh() {
    HP hp{};
    hp.handle = handle();
    detail::Send(hp, READ_DATA_HEADER_XB, path());
  }

  // ---- memos
  // The memo text of a record's M field ("" when it has none).
  std::string memo(const Record &rec, FieldId id) const {
    uint32_t no = rec.memo_number(id);
    if (no == 0) return {};
    MDP mdp{};
    mdp.dbfHandle = handle();
    mdp.memoNo = no;
    detail::Send(mdp, GET_MEMO_SIZE_XB, path() + " memo " + std::to_string(no));
    std::string text(mdp.memoBytes, '\0');
    if (text.empty()) return text;
    mdp.memoData = text.data();
    mdp.memoOffset = 0;
    detail::Send(mdp, GET_MEMO_XB, path() + " memo " + std::to_string(no));
    text.resize(mdp.memoBytes);
    return text;
  }
  // Writes the text as a new memo of the memo file and puts its number into
  // the record's M field; "" leaves the field blank.  Store the record
  // afterwards (append, update or a transaction): only then is the memo it
  // named before freed, so a change that is refused keeps the old text.
  void set_memo(Record &rec, FieldId id, std::string_view text) {
    const Field &f = rec.field(id);
    if (f.type != 'M') detail::Refuse(f, std::string(text.substr(0, 20)), "not a memo field");
    uint32_t old = rec.memo_number(id);
    uint32_t no = 0;
    if (!text.empty()) {
      MDP mdp{};
      mdp.dbfHandle = handle();
      mdp.memoData = const_cast<char *>(text.data());
      mdp.memoBytes = static_cast<uint32_t>(text.size());
      detail::Send(mdp, ADD_MEMO_XB, path());
      no = mdp.memoNo;
    }
    if (old != 0) rec.replaced_memos().push_back(old);
    rec.set_memo_number(id, no);
  }

  // ---- locks (guards unlock on destruction)
  DataLock lock_shared();
  DataLock lock_exclusive();
  // Locks records first .. first + count - 1 only.
  DataLock lock_records(uint32_t first, uint32_t count, bool shared = false);

  // ---- iteration in record-number order
  class RecordIterator {
   public:
    using value_type = Record;
    using difference_type = std::ptrdiff_t;
    RecordIterator() = default;
    RecordIterator(const Table *table, bool include_deleted) : table_(table), deleted_(include_deleted) {
      rec_ = table->new_record();
      count_ = table->record_count();
      Advance();
    }
    const Record &operator*() const { return rec_; }
    const Record *operator->() const { return &rec_; }
    RecordIterator &operator++() {
      Advance();
      return *this;
    }
    void operator++(int) { Advance(); }
    bool operator==(std::default_sentinel_t) const { return table_ == nullptr; }

   private:
    void Advance() {
      while (table_ != nullptr) {
        if (++next_ > count_) {
          table_ = nullptr;
          return;
        }
        table_->read(static_cast<int32_t>(next_), rec_);
        if (deleted_ || !rec_.deleted()) return;
      }
    }
    const Table *table_ = nullptr;
    bool deleted_ = false;
    uint32_t count_ = 0, next_ = 0;
    Record rec_;
  };
  struct RecordRange {
    const Table *table;
    bool include_deleted;
    RecordIterator begin() const { return RecordIterator(table, include_deleted); }
    std::default_sentinel_t end() const { return {}; }
  };
  // The records in number order; deleted ones only when asked.
  RecordRange records(bool include_deleted = false) const { return {this, include_deleted}; }

  // The shared state, for Index.
  const std::shared_ptr<detail::TableState> &state() const { return state_; }

 private:
  explicit Table(std::shared_ptr<detail::TableState> state) : state_(std::move(state)) {}
  void Tag(int32_t number, uint32_t func) {
    AP ap{};
    ap.handle = handle();
    ap.recNo = number;
    detail::Send(ap, func, path() + " record " + std::to_string(number));
  }
  std::shared_ptr<detail::TableState> state_;
};

inline DataLock Table::lock_shared() { return DataLock(state_, MLX_LOCK_WHOLE_FILE, 0, true); }
inline DataLock Table::lock_exclusive() { return DataLock(state_, MLX_LOCK_WHOLE_FILE, 0, false); }
inline DataLock Table::lock_records(uint32_t first, uint32_t count, bool shared) {
  if (first == 0) throw Error(MLX_BAD_RECORD_NUMBER, "LockData", "records are numbered from 1");
  return DataLock(state_, first, count, shared);
}

}  // namespace marlix
