// The engine's functions: one row per assigned function code, in ascending
// order, as X(code, Name, serialised):
//   code        the function's constant in marlix.h;
//   Name        the handler (handlers::Name), the dispatch row's and the
//               REXX function's name (mlx_Name), and the name in messages;
//   serialised  whether the call runs holding the engine mutex: the status
//               and query functions (Memory, StatHandle, GetErrorClass,
//               QuerySysVars, QueryVectors, StatData, StatIndex, CheckRemote)
//               run without it.
// From this list alone come the handler declarations (handlers.h), the
// dispatch rows (dispatch_table.h), the REXX name table and FunctionName().
#pragma once

#include <cstdint>

#include "marlix.h"

#define MARLIX_FUNCTIONS(X)                           \
  X(INIT_XB, Init, true)                              \
  X(EXIT_XB, Exit, true)                              \
  X(MEMORY_XB, Memory, false)                         \
  X(BACKUP_FILE_XB, BackupFile, true)                 \
  X(STAT_HANDLE_XB, StatHandle, false)                \
  X(GET_ERROR_CLASS_XB, GetErrorClass, false)         \
  X(QUERY_SYSVARS_XB, QuerySysVars, false)            \
  X(SET_SYSVARS_XB, SetSysVars, true)                 \
  X(SET_DVMON_XB, SetDVMon, true)                     \
  X(QUERY_VECTORS_XB, QueryVectors, false)            \
  X(SET_VECTORS_XB, SetVectors, true)                 \
  X(CREATE_DATA_XB, CreateData, true)                 \
  X(OPEN_DATA_XB, OpenData, true)                     \
  X(CLOSE_DATA_XB, CloseData, true)                   \
  X(STAT_DATA_XB, StatData, false)                    \
  X(READ_DATA_HEADER_XB, ReadDataHeader, true)        \
  X(FLUSH_DATA_HEADER_XB, FlushDataHeader, true)      \
  X(COPY_DATA_HEADER_XB, CopyDataHeader, true)        \
  X(ZAP_DATA_HEADER_XB, ZapDataHeader, true)          \
  X(CREATE_INDEX_XB, CreateIndex, true)               \
  X(OPEN_INDEX_XB, OpenIndex, true)                   \
  X(CLOSE_INDEX_XB, CloseIndex, true)                 \
  X(STAT_INDEX_XB, StatIndex, false)                  \
  X(READ_INDEX_HEADER_XB, ReadIndexHeader, true)      \
  X(FLUSH_INDEX_HEADER_XB, FlushIndexHeader, true)    \
  X(COPY_INDEX_HEADER_XB, CopyIndexHeader, true)      \
  X(ZAP_INDEX_HEADER_XB, ZapIndexHeader, true)        \
  X(GET_DESCRIPTOR_XB, GetDescriptor, true)           \
  X(GET_RECORD_XB, GetRecord, true)                   \
  X(ADD_RECORD_XB, AddRecord, true)                   \
  X(UPDATE_RECORD_XB, UpdateRecord, true)             \
  X(DELETE_RECORD_XB, DeleteRecord, true)             \
  X(UNDELETE_RECORD_XB, UndeleteRecord, true)         \
  X(DEBUMP_RECORD_XB, DebumpRecord, true)             \
  X(PACK_RECORDS_XB, PackRecords, true)               \
  X(GET_MEMO_SIZE_XB, GetMemoSize, true)              \
  X(GET_MEMO_XB, GetMemo, true)                       \
  X(ADD_MEMO_XB, AddMemo, true)                       \
  X(UPDATE_MEMO_XB, UpdateMemo, true)                 \
  X(DELETE_MEMO_XB, DeleteMemo, true)                 \
  X(MEMO_BYPASS_XB, MemoBypass, true)                 \
  X(FIRST_KEY_XB, FirstKey, true)                     \
  X(EQUAL_KEY_XB, EqualKey, true)                     \
  X(NEXT_KEY_XB, NextKey, true)                       \
  X(PREV_KEY_XB, PrevKey, true)                       \
  X(LAST_KEY_XB, LastKey, true)                       \
  X(STORE_KEY_XB, StoreKey, true)                     \
  X(DELETE_KEY_XB, DeleteKey, true)                   \
  X(BUILD_KEY_XB, BuildKey, true)                     \
  X(GET_CURRENT_KEY_XB, GetCurrentKey, true)          \
  X(GET_KEY_FOR_RECORD_XB, GetKeyForRecord, true)     \
  X(GET_FIRST_XB, GetFirst, true)                     \
  X(GET_EQUAL_XB, GetEqual, true)                     \
  X(GET_NEXT_XB, GetNext, true)                       \
  X(GET_PREV_XB, GetPrev, true)                       \
  X(GET_LAST_XB, GetLast, true)                       \
  X(INSERT_XB, Insert, true)                          \
  X(UPDATE_XB, Update, true)                          \
  X(REINDEX_XB, Reindex, true)                        \
  X(LOCK_XB, Lock, true)                              \
  X(UNLOCK_XB, Unlock, true)                          \
  X(LOCK_INDEX_XB, LockIndex, true)                   \
  X(UNLOCK_INDEX_XB, UnlockIndex, true)               \
  X(LOCK_DATA_XB, LockData, true)                     \
  X(UNLOCK_DATA_XB, UnlockData, true)                 \
  X(CHECK_REMOTE_XB, CheckRemote, false)              \
  X(RELOCK_XB, Relock, true)                          \
  X(RELOCK_INDEX_XB, RelockIndex, true)               \
  X(RELOCK_DATA_XB, RelockData, true)                 \
  X(DELETE_FILE_DOS_XB, DeleteFileDos, true)          \
  X(RENAME_FILE_DOS_XB, RenameFileDos, true)          \
  X(CREATE_FILE_DOS_XB, CreateFileDos, true)          \
  X(OPEN_FILE_DOS_XB, OpenFileDos, true)              \
  X(SEEK_FILE_DOS_XB, SeekFileDos, true)              \
  X(READ_FILE_DOS_XB, ReadFileDos, true)              \
  X(WRITE_FILE_DOS_XB, WriteFileDos, true)            \
  X(CLOSE_FILE_DOS_XB, CloseFileDos, true)            \
  X(ACCESS_FILE_DOS_XB, AccessFileDos, true)          \
  X(EXPAND_FILE_DOS_XB, ExpandFileDos, true)          \
  X(MAKE_DIR_DOS_XB, MakeDirDos, true)                \
  X(COMMIT_FILE_DOS_XB, CommitFileDos, true)          \
  X(EQUAL_OR_GREATER_KEY_XB, EqualOrGreaterKey, true) \
  X(EQUAL_OR_LESSER_KEY_XB, EqualOrLesserKey, true)   \
  X(GET_EQUAL_OR_GREATER_XB, GetEqualOrGreater, true) \
  X(GET_EQUAL_OR_LESSER_XB, GetEqualOrLesser, true)

namespace marlix {

// The assigned codes in list order, and their number.
inline constexpr uint32_t kFunctionCodes[] = {
#define MARLIX_FUNCTION_CODE(code, name, serialised) code,
    MARLIX_FUNCTIONS(MARLIX_FUNCTION_CODE)
#undef MARLIX_FUNCTION_CODE
};
inline constexpr uint32_t kFunctionCount = sizeof(kFunctionCodes) / sizeof(kFunctionCodes[0]);

// The name of function `code` ("Init", "GetEqualOrLesser" ...), or null for
// a code that is not assigned.
constexpr const char *FunctionName(uint32_t code) {
  switch (code) {
#define MARLIX_FUNCTION_NAME_CASE(code, name, serialised) \
  case code:                                              \
    return #name;
    MARLIX_FUNCTIONS(MARLIX_FUNCTION_NAME_CASE)
#undef MARLIX_FUNCTION_NAME_CASE
    default:
      return nullptr;
  }
}

namespace function_list_detail {

constexpr bool StrictlyAscendingWithinTheCodeRange() {
  for (uint32_t i = 0; i < kFunctionCount; ++i) {
    if (kFunctionCodes[i] == 0 || kFunctionCodes[i] > MARLIX_MAX_FUNCTION_CODE) return false;
    if (i > 0 && kFunctionCodes[i] <= kFunctionCodes[i - 1]) return false;
  }
  return true;
}
}  // namespace function_list_detail

// The list and marlix.h agree: every code once, ascending, the last one is
// the highest code the entry point accepts.
static_assert(kFunctionCount == 85);
static_assert(function_list_detail::StrictlyAscendingWithinTheCodeRange());
static_assert(kFunctionCodes[kFunctionCount - 1] == MARLIX_MAX_FUNCTION_CODE);

}  // namespace marlix
