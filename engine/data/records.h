// Record operations on an open data file, by record number (from 1), and
// record packing.  A record image is the tag byte (0x20 live, 0x2A deleted)
// followed by the fields: RecordLength(dcb) bytes, read and written raw.
//
// Header policy: AppendRecord and WriteRecord mark the header dirty and never
// write it; DeleteRecord and UndeleteRecord do not even mark it; DebumpRecord
// and PackRecords write it.  All operations require the engine mutex held.
#pragma once

#include <cstdint>

#include "engine/data/data_control_block.h"

namespace marlix {

// Byte offset of record `rec_no`, checked as every positioned record function
// checks it: rec_no 1..RecordCount (MLX_BAD_RECORD_NUMBER), record length not
// 0 (MLX_ZERO_LENGTH), header length + (rec_no - 1) x record length within 32
// bits and not above system variable 40 (MLX_OFFSET_OVERFLOW).
[[nodiscard]] int32_t RecordOffset(const DataControlBlock *dcb, int64_t rec_no, uint32_t *offset);

// Reads record `rec_no` (RecordLength bytes) into `record`.  Deleted records
// are returned like live ones.
// Returns 0, MLX_NULL_RECORD_BUFFER, the RecordOffset codes,
// MLX_OS_HANDLE_EOF (short read; the buffer is partly filled), or the
// platform's code.
[[nodiscard]] int32_t ReadRecord(DataControlBlock *dcb, uint32_t rec_no, void *record);

// Appends `record` (RecordLength bytes, tag byte supplied by the caller) at
// header length + count x record length.  Only after a complete write the
// count grows by one, the header is marked dirty and *rec_no receives the new
// count.  On failure the header image is unchanged.
// Returns 0, MLX_NULL_RECORD_BUFFER, MLX_ZERO_LENGTH, MLX_OFFSET_OVERFLOW, or
// the platform's code (39 for a short write).
[[nodiscard]] int32_t AppendRecord(DataControlBlock *dcb, const void *record, uint32_t *rec_no);

// Rewrites record `rec_no` from `record` (tag byte included) and marks the
// header dirty (after a complete write).
// Returns 0, MLX_NULL_RECORD_BUFFER, the RecordOffset codes, or the
// platform's code (the record may then be partly written).
[[nodiscard]] int32_t WriteRecord(DataControlBlock *dcb, uint32_t rec_no, const void *record);

// Writes the tag byte 0x2A (DeleteRecord) or 0x20 (UndeleteRecord) of record
// `rec_no`.  The header is not marked.
// Returns 0, the RecordOffset codes, or the platform's code.
[[nodiscard]] int32_t DeleteRecord(DataControlBlock *dcb, int64_t rec_no);
[[nodiscard]] int32_t UndeleteRecord(DataControlBlock *dcb, int64_t rec_no);

// Removes the last record physically: writes a dirty header, re-reads the
// header from disk, requires rec_no to equal the count there, then lowers the
// count by one and writes the header (0x1A behind the new last record, file
// cut).  When that last write fails the count is put back (header dirty).
// Returns 0, MLX_BAD_RECORD_NUMBER, MLX_HANDLE_UNKNOWN, MLX_WRONG_HANDLE_KIND,
// or the code of the failing header write or re-read.
[[nodiscard]] int32_t DebumpRecord(uint32_t handle, int32_t rec_no);

// Removes every record whose tag byte is 0x2A, in place, in blocks; keeps the
// order of the others, writes the header with the new count.  Reports progress
// in dcb->progress and through the callback of system variable 43.
// Returns 0, MLX_HANDLE_UNKNOWN, MLX_WRONG_HANDLE_KIND, MLX_BAD_RECORD_NUMBER
// (no records), MLX_ZERO_LENGTH, MLX_OFFSET_OVERFLOW,
// MLX_PACK_BUFFER_TOO_SMALL, MLX_OS_HANDLE_EOF, or the platform's code (the
// file is then partly packed and its header still carries the old count).
[[nodiscard]] int32_t PackRecords(uint32_t handle);

}  // namespace marlix
