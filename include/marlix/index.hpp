// marlix/index.hpp - an index file linked to a table: typed look-ups and
// ranges in key order.
//
//   auto by_name = marlix::Index::create(table, "cust_name.ix3", "UPPER(NAME)", {.duplicates = true});
//   auto by_balance = marlix::Index::create(table, "BALANCE", marlix::order::numeric);
//   if (auto rec = by_name.find("ADA")) ...                // std::optional<Record>
//   for (const marlix::Record &r : by_balance.range(-20.0, 100.0)) ...   // by value, inclusive
//   for (const marlix::Record &r : by_balance.range(-20.0, 100.0).backward()) ...
//
// Keys are built by the engine from a scratch record into which find(),
// key() and range() put their typed values, one per field of the key
// expression in the order the expression names them; fields not given stay
// blank, so keys are always blank-padded to their field lengths (a shorter
// text finds the same record the engine would).  In an index with
// duplicates, find() gives the first record of the value and range() covers
// every record of its bounds.  Each index has one position: a range walk
// and a find() on the same Index move the same position, so do not mix them
// inside one loop.  Deleted records are passed over unless asked for.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "marlix/table.hpp"

namespace marlix {

// How CreateIndex builds the index (an aggregate: write
// {.order = marlix::order::numeric, .duplicates = true} or
// {marlix::order::bytes, true}).
struct IndexOptions {
  Order order = order::bytes;
  bool duplicates = false;             // equal keys allowed (each gets a 2-byte enumerator)
  uint32_t node_size = MLX_NODE_2048;  // 512, 1024 or 2048
  bool ansi = false;                   // keys in the ANSI set, for order::national
};

// A key as the index stores it (key_length bytes, enumerator included) and
// the record number it belongs to.
struct Key {
  std::string bytes;
  int32_t record = 0;
  friend bool operator==(const Key &, const Key &) = default;
};

namespace detail {

struct IndexState {
  uint32_t handle = 0;
  uint64_t generation = 0;
  bool open = false;
  std::string path;
  std::string expression;
  std::shared_ptr<TableState> table;  // the linked data file
  uint32_t key_length = 0;
  uint32_t sort_function = 0;
  bool duplicates = false;
  std::vector<size_t> key_fields;  // the expression's fields, in the order it names them
  MarlixCompareFn compare = nullptr;

  bool Live() const noexcept { return open && generation == g_generation.load(); }
  uint32_t Handle(const char *operation) const {
    if (!Live()) throw Error(MLX_HANDLE_UNKNOWN, operation, "the index " + path + " is closed");
    return handle;
  }
  int32_t Close() noexcept {
    if (!open) return 0;
    open = false;
    if (generation != g_generation.load()) return 0;
    HP hp{};
    hp.handle = handle;
    return Call(hp, CLOSE_INDEX_XB);
  }
  ~IndexState() { (void)Close(); }

  // < 0, 0, > 0 by the index's own order (its compare routine).
  int Compare(const std::string &a, const std::string &b) const {
    if (compare == nullptr) throw Error(MLX_BAD_SORT_TYPE, "Compare", path);
    intptr_t c = compare(a.data(), b.data(), key_length, handle);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
};

// The field names a key expression uses, in order, without repeats; words
// SUBSTR and UPPER and numbers are passed over.
inline std::vector<std::string> ExpressionFields(std::string_view text) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter) {
      if (c >= '0' && c <= '9')
        while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x30) ++i;
      else
        ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x30) ++i;
    std::string name = Upper(text.substr(start, i - start));
    if (name == "SUBSTR" || name == "UPPER") continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

inline std::string DerivedIndexPath(const std::string &table_path, std::string_view expression) {
  size_t slash = table_path.find_last_of('/');
  size_t dot = table_path.find_last_of('.');
  bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  std::string stem = has_ext ? table_path.substr(0, dot) : table_path;
  bool upper_ext = has_ext && table_path.size() > dot + 1 && table_path[dot + 1] >= 'A' && table_path[dot + 1] <= 'Z';
  std::string part;
  for (char c : expression) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum)
      part += upper_ext ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                        : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (!part.empty() && part.back() != '_')
      part += '_';
  }
  while (!part.empty() && part.back() == '_') part.pop_back();
  return stem + "_" + part + (upper_ext ? ".IX3" : ".ix3");
}

}  // namespace detail

// A lock on a whole index file, released when the guard goes.  The first
// lock re-reads the index header; releasing an exclusive lock writes it.
class IndexLock {
 public:
  IndexLock() = default;
  IndexLock(std::shared_ptr<detail::IndexState> index, bool shared) : index_(std::move(index)) {
    HP hp{};
    hp.handle = index_->Handle("LockIndex");
    detail::Send(hp, FLUSH_INDEX_HEADER_XB, index_->path);  // the first lock reads the header again
    LP lp = Pack(shared);
    detail::Send(lp, LOCK_INDEX_XB, index_->path);
    held_ = true;
  }
  IndexLock(IndexLock &&other) noexcept { *this = std::move(other); }
  IndexLock &operator=(IndexLock &&other) noexcept {
    if (this != &other) {
      Release();
      index_ = std::move(other.index_);
      held_ = std::exchange(other.held_, false);
    }
    return *this;
  }
  ~IndexLock() { Release(); }
  bool held() const noexcept { return held_; }
  void relock(bool shared) {
    LP lp = Pack(shared);
    detail::Send(lp, RELOCK_INDEX_XB, index_->path);
  }
  void unlock() {
    if (!held_) return;
    LP lp = Pack(false);
    held_ = false;
    detail::Send(lp, UNLOCK_INDEX_XB, index_->path);
  }

 private:
  LP Pack(bool shared) const {
    LP lp{};
    lp.handle = index_->Handle("LockIndex");
    lp.xlMode = shared ? MLX_LOCK_SHARED : MLX_LOCK_EXCLUSIVE;
    return lp;
  }
  void Release() noexcept {
    if (!held_ || !index_->Live()) return;
    held_ = false;
    LP lp{};
    lp.handle = index_->handle;
    (void)detail::Call(lp, UNLOCK_INDEX_XB);
  }
  std::shared_ptr<detail::IndexState> index_;
  bool held_ = false;
};

class Index;

// Records of an index between two keys (both included), in key order or,
// after backward(), in reverse.  Iterating moves the index's position.
class KeyRange {
 public:
  class Iterator {
   public:
    using value_type = Record;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    explicit Iterator(const KeyRange *range);
    const Record &operator*() const { return rec_; }
    const Record *operator->() const { return &rec_; }
    // The key the position is on (as the key function left it).
    std::string_view key() const { return std::string_view(key_, state_->key_length); }
    Iterator &operator++() {
      Step(forward_ ? GET_NEXT_XB : GET_PREV_XB);
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    void Step(uint32_t func);
    std::shared_ptr<detail::IndexState> state_;
    const KeyRange *range_ = nullptr;
    bool forward_ = true;
    bool done_ = true;
    AP ap_{};
    char key_[MLX_MAX_KEY_LENGTH] = {};
    Record rec_;
  };

  KeyRange(std::shared_ptr<detail::IndexState> state, std::optional<std::string> from, std::optional<std::string> to)
      : state_(std::move(state)), from_(std::move(from)), to_(std::move(to)) {}
  // The same range, walked from its upper end down.
  KeyRange backward() const {
    KeyRange r = *this;
    r.forward_ = !forward_;
    return r;
  }
  // Deleted records too.
  KeyRange with_deleted() const {
    KeyRange r = *this;
    r.include_deleted_ = true;
    return r;
  }
  Iterator begin() const { return Iterator(this); }
  std::default_sentinel_t end() const { return {}; }

 private:
  friend class Iterator;
  std::shared_ptr<detail::IndexState> state_;
  std::optional<std::string> from_, to_;  // key bytes; enumerator 0000 / FFFF with duplicates
  bool forward_ = true;
  bool include_deleted_ = false;
};

class Index {
 public:
  // Creates the index file for `table` ordered by `expression` (an existing
  // name gives Error 80), opens it and fills it from the table's records.
  static Index create(const Table &table, const std::string &path, const std::string &expression,
                      const IndexOptions &options = {}, uint32_t open_mode = mode::read_write) {
    CIP cip{};
    cip.filename = path.c_str();
    cip.keyExp = expression.c_str();
    cip.xbLink = static_cast<int32_t>(table.handle());
    uint32_t type = options.duplicates ? options.order.duplicates_type : options.order.unique_type;
    cip.sortFunction = type | (options.duplicates ? uint32_t{MLX_SORT_DUPLICATES} : 0u) |
                       (options.ansi ? uint32_t{MLX_SORT_ANSI} : 0u);
    cip.nodeSize = options.node_size;
    if (expression.size() > MLX_MAX_KEY_EXPRESSION)
      throw Error(MLX_EXPR_NOT_TERMINATED, "CreateIndex", "the key expression is longer than 159 characters");
    detail::Send(cip, CREATE_INDEX_XB, path + " (" + expression + ")");
    Index index = open(table, path, open_mode);
    if (table.record_count() != 0) index.reindex();
    return index;
  }
  static Index create(const Table &table, const std::string &path, const std::string &expression, Order order,
                      uint32_t open_mode = mode::read_write) {
    return create(table, path, expression, IndexOptions{order}, open_mode);
  }
  // The same, the file named after the table and the expression:
  // customers.dbf and "BALANCE" give customers_balance.ix3 beside it.
  static Index create(const Table &table, const std::string &expression, const Order &order) {
    return create(table, detail::DerivedIndexPath(table.path(), expression), expression, IndexOptions{order});
  }

  // Opens an index of `table`.
  static Index open(const Table &table, const std::string &path, uint32_t open_mode = mode::read_write) {
    auto state = std::make_shared<detail::IndexState>();
    state->path = path;
    state->table = table.state();
    OP op{};
    op.filename = state->path.c_str();
    op.asMode = open_mode;
    op.xbLink = static_cast<int32_t>(table.handle());
    detail::Send(op, OPEN_INDEX_XB, path);
    state->handle = op.handle;
    state->generation = detail::g_generation.load();
    state->open = true;
    SIP sip{};
    sip.handle = state->handle;
    detail::Send(sip, STAT_INDEX_XB, path);
    state->key_length = sip.keyLength;
    state->sort_function = sip.sortFunction;
    state->duplicates = (sip.sortFunction & MLX_SORT_DUPLICATES) != 0;
    state->expression = sip.keyExp != nullptr ? sip.keyExp : "";
    for (const std::string &name : detail::ExpressionFields(state->expression)) {
      int pos = table.schema().find(name);
      if (pos >= 0) state->key_fields.push_back(static_cast<size_t>(pos));
    }
    uint32_t type = sip.sortFunction & MLX_SORT_TYPE_MASK;
    if (type >= 1 && type <= 19) state->compare = reinterpret_cast<MarlixCompareFn>(detail::QuerySysVar(type));
    return Index(std::move(state));
  }

  Index(Index &&) noexcept = default;
  Index &operator=(Index &&) noexcept = default;

  void close() {
    if (!state_) return;
    int32_t rc = state_->Close();
    if (rc != 0) throw Error(rc, "CloseIndex", state_->path);
  }
  bool is_open() const { return state_ && state_->Live(); }
  uint32_t handle() const { return state_->Handle("Index"); }
  const std::string &path() const { return state_->path; }
  const std::string &expression() const { return state_->expression; }
  uint32_t key_length() const { return state_->key_length; }
  bool duplicates() const { return state_->duplicates; }
  uint32_t sort_function() const { return state_->sort_function; }

  // Keys in the index (the header image's count).
  uint32_t key_count() const {
    SIP sip{};
    sip.handle = handle();
    detail::Send(sip, STAT_INDEX_XB, path());
    return sip.keys;
  }

  // The key the given typed values make, one per field of the expression
  // (fields not given are blank).  With duplicates it ends in enumerator 0.
  template <class... V>
  Key key(const V &...values) const {
    const detail::TableState &table = *state_->table;
    if (sizeof...(V) > state_->key_fields.size())
      throw FieldError(
          MLX_FIELD_OUT_OF_RANGE, "(key)", std::to_string(sizeof...(V)) + " values",
          "the expression " + expression() + " names " + std::to_string(state_->key_fields.size()) + " fields");
    Record scratch(table.schema);
    size_t i = 0;
    (scratch.set(FieldId(state_->key_fields[i++]), values), ...);
    return BuildKey(scratch);
  }
  Key key(const Key &k) const { return k; }

  // The key the index stores for a record (its enumerator included).
  Key key_of(const Record &rec) const {
    Key k;
    k.bytes.assign(state_->key_length, '\0');
    AP ap{};
    ap.handle = handle();
    ap.recNo = rec.number();
    ap.recData = const_cast<char *>(rec.data());
    ap.keyData = k.bytes.data();
    detail::Send(ap, GET_KEY_FOR_RECORD_XB, path());
    k.record = rec.number();
    return k;
  }

  // The first live record whose key equals the key of the values, or nothing.
  template <class... V>
  std::optional<Record> find(const V &...values) const {
    Record rec(state_->table->schema);
    Result<void> r = try_find(rec, values...);
    if (r.ok()) return rec;
    if (r.code() == MLX_KEY_NOT_FOUND) return std::nullopt;
    r.error().Raise();
  }
  // The same without exceptions for the search itself: 8501 when not found.
  // (Values that do not fit their field still throw FieldError.)
  template <class... V>
  Result<void> try_find(Record &into, const V &...values) const {
    if (!state_->Live()) return Failure{MLX_HANDLE_UNKNOWN, "GetEqual"};
    Key k = key(values...);
    return Seek(k.bytes, into);
  }

  // Every record in key order; a range of keys, both ends included; all the
  // keys beginning with a text (byte and national orders).
  KeyRange all() const { return KeyRange(state_, std::nullopt, std::nullopt); }
  template <class A, class B>
  KeyRange range(const A &from, const B &to) const {
    std::string lo = key(from).bytes, hi = key(to).bytes;
    if (state_->duplicates) SetEnumerator(hi, 0xFFFF);
    return KeyRange(state_, std::move(lo), std::move(hi));
  }
  KeyRange from(const auto &start) const { return KeyRange(state_, key(start).bytes, std::nullopt); }
  KeyRange prefix(std::string_view text) const {
    uint32_t value_length = state_->key_length - (state_->duplicates ? MLX_ENUMERATOR_BYTES : 0);
    if (text.size() > value_length)
      throw FieldError(MLX_OS_INVALID_PARAMETER, "(key)", std::string(text), "longer than the key");
    std::string lo(state_->key_length, '\0'), hi(state_->key_length, '\xFF');
    std::memcpy(lo.data(), text.data(), text.size());
    std::memcpy(hi.data(), text.data(), text.size());
    return KeyRange(state_, std::move(lo), std::move(hi));
  }

  // First and last records in key order.
  std::optional<Record> first() const { return Edge(GET_FIRST_XB); }
  std::optional<Record> last() const { return Edge(GET_LAST_XB); }

  // The key the index is positioned on and its record number.
  Key current_key() const {
    Key k;
    k.bytes.assign(state_->key_length, '\0');
    AP ap{};
    ap.handle = handle();
    ap.keyData = k.bytes.data();
    detail::Send(ap, GET_CURRENT_KEY_XB, path());
    k.record = ap.recNo;
    return k;
  }

  // Rebuilds the index from the table's records.
  void reindex(const ProgressFn &progress = {});

  IndexLock lock_shared() { return IndexLock(state_, true); }
  IndexLock lock_exclusive() { return IndexLock(state_, false); }

  const std::shared_ptr<detail::IndexState> &state() const { return state_; }

 private:
  explicit Index(std::shared_ptr<detail::IndexState> state) : state_(std::move(state)) {}

  static void SetEnumerator(std::string &key, uint16_t value) {
    key[key.size() - 2] = static_cast<char>(value >> 8);
    key[key.size() - 1] = static_cast<char>(value & 0xFF);
  }

  Key BuildKey(Record &scratch) const {
    Key k;
    k.bytes.assign(state_->key_length, '\0');
    AP ap{};
    ap.handle = handle();
    ap.recData = scratch.data();
    ap.keyData = k.bytes.data();
    int32_t rc = detail::Call(ap, BUILD_KEY_XB);
    if (rc != 0 && rc != MLX_SKIP_TAG) throw Error(rc, "BuildKey", path());
    return k;
  }

  // Positions on the first key equal to `key` whose record is live and reads it.
  Result<void> Seek(const std::string &key, Record &into) const {
    if (!state_->Live()) return Failure{MLX_HANDLE_UNKNOWN, "GetEqual"};
    if (!state_->table->Live()) return Failure{MLX_HANDLE_UNKNOWN, "GetRecord"};
    char buffer[MLX_MAX_KEY_LENGTH];
    std::memcpy(buffer, key.data(), key.size());
    AP ap{};
    ap.handle = state_->handle;
    ap.keyData = buffer;
    ap.recData = into.data();
    uint32_t func = state_->duplicates ? GET_EQUAL_OR_GREATER_XB : GET_EQUAL_XB;
    std::string hi = key;
    if (state_->duplicates) SetEnumerator(hi, 0xFFFF);
    for (;;) {
      int32_t rc = detail::Call(ap, func);
      if (rc == MLX_END_OF_INDEX || rc == MLX_INDEX_EMPTY) rc = MLX_KEY_NOT_FOUND;
      if (rc != 0) return detail::FailureOf(rc, func);
      if (state_->duplicates && state_->Compare(std::string(buffer, key.size()), hi) > 0)
        return Failure{MLX_KEY_NOT_FOUND, "GetEqual"};
      into.set_number(ap.recNo);
      if (!into.deleted()) return {};
      if (!state_->duplicates) return Failure{MLX_KEY_NOT_FOUND, "GetEqual"};
      func = GET_NEXT_XB;  // a deleted record: the next one of the same value
    }
  }

  std::optional<Record> Edge(uint32_t func) const {
    Record rec(state_->table->schema);
    char buffer[MLX_MAX_KEY_LENGTH];
    AP ap{};
    ap.handle = handle();
    ap.keyData = buffer;
    ap.recData = rec.data();
    int32_t rc = detail::Call(ap, func);
    if (rc == MLX_INDEX_EMPTY) return std::nullopt;
    if (rc != 0) throw Error(rc, detail::FunctionName(func), path());
    rec.set_number(ap.recNo);
    return rec;
  }

  std::shared_ptr<detail::IndexState> state_;
};

// Rebuilds several indexes in one call (after Table::pack, for instance).
inline void reindex(std::initializer_list<Index *> indexes, const ProgressFn &progress = {}) {
  std::vector<AP> packs(indexes.size());
  size_t i = 0;
  for (Index *index : indexes) {
    packs[i].func = REINDEX_XB;
    packs[i].handle = index->handle();
    packs[i].nextFlag = i + 1 < packs.size() ? &packs[i + 1] : nullptr;
    ++i;
  }
  if (packs.empty()) return;
  detail::ProgressScope scope(progress);
  int32_t rc = MARLIX(&packs[0]);
  if (rc != 0) {
    size_t at = static_cast<size_t>(rc > 0 ? rc : -rc) - 1;
    int32_t code = at < packs.size() ? packs[at].stat : rc;
    throw Error(code, "Reindex", at < packs.size() ? (*(indexes.begin() + at))->path() : std::string());
  }
}

inline void Index::reindex(const ProgressFn &progress) { marlix::reindex({this}, progress); }

inline KeyRange::Iterator::Iterator(const KeyRange *range)
    : state_(range->state_), range_(range), forward_(range->forward_), done_(false) {
  rec_ = Record(state_->table->schema);
  ap_.handle = state_->Handle("Index");
  ap_.keyData = key_;
  ap_.recData = rec_.data();
  if ((range->from_ || range->to_) && state_->compare == nullptr)
    throw Error(MLX_BAD_SORT_TYPE, "KeyRange", state_->path + ": no compare routine for its sort type");
  const std::optional<std::string> &start = forward_ ? range->from_ : range->to_;
  uint32_t func;
  if (start) {
    std::memcpy(key_, start->data(), start->size());
    func = forward_ ? GET_EQUAL_OR_GREATER_XB : GET_EQUAL_OR_LESSER_XB;
  } else {
    func = forward_ ? GET_FIRST_XB : GET_LAST_XB;
  }
  Step(func);
}

inline void KeyRange::Iterator::Step(uint32_t func) {
  for (;;) {
    ap_.keyData = key_;  // set at every step: a copied iterator reads into its own buffers
    ap_.recData = rec_.data();
    int32_t rc = detail::Call(ap_, func);
    if (rc == MLX_END_OF_INDEX || rc == MLX_BEGINNING_OF_INDEX || rc == MLX_INDEX_EMPTY) {
      done_ = true;
      return;
    }
    if (rc != 0) throw Error(rc, detail::FunctionName(func), state_->path);
    const std::optional<std::string> &bound = forward_ ? range_->to_ : range_->from_;
    if (bound) {
      intptr_t c = state_->compare(key_, bound->data(), state_->key_length, state_->handle);
      if (forward_ ? c > 0 : c < 0) {
        done_ = true;
        return;
      }
    }
    rec_.set_number(ap_.recNo);
    if (range_->include_deleted_ || !rec_.deleted()) return;
    func = forward_ ? GET_NEXT_XB : GET_PREV_XB;
  }
}

}  // namespace marlix
