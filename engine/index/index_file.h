// Index-file operations: create, open, close, status, header read, write,
// copy and zap.  The handlers in index_handlers.cpp adapt these to their
// packs; the B-tree, rebuild, transaction and lock code call them directly.
//
// An open index is an IndexControlBlock (index_control_block.h) registered in
// the HandleTable under the index file's handle.  Every operation here except
// FindIndexFile and StatIndexFile requires the engine mutex held.  File
// access goes through the platform services only.
#pragma once

#include <cstdint>

#include "engine/index/index_control_block.h"
#include "marlix.h"

namespace marlix {

// Looks up an open index.  Returns 0 with *icb set, MLX_HANDLE_UNKNOWN (8306:
// not registered, or 0) or MLX_WRONG_HANDLE_KIND (8308: a data file).  Needs
// no mutex.
[[nodiscard]] int32_t FindIndexFile(uint32_t handle, IndexControlBlock **icb);

// CreateIndex: creates, writes (header and one zero node) and closes a new
// index file as described by `cip` (filename, keyExp, xbLink, sortFunction,
// codePage, countryCode, collateTable, nodeSize).  Nothing is left open.
// The checks run in this order, the first failing one deciding the code:
// xbLink (or the caller's key length), sort type, the code-page, country and
// collate-table queries, node size, file name, expression text, compiler,
// key length; then the file is created and written.
// Returns 0; MLX_HANDLE_UNKNOWN / MLX_WRONG_HANDLE_KIND (xbLink);
// MLX_BAD_KEY_LENGTH; MLX_BAD_SORT_TYPE; MLX_BAD_NODE_SIZE;
// MLX_NAME_NOT_TERMINATED; MLX_EXPR_NOT_TERMINATED; MLX_NO_KEY_COMPILER;
// the compiler's codes (8541-8548); MLX_OS_INVALID_PARAMETER (null filename
// or keyExp); MLX_OS_FILE_EXISTS (80) when the file exists (left untouched);
// or the platform's code.  A failure after the file was created leaves it on
// disk as far as it was written.
[[nodiscard]] int32_t CreateIndexFile(const CIP *cip);

// OpenIndex: opens `filename` with `as_mode`, links it to data file `xb_link`
// (or -1), registers it and stores the handle in *handle.  The header is
// checked before it is used: signature, node size 512/1024/2048, key length
// 1..64, maxKeys matching, partCount 0..16, rootNode, freeNode and nextNode
// within the file.  Returns 0; MLX_HANDLE_UNKNOWN / MLX_WRONG_HANDLE_KIND
// (xb_link); MLX_HANDLE_TABLE_FULL; MLX_OS_HANDLE_EOF (shorter than the
// header); MLX_OLD_INDEX_FORMAT (8521); MLX_NOT_AN_INDEX (8522: another
// signature, or a damaged header); MLX_OS_INVALID_PARAMETER (null name); or
// the platform's code.  On failure nothing is left open and *handle is
// untouched.
[[nodiscard]] int32_t OpenIndexFile(const char *filename, uint32_t as_mode, int32_t xb_link, uint32_t *handle);

// CloseIndex (refused with MLX_FILE_IN_USE while a running operation uses
// the index, nothing done): writes a dirty header (not for an index whose
// writes are refused: its header stays as it is on disk), closes the file, clears the slot and
// frees the block.  Returns 0; MLX_HANDLE_UNKNOWN / MLX_WRONG_HANDLE_KIND;
// the close service's code (the index then stays registered and open); or
// MLX_CLOSE_PROBLEM + MLX_CLOSE_BIT_HEADER / MLX_CLOSE_BIT_FREE (8193..8195),
// the handle being closed in each of those cases.  Also used by Exit.
[[nodiscard]] int32_t CloseIndexFile(uint32_t handle);

// StatIndex: fills the output fields of `sip` from the block of sip->handle
// as it is in memory.  Needs no mutex; reads nothing from the file.
// Returns 0, MLX_HANDLE_UNKNOWN or MLX_WRONG_HANDLE_KIND.
[[nodiscard]] int32_t StatIndexFile(SIP *sip);

// Re-reads the 1024-byte header into the image and clears the node-buffer
// tag, the position and the descent path (the current key stays).  Refused
// with MLX_HEADER_DIRTY (8307) while the image holds unwritten changes,
// except for an index whose writes are refused (its changes can never be
// written: they are dropped).  The refusal is judged again.
// A header that fails the OpenIndex checks is refused with MLX_NOT_AN_INDEX
// and the image is left as it was.  Returns 0, 8307, 38, 8522 or the
// platform's code.
[[nodiscard]] int32_t ReadIndexHeaderCore(IndexControlBlock *icb);

// The header write: when the header is dirty, makes the index's pending
// node writes (WritePendingNodes, btree.h), then writes its first 112 bytes
// at offset 0, commits the file and clears the dirty bit.  A clean header is
// not written.  On failure the header stays dirty.  Returns 0, the index's
// refusal (icb->refusal: nothing written) or the platform's code.
[[nodiscard]] int32_t WriteIndexHeader(IndexControlBlock *icb);

// CopyIndexHeader: CreateIndexFile for `filename` with the open index's key
// expression, xbLink, sort function, code page, country code, collate table
// and node size.  An index without a linked data file cannot be copied
// (MLX_BAD_KEY_LENGTH: its stored sort function carries no key length).
// Codes as CreateIndexFile.
[[nodiscard]] int32_t CopyIndexHeader(IndexControlBlock *icb, const char *filename);

// Writes the 8-byte mark at header offset 0x070 (index_format.h): `tag` and
// `value`, or zeros when `tag` is null; then commits the file.  Returns 0 or
// the platform's code.
[[nodiscard]] int32_t WriteIndexMark(IndexControlBlock *icb, const uint8_t tag[4], uint32_t value);

// ZapIndexHeader: first the "ZAPN" mark with the file's node positions,
// then rootNode 0, keys 0, freeNode 0, nextNode 1, the node
// buffer forgotten, and the header written.  When the write fails the four
// values are put back (the header stays dirty) and its code is returned.
// The file keeps its length.  A refused index (stale or unfinished
// rebuild) is emptied too, and its refusal ends.
[[nodiscard]] int32_t ZapIndexHeader(IndexControlBlock *icb);

}  // namespace marlix
