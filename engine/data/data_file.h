// Data-file operations: create, open, close, header read and write, header
// copy and zap, and descriptor lookup.  The handlers in data_handlers.cpp
// adapt these to their packs; the record, memo, index, transaction and lock
// code call them directly.
//
// Every operation here except FindDataFile and StatDataFile requires the
// engine mutex held.  File access goes through the platform services only.
#pragma once

#include <cstdint>

#include "engine/data/data_control_block.h"
#include "marlix.h"

namespace marlix {

// Looks up an open data file.  On success stores its control block.
// Returns 0, MLX_HANDLE_UNKNOWN (not registered, or 0) or
// MLX_WRONG_HANDLE_KIND (an index file).  Needs no mutex.
[[nodiscard]] int32_t FindDataFile(uint32_t handle, DataControlBlock **dcb);

// Creates a new, empty data file `filename` with `no_fields` descriptors
// from `fields` and file identifier `file_id` (low byte used).  The names in
// `fields` are upper-cased and NUL-padded in place (the caller's array is
// left changed).  Creates the memo file too, empty, when file_id announces
// one (file_versions.h: AND 0x88 is 0x88, 0x83, 0xF5, or 0x30-0x32 with a
// memo field).  Leaves nothing open and returns no handle.
// Returns 0, MLX_FIELD_OUT_OF_RANGE (no_fields 0 or above 1024),
// MLX_MEMO_FIELD_WITHOUT_MEMO_FILE (a field of type 'M' while file_id
// announces no memo file; nothing is created),
// MLX_FIELD_NAME_UNTERMINATED, MLX_RECORD_TOO_LONG, MLX_OS_INVALID_PARAMETER
// (null filename or fields), 80 when the file exists, or the platform's code.
[[nodiscard]] int32_t CreateDataFile(const char *filename, uint32_t no_fields, FD *fields, uint32_t file_id);

// Opens `filename` with open mode `as_mode` (bit 31: keep field names as
// stored), registers it and stores the handle.  When the memo file cannot be
// opened the data file stays open, *handle is set and MLX_MEMO_NOT_OPENED is
// returned.  On any other failure nothing is left open and *handle is untouched.
// Returns 0, MLX_MEMO_NOT_OPENED, MLX_HANDLE_TABLE_FULL, MLX_OS_HANDLE_EOF
// (short header), MLX_FIELD_OUT_OF_RANGE (header length gives 0 or more than
// 1024 fields), MLX_RECORD_TOO_LONG (the fields do not fit in a non-zero
// record length), MLX_OS_INVALID_PARAMETER (null name), or the platform's
// code.  A record length of 0 is accepted; the record functions refuse it.
[[nodiscard]] int32_t OpenDataFile(const char *filename, uint32_t as_mode, uint32_t *handle);

// True when the open file's identifier announces a memo file
// (file_versions.h); *layout then receives its layout.
[[nodiscard]] bool MemoLayoutOf(const DataControlBlock *dcb, MemoLayout *layout);

// Closes an open data file (refused with MLX_FILE_IN_USE while a running
// operation uses it, nothing done): writes a dirty header, closes the file, clears
// the slot, closes the memo file and frees the control block.
// Returns 0; MLX_HANDLE_UNKNOWN / MLX_WRONG_HANDLE_KIND; the close service's
// code (the file then stays registered); or MLX_CLOSE_PROBLEM + bits
// (MLX_CLOSE_BIT_HEADER, MLX_CLOSE_BIT_FREE, MLX_CLOSE_BIT_MEMO) when the close
// finished with problems.  Also used by Exit.
[[nodiscard]] int32_t CloseDataFile(uint32_t handle);

// Fills the output fields of a StatDataPack from the control block of
// sdp->handle as it is in memory.  Needs no mutex.
// Returns 0, MLX_HANDLE_UNKNOWN or MLX_WRONG_HANDLE_KIND.
[[nodiscard]] int32_t StatDataFile(SDP *sdp);

// The header write: when the header is dirty, stamps today's date, writes the
// 32-byte header at offset 0, writes 0x1A behind the last record, cuts the
// file there and commits it; then clears the dirty bit.  Then writes the memo
// header when it is dirty.  A clean header is not written.  On failure the
// dirty bit stays set (the image keeps the date just stamped).
// Returns 0, MLX_ZERO_LENGTH (record or header length 0), MLX_OFFSET_OVERFLOW
// (end of file beyond 32 bits), the file's refusal (dcb->refusal: nothing
// written), or the platform's code (the first failure).
[[nodiscard]] int32_t WriteDataHeader(DataControlBlock *dcb);

// The header write of the data file alone (WriteDataHeader without the memo step).
[[nodiscard]] int32_t WriteDataHeaderOnly(DataControlBlock *dcb);

// Re-reads the first 32 bytes of the file into the header image (the
// descriptors are not re-read) and, when a memo file is open, its header.
// Returns 0, MLX_HEADER_DIRTY (data or memo header has unwritten changes),
// MLX_OS_HANDLE_EOF, MLX_FIELD_OUT_OF_RANGE (the header length on disk
// changed) / MLX_RECORD_TOO_LONG (the record length on disk changed), or the
// platform's code.  On failure the data header image is unchanged.
[[nodiscard]] int32_t ReadDataHeaderCore(DataControlBlock *dcb);

// The repair of a stale data header (the tool's `repair` calls it): the
// records of an append reach the file at once, the count only at a header
// write, so after a crash the file may hold more whole records than its
// count.  Such a file is found at open and at every header re-read (the
// first lock included) and refuses every write with MLX_DATA_STALE_HEADER
// (dcb->refusal); reads stay allowed.  This sets the count to the whole
// records the file holds and writes the header, which puts the end-of-file
// byte behind them and cuts a part-written record off; the refusal ends.
// A file cut short (fewer whole records than its count, MLX_DATA_CUT_SHORT)
// gets the count of the records it still holds.  A file whose count matches
// is left as it is (and a refusal ends).  *recovered receives the number of
// records added to the count (0 for a file cut short).  Returns 0, MLX_HEADER_DIRTY (unwritten changes in the image: a
// header just read is required), MLX_ZERO_LENGTH, MLX_OFFSET_OVERFLOW, or
// the platform's code; after a failed header write the count stays
// recovered and the header dirty.
[[nodiscard]] int32_t RecoverRecordCount(DataControlBlock *dcb, uint32_t *recovered);

// Sets the record count back to `record_count` (undo of appends) and writes
// the header (WriteDataHeaderOnly), which cuts off the records behind it.
// When the write fails the count stays at record_count with the header dirty,
// so that the next header write finishes the cut.
// Returns 0, MLX_BAD_RECORD_NUMBER (record_count above the current count),
// or the header write's code.
[[nodiscard]] int32_t CutDataFile(DataControlBlock *dcb, uint32_t record_count);

// Creates `filename` as an empty copy of the open file's structure (file
// identifier, descriptors; names normalised as by CreateDataFile), with its
// memo file when the identifier calls for one.  Codes as CreateDataFile,
// except that memo fields are copied whatever the identifier says.
[[nodiscard]] int32_t CopyDataHeader(DataControlBlock *dcb, const char *filename);

// Sets the record count to 0 and writes the header (WriteDataHeaderOnly),
// cutting off every record (a stale file too: its refusal ends).  On
// failure the previous count is put back.
[[nodiscard]] int32_t ZapDataHeader(DataControlBlock *dcb);

// Looks up a descriptor.  *field_number 0: by name, the first field whose
// first 10 name bytes equal those of fd->fieldName byte for byte; then
// *field_number receives the number found (from 1).  Otherwise the field of
// that number.  Fills *field_offset and *fd (the 32 stored bytes).
// Returns 0, MLX_NO_SUCH_FIELD or MLX_FIELD_OUT_OF_RANGE.
[[nodiscard]] int32_t GetFieldDescriptor(const DataControlBlock *dcb, uint32_t *field_number, uint32_t *field_offset,
                                         FD *fd);

}  // namespace marlix
