// marlix/transaction.hpp - all-or-nothing Insert and Update lists.
//
//   marlix::InsertTransaction insert;
//   insert.add(by_name, rec).add(by_balance, rec);   // one record, its key in two indexes
//   for (...) { rec.set(...); insert.commit(); }      // reusable: each commit adds one record
//
//   marlix::UpdateTransaction update;
//   update.add(by_name, rec).add(by_balance, rec);
//   rec.set("BALANCE", 12.5);
//   update.commit();                                  // record and both keys change together
//
// The builders fill the packs' record-number forms themselves at every
// commit: the first pack of a record adds it (form 0), the other packs of
// the same Record use it (the same-record form), a record added with
// add_existing() only gets its key (form -n).  Packs of one Record are
// kept together in the list, as the engine requires.  Records are held by
// reference and must outlive the builder; the indexes stay open while it
// holds them.  A failure throws
// TransactionError after the engine has undone every change of the call.
#pragma once

#include <algorithm>
#include <vector>

#include "marlix/index.hpp"

namespace marlix {

namespace detail {

class ListBuilder {
 protected:
  enum class Form { kNew, kExisting };
  struct Entry {
    std::shared_ptr<IndexState> index;  // the open index, alive while the builder holds it
    Record *record;
    Form form;
    char key[MLX_MAX_KEY_LENGTH];
  };

  void Add(Index &index, Record &rec, Form form, const char *operation) {
    if (entries_.size() >= MLX_MAX_LIST_PACKS)
      throw Error(MLX_TOO_MANY_PACKS, operation, "at most 256 packs in one list");
    if (!rec.bound() || &rec.schema() != index.state()->table->schema.get())
      throw Error(MLX_OS_INVALID_PARAMETER, operation, "the record belongs to another table than " + index.path());
    Entry e{index.state(), &rec, form, {}};
    // Keep the packs of one record together: insert after its last pack.
    auto last = std::find_if(entries_.rbegin(), entries_.rend(), [&](const Entry &x) { return x.record == &rec; });
    entries_.insert(last == entries_.rend() ? entries_.end() : last.base(), e);
  }

  // Links the packs; recno(i) gives each pack's recNo for this call.
  template <class RecNo>
  int32_t Run(uint32_t func, RecNo recno) {
    packs_.assign(entries_.size(), AP{});
    for (size_t i = 0; i < entries_.size(); ++i) {
      AP &ap = packs_[i];
      ap.func = func;
      ap.handle = entries_[i].index->Handle(func == INSERT_XB ? "Insert" : "Update");
      ap.recNo = recno(i);
      ap.recData = entries_[i].record->data();
      ap.keyData = entries_[i].key;
      ap.nextFlag = i + 1 < entries_.size() ? &packs_[i + 1] : nullptr;
    }
    if (packs_.empty()) return 0;
    return MARLIX(&packs_[0]);
  }

  [[noreturn]] void Raise(int32_t position, const char *function) const {
    size_t at = static_cast<size_t>(position < 0 ? -position : position) - 1;
    int32_t code = at < packs_.size() ? packs_[at].stat : position;
    if (code == 0 && !packs_.empty()) code = packs_[0].stat;  // undo failure reported in the first pack
    throw TransactionError(code, function, position);
  }

  // After a stored list: frees the memos its records replaced.
  void ReleaseMemos() {
    for (Entry &e : entries_) ReleaseReplacedMemos(*e.index->table, *e.record);
  }

  std::vector<Entry> entries_;
  std::vector<AP> packs_;
};

}  // namespace detail

class InsertTransaction : private detail::ListBuilder {
 public:
  // rec's key goes into index; the first pack of rec adds rec to the
  // index's table, later packs of the same Record reuse that record.
  InsertTransaction &add(Index &index, Record &rec) {
    Add(index, rec, Form::kNew, "Insert");
    return *this;
  }
  // rec is already stored (rec.number() > 0): only its key is added.
  InsertTransaction &add_existing(Index &index, Record &rec) {
    Add(index, rec, Form::kExisting, "Insert");
    return *this;
  }
  size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

  // Runs the list: every record added and every key stored, or nothing.
  // Sets each new Record's number(); returns the first record's number.
  int32_t commit() {
    Result<int32_t> r = Commit();
    if (!r.ok()) Raise(position_, "Insert");
    return *r;
  }
  // The same without throwing for an engine refusal (8502 duplicate key ...).
  Result<int32_t> try_commit() { return Commit(); }
  // The signed pack position of the last failed commit (see TransactionError).
  int32_t failed_position() const { return position_; }

 private:
  Result<int32_t> Commit() {
    for (const Entry &e : entries_)
      if (e.form == Form::kExisting && e.record->number() <= 0)
        throw Error(MLX_BAD_RECORD_NUMBER, "Insert", "add_existing() needs a stored record");
    int32_t rc = Run(INSERT_XB, [this](size_t i) -> int32_t {
      const Entry &e = entries_[i];
      if (e.form == Form::kExisting) return MLX_INSERT_EXISTING_RECORD(e.record->number());
      bool same = i > 0 && entries_[i - 1].record == e.record;
      return same ? MLX_INSERT_SAME_RECORD : MLX_INSERT_NEW_RECORD;
    });
    position_ = rc;
    if (rc != 0) {
      size_t at = static_cast<size_t>(rc < 0 ? -rc : rc) - 1;
      int32_t code = at < packs_.size() ? packs_[at].stat : rc;
      if (code == 0 && !packs_.empty()) code = packs_[0].stat;
      return Failure{code, "Insert"};
    }
    ReleaseMemos();
    int32_t first = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].form != Form::kNew || packs_[i].recNo <= 0) continue;
      entries_[i].record->set_number(packs_[i].recNo);
      if (first == 0) first = packs_[i].recNo;
    }
    return first;
  }
  int32_t position_ = 0;
};

class UpdateTransaction : private detail::ListBuilder {
 public:
  // rec (stored, rec.number() > 0) is written over its record and its key
  // in index moved when it changed.
  UpdateTransaction &add(Index &index, Record &rec) {
    Add(index, rec, Form::kNew, "Update");
    return *this;
  }
  size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

  // Runs the list with each Record's current number(): all records and keys
  // change, or nothing does.
  void commit() {
    Result<void> r = try_commit();
    if (!r.ok()) Raise(position_, "Update");
  }
  Result<void> try_commit() {
    for (const Entry &e : entries_)
      if (e.record->number() <= 0) throw Error(MLX_BAD_RECORD_NUMBER, "Update", "the record is not stored yet");
    int32_t rc = Run(UPDATE_XB, [this](size_t i) { return entries_[i].record->number(); });
    position_ = rc;
    if (rc == 0) {
      ReleaseMemos();
      return {};
    }
    size_t at = static_cast<size_t>(rc < 0 ? -rc : rc) - 1;
    int32_t code = at < packs_.size() ? packs_[at].stat : rc;
    if (code == 0 && !packs_.empty()) code = packs_[0].stat;
    return Failure{code, "Update"};
  }
  int32_t failed_position() const { return position_; }

 private:
  int32_t position_ = 0;
};

}  // namespace marlix
