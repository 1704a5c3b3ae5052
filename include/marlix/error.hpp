// marlix/error.hpp - how the typed layer reports failures.
//
// Every call into MARLIX that fails becomes a marlix::Error carrying the
// result code, the name of the engine function that gave it ("OpenData",
// "GetEqualOrGreater" ...) and the code's message from marlix_errors.h.
// Bad values and unknown fields become a marlix::FieldError (a kind of Error)
// that names the field and the value.  Loops that expect failures (end of
// index, key not found) use the try_ calls, which return a marlix::Result<T>
// instead of throwing.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "marlix.h"
#include "marlix_errors.h"

namespace marlix {

namespace detail {

// The engine function's name for a function code, for messages; "MARLIX"
// for a code the table does not list.
inline const char *FunctionName(uint32_t func) {
  struct Row {
    uint32_t func;
    const char *name;
  };
  static constexpr Row kRows[] = {
      {INIT_XB, "Init"},
      {EXIT_XB, "Exit"},
      {QUERY_SYSVARS_XB, "QuerySysVars"},
      {SET_SYSVARS_XB, "SetSysVars"},
      {CREATE_DATA_XB, "CreateData"},
      {OPEN_DATA_XB, "OpenData"},
      {CLOSE_DATA_XB, "CloseData"},
      {STAT_DATA_XB, "StatData"},
      {READ_DATA_HEADER_XB, "ReadDataHeader"},
      {FLUSH_DATA_HEADER_XB, "FlushDataHeader"},
      {ZAP_DATA_HEADER_XB, "ZapDataHeader"},
      {CREATE_INDEX_XB, "CreateIndex"},
      {OPEN_INDEX_XB, "OpenIndex"},
      {CLOSE_INDEX_XB, "CloseIndex"},
      {STAT_INDEX_XB, "StatIndex"},
      {FLUSH_INDEX_HEADER_XB, "FlushIndexHeader"},
      {GET_DESCRIPTOR_XB, "GetDescriptor"},
      {GET_RECORD_XB, "GetRecord"},
      {ADD_RECORD_XB, "AddRecord"},
      {UPDATE_RECORD_XB, "UpdateRecord"},
      {DELETE_RECORD_XB, "DeleteRecord"},
      {UNDELETE_RECORD_XB, "UndeleteRecord"},
      {PACK_RECORDS_XB, "PackRecords"},
      {GET_MEMO_SIZE_XB, "GetMemoSize"},
      {GET_MEMO_XB, "GetMemo"},
      {ADD_MEMO_XB, "AddMemo"},
      {UPDATE_MEMO_XB, "UpdateMemo"},
      {DELETE_MEMO_XB, "DeleteMemo"},
      {FIRST_KEY_XB, "FirstKey"},
      {EQUAL_KEY_XB, "EqualKey"},
      {NEXT_KEY_XB, "NextKey"},
      {PREV_KEY_XB, "PrevKey"},
      {LAST_KEY_XB, "LastKey"},
      {BUILD_KEY_XB, "BuildKey"},
      {GET_CURRENT_KEY_XB, "GetCurrentKey"},
      {GET_KEY_FOR_RECORD_XB, "GetKeyForRecord"},
      {GET_FIRST_XB, "GetFirst"},
      {GET_EQUAL_XB, "GetEqual"},
      {GET_NEXT_XB, "GetNext"},
      {GET_PREV_XB, "GetPrev"},
      {GET_LAST_XB, "GetLast"},
      {INSERT_XB, "Insert"},
      {UPDATE_XB, "Update"},
      {REINDEX_XB, "Reindex"},
      {LOCK_INDEX_XB, "LockIndex"},
      {UNLOCK_INDEX_XB, "UnlockIndex"},
      {LOCK_DATA_XB, "LockData"},
      {UNLOCK_DATA_XB, "UnlockData"},
      {RELOCK_INDEX_XB, "RelockIndex"},
      {RELOCK_DATA_XB, "RelockData"},
      {EQUAL_OR_GREATER_KEY_XB, "EqualOrGreaterKey"},
      {EQUAL_OR_LESSER_KEY_XB, "EqualOrLesserKey"},
      {GET_EQUAL_OR_GREATER_XB, "GetEqualOrGreater"},
      {GET_EQUAL_OR_LESSER_XB, "GetEqualOrLesser"},
  };
  for (const Row &row : kRows)
    if (row.func == func) return row.name;
  return "MARLIX";
}

}  // namespace detail

// A failed engine call, or a typed-layer check that stands for one.
// code(): the result code (see marlix_error_list.h); function(): the engine
// function or typed operation; what(): "function: code (text)" plus detail.
class Error : public std::runtime_error {
 public:
  Error(int32_t code, std::string function, const std::string &detail = {})
      : std::runtime_error(Compose(code, function, detail)), code_(code), function_(std::move(function)) {}

  int32_t code() const noexcept { return code_; }
  const std::string &function() const noexcept { return function_; }
  // The code's message from the one list of result codes.
  const char *text() const noexcept { return marlix_error_text(code_); }

 private:
  static std::string Compose(int32_t code, const std::string &function, const std::string &detail) {
    std::string s = function + ": " + std::to_string(code) + " (" + marlix_error_text(code) + ")";
    if (!detail.empty()) s += ": " + detail;
    return s;
  }
  int32_t code_;
  std::string function_;
};

// A value that does not fit its field, a value of the wrong type, or an
// unknown field name or position.  code() is MLX_NO_SUCH_FIELD (8604),
// MLX_FIELD_OUT_OF_RANGE (8605) or MLX_OS_INVALID_PARAMETER (87, a value that
// does not fit).  Nothing has been written when it is thrown.
class FieldError : public Error {
 public:
  FieldError(int32_t code, std::string field, std::string value, const std::string &why)
      : Error(code, "field " + field, "value '" + value + "': " + why),
        field_(std::move(field)),
        value_(std::move(value)) {}
  const std::string &field() const noexcept { return field_; }
  const std::string &value() const noexcept { return value_; }

 private:
  std::string field_;
  std::string value_;
};

// A failed Insert or Update list.  position(): the engine's signed answer
// (-n: the data part of pack n failed, +n: its index part); code(): that
// pack's status.  The engine has undone every change of the call.
class TransactionError : public Error {
 public:
  TransactionError(int32_t code, const char *function, int32_t position)
      : Error(code, function,
              std::string(position < 0 ? "data" : "index") + " part of pack " +
                  std::to_string(position < 0 ? -position : position)),
        position_(position) {}
  int32_t position() const noexcept { return position_; }
  bool data_side() const noexcept { return position_ < 0; }

 private:
  int32_t position_;
};

// What a try_ call reports when it fails.
struct Failure {
  int32_t code = 0;
  const char *function = "";
  [[noreturn]] void Raise() const { throw Error(code, function); }
};

// A value or a failure, for loops that must not throw: ok() / operator bool,
// value() (throws the Error when there is none), error(), code() (0 when ok).
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Failure failure) : v_(failure) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  int32_t code() const noexcept { return ok() ? 0 : std::get<1>(v_).code; }
  const Failure &error() const { return std::get<1>(v_); }

  T &value() & {
    if (!ok()) error().Raise();
    return std::get<0>(v_);
  }
  const T &value() const & {
    if (!ok()) error().Raise();
    return std::get<0>(v_);
  }
  T &&value() && {
    if (!ok()) error().Raise();
    return std::get<0>(std::move(v_));
  }
  T value_or(T fallback) const { return ok() ? std::get<0>(v_) : std::move(fallback); }
  T &operator*() & { return value(); }
  T *operator->() { return &value(); }

 private:
  std::variant<T, Failure> v_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(failure) {}
  bool ok() const noexcept { return failure_.code == 0; }
  explicit operator bool() const noexcept { return ok(); }
  int32_t code() const noexcept { return failure_.code; }
  const Failure &error() const noexcept { return failure_; }
  void value() const {
    if (!ok()) failure_.Raise();
  }

 private:
  Failure failure_;
};

namespace detail {

// Sends a pack: sets func, calls MARLIX, returns the result.
template <class Pack>
int32_t Call(Pack &pack, uint32_t func) noexcept {
  pack.func = func;
  return MARLIX(&pack);
}

// Sends a pack and throws the Error when the result is not 0.
template <class Pack>
void Send(Pack &pack, uint32_t func, const std::string &detail = {}) {
  int32_t rc = Call(pack, func);
  if (rc != 0) throw Error(rc, FunctionName(func), detail);
}

inline Failure FailureOf(int32_t rc, uint32_t func) { return Failure{rc, FunctionName(func)}; }

}  // namespace detail
}  // namespace marlix
