// The dispatch table: one row per assigned function code, as data.
// `serialised` rows run while holding the engine mutex; the status and query
// functions (Memory, StatHandle, GetErrorClass, QuerySysVars, QueryVectors,
// StatData, StatIndex, CheckRemote) run without it.
#pragma once

#include "engine/api/handlers.h"
#include "marlix.h"

namespace marlix {

struct DispatchRow {
  uint32_t code;
  const char *name;
  int32_t (*handler)(void *pack);
  bool serialised;
};

inline constexpr DispatchRow kDispatchRows[] = {
    {INIT_XB, "Init", &handlers::Init, true},
    {EXIT_XB, "Exit", &handlers::Exit, true},
    {MEMORY_XB, "Memory", &handlers::Memory, false},
    {BACKUP_FILE_XB, "BackupFile", &handlers::BackupFile, true},
    {STAT_HANDLE_XB, "StatHandle", &handlers::StatHandle, false},
    {GET_ERROR_CLASS_XB, "GetErrorClass", &handlers::GetErrorClass, false},
    {QUERY_SYSVARS_XB, "QuerySysVars", &handlers::QuerySysVars, false},
    {SET_SYSVARS_XB, "SetSysVars", &handlers::SetSysVars, true},
    {SET_DVMON_XB, "SetDVMon", &handlers::SetDVMon, true},
    {QUERY_VECTORS_XB, "QueryVectors", &handlers::QueryVectors, false},
    {SET_VECTORS_XB, "SetVectors", &handlers::SetVectors, true},
    {CREATE_DATA_XB, "CreateData", &handlers::CreateData, true},
    {OPEN_DATA_XB, "OpenData", &handlers::OpenData, true},
    {CLOSE_DATA_XB, "CloseData", &handlers::CloseData, true},
    {STAT_DATA_XB, "StatData", &handlers::StatData, false},
    {READ_DATA_HEADER_XB, "ReadDataHeader", &handlers::ReadDataHeader, true},
    {FLUSH_DATA_HEADER_XB, "FlushDataHeader", &handlers::FlushDataHeader, true},
    {COPY_DATA_HEADER_XB, "CopyDataHeader", &handlers::CopyDataHeader, true},
    {ZAP_DATA_HEADER_XB, "ZapDataHeader", &handlers::ZapDataHeader, true},
    {CREATE_INDEX_XB, "CreateIndex", &handlers::CreateIndex, true},
    {OPEN_INDEX_XB, "OpenIndex", &handlers::OpenIndex, true},
    {CLOSE_INDEX_XB, "CloseIndex", &handlers::CloseIndex, true},
    {STAT_INDEX_XB, "StatIndex", &handlers::StatIndex, false},
    {READ_INDEX_HEADER_XB, "ReadIndexHeader", &handlers::ReadIndexHeader, true},
    {FLUSH_INDEX_HEADER_XB, "FlushIndexHeader", &handlers::FlushIndexHeader, true},
    {COPY_INDEX_HEADER_XB, "CopyIndexHeader", &handlers::CopyIndexHeader, true},
    {ZAP_INDEX_HEADER_XB, "ZapIndexHeader", &handlers::ZapIndexHeader, true},
    {GET_DESCRIPTOR_XB, "GetDescriptor", &handlers::GetDescriptor, true},
    {GET_RECORD_XB, "GetRecord", &handlers::GetRecord, true},
    {ADD_RECORD_XB, "AddRecord", &handlers::AddRecord, true},
    {UPDATE_RECORD_XB, "UpdateRecord", &handlers::UpdateRecord, true},
    {DELETE_RECORD_XB, "DeleteRecord", &handlers::DeleteRecord, true},
    {UNDELETE_RECORD_XB, "UndeleteRecord", &handlers::UndeleteRecord, true},
    {DEBUMP_RECORD_XB, "DebumpRecord", &handlers::DebumpRecord, true},
    {PACK_RECORDS_XB, "PackRecords", &handlers::PackRecords, true},
    {GET_MEMO_SIZE_XB, "GetMemoSize", &handlers::GetMemoSize, true},
    {GET_MEMO_XB, "GetMemo", &handlers::GetMemo, true},
    {ADD_MEMO_XB, "AddMemo", &handlers::AddMemo, true},
    {UPDATE_MEMO_XB, "UpdateMemo", &handlers::UpdateMemo, true},
    {DELETE_MEMO_XB, "DeleteMemo", &handlers::DeleteMemo, true},
    {MEMO_BYPASS_XB, "MemoBypass", &handlers::MemoBypass, true},
    {FIRST_KEY_XB, "FirstKey", &handlers::FirstKey, true},
    {EQUAL_KEY_XB, "EqualKey", &handlers::EqualKey, true},
    {NEXT_KEY_XB, "NextKey", &handlers::NextKey, true},
    {PREV_KEY_XB, "PrevKey", &handlers::PrevKey, true},
    {LAST_KEY_XB, "LastKey", &handlers::LastKey, true},
    {STORE_KEY_XB, "StoreKey", &handlers::StoreKey, true},
    {DELETE_KEY_XB, "DeleteKey", &handlers::DeleteKey, true},
    {BUILD_KEY_XB, "BuildKey", &handlers::BuildKey, true},
    {GET_CURRENT_KEY_XB, "GetCurrentKey", &handlers::GetCurrentKey, true},
    {GET_KEY_FOR_RECORD_XB, "GetKeyForRecord", &handlers::GetKeyForRecord, true},
    {GET_FIRST_XB, "GetFirst", &handlers::GetFirst, true},
    {GET_EQUAL_XB, "GetEqual", &handlers::GetEqual, true},
    {GET_NEXT_XB, "GetNext", &handlers::GetNext, true},
    {GET_PREV_XB, "GetPrev", &handlers::GetPrev, true},
    {GET_LAST_XB, "GetLast", &handlers::GetLast, true},
    {INSERT_XB, "Insert", &handlers::Insert, true},
    {UPDATE_XB, "Update", &handlers::Update, true},
    {REINDEX_XB, "Reindex", &handlers::Reindex, true},
    {LOCK_XB, "Lock", &handlers::Lock, true},
    {UNLOCK_XB, "Unlock", &handlers::Unlock, true},
    {LOCK_INDEX_XB, "LockIndex", &handlers::LockIndex, true},
    {UNLOCK_INDEX_XB, "UnlockIndex", &handlers::UnlockIndex, true},
    {LOCK_DATA_XB, "LockData", &handlers::LockData, true},
    {UNLOCK_DATA_XB, "UnlockData", &handlers::UnlockData, true},
    {CHECK_REMOTE_XB, "CheckRemote", &handlers::CheckRemote, false},
    {RELOCK_XB, "Relock", &handlers::Relock, true},
    {RELOCK_INDEX_XB, "RelockIndex", &handlers::RelockIndex, true},
    {RELOCK_DATA_XB, "RelockData", &handlers::RelockData, true},
    {DELETE_FILE_DOS_XB, "DeleteFileDos", &handlers::DeleteFileDos, true},
    {RENAME_FILE_DOS_XB, "RenameFileDos", &handlers::RenameFileDos, true},
    {CREATE_FILE_DOS_XB, "CreateFileDos", &handlers::CreateFileDos, true},
    {OPEN_FILE_DOS_XB, "OpenFileDos", &handlers::OpenFileDos, true},
    {SEEK_FILE_DOS_XB, "SeekFileDos", &handlers::SeekFileDos, true},
    {READ_FILE_DOS_XB, "ReadFileDos", &handlers::ReadFileDos, true},
    {WRITE_FILE_DOS_XB, "WriteFileDos", &handlers::WriteFileDos, true},
    {CLOSE_FILE_DOS_XB, "CloseFileDos", &handlers::CloseFileDos, true},
    {ACCESS_FILE_DOS_XB, "AccessFileDos", &handlers::AccessFileDos, true},
    {EXPAND_FILE_DOS_XB, "ExpandFileDos", &handlers::ExpandFileDos, true},
    {MAKE_DIR_DOS_XB, "MakeDirDos", &handlers::MakeDirDos, true},
    {COMMIT_FILE_DOS_XB, "CommitFileDos", &handlers::CommitFileDos, true},
    {EQUAL_OR_GREATER_KEY_XB, "EqualOrGreaterKey", &handlers::EqualOrGreaterKey, true},
    {EQUAL_OR_LESSER_KEY_XB, "EqualOrLesserKey", &handlers::EqualOrLesserKey, true},
    {GET_EQUAL_OR_GREATER_XB, "GetEqualOrGreater", &handlers::GetEqualOrGreater, true},
    {GET_EQUAL_OR_LESSER_XB, "GetEqualOrLesser", &handlers::GetEqualOrLesser, true},
};

}  // namespace marlix
