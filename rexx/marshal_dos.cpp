// DOS-style file functions (DosFilePack).
//
//   function                 reads                         sets (after stat)
//   DeleteFileDos, MakeDirDos mlx_DFP.filename             -
//   RenameFileDos            filename, newName             -
//   CreateFileDos            filename, attr                -
//   OpenFileDos              filename, asMode              handle
//   AccessFileDos            filename, asMode              -
//   SeekFileDos              handle, seekTo, method        seekTo (the new position)
//   ReadFileDos              handle, bytes                 bytes (read), bufferData (that many)
//   WriteFileDos             handle, bytes, bufferData     bytes (written)
//   CloseFileDos, CommitFileDos handle                     -
//   ExpandFileDos            handle, bytes                 -
//
// The read and write buffers are allocated for the call; when that fails
// (a byte count of 0 for ReadFileDos, or too much memory) the system's code
// is the result and mlx_DFP.stat, and the call itself succeeds.
#include "rexx/handlers.h"
#include "rexx/marshal.h"

namespace marlix::rexx {

int32_t HandleDosFile(uint32_t code) {
  Blocks blocks;
  StemVars dfp("mlx_DFP.");
  DFP pack{};
  char filename[kLongNameCapacity + 1] = {};
  char new_name[kLongNameCapacity + 1] = {};
  const bool by_name = code == DELETE_FILE_DOS_XB || code == MAKE_DIR_DOS_XB || code == RENAME_FILE_DOS_XB ||
                       code == CREATE_FILE_DOS_XB || code == OPEN_FILE_DOS_XB || code == ACCESS_FILE_DOS_XB;
  if (by_name) {
    (void)dfp.Text("filename", filename, kLongNameCapacity);
    pack.filename = filename;
  } else {
    (void)dfp.Number("handle", &pack.handle);
  }
  switch (code) {
    case RENAME_FILE_DOS_XB:
      (void)dfp.Text("newName", new_name, kLongNameCapacity);
      pack.newName = new_name;
      break;
    case CREATE_FILE_DOS_XB:
      (void)dfp.Number("attr", &pack.attr);
      break;
    case OPEN_FILE_DOS_XB:
    case ACCESS_FILE_DOS_XB:
      (void)dfp.Number("asMode", &pack.asMode);
      break;
    case SEEK_FILE_DOS_XB:
      (void)dfp.Number("seekTo", &pack.seekTo);
      (void)dfp.Number("method", &pack.method);
      break;
    case READ_FILE_DOS_XB:
    case WRITE_FILE_DOS_XB:
    case EXPAND_FILE_DOS_XB:
      (void)dfp.Number("bytes", &pack.bytes);
      break;
    default:
      break;
  }
  if (!dfp.ok()) return Fail(blocks);
  if (code == READ_FILE_DOS_XB || code == WRITE_FILE_DOS_XB) {
    size_t size = code == WRITE_FILE_DOS_XB ? size_t{pack.bytes} + 1 : size_t{pack.bytes};
    int32_t error = 0;
    pack.bufferData = blocks.Allocate(size, &error);
    if (pack.bufferData == nullptr) {
      (void)dfp.SetNumber("stat", error);
      return error;
    }
    if (code == WRITE_FILE_DOS_XB) {
      (void)dfp.Text("bufferData", pack.bufferData, pack.bytes);
      if (!dfp.ok()) return Fail(blocks);
    }
  }
  const uint32_t requested = pack.bytes;
  int32_t rc = CallEngine(dfp, pack, code);
  (void)dfp.SetNumber("stat", pack.stat);
  switch (code) {
    case OPEN_FILE_DOS_XB:
      (void)dfp.SetNumber("handle", pack.handle);
      break;
    case SEEK_FILE_DOS_XB:
      (void)dfp.SetNumber("seekTo", pack.seekTo);
      break;
    case READ_FILE_DOS_XB:
      (void)dfp.SetNumber("bytes", pack.bytes);
      (void)dfp.SetText("bufferData", pack.bufferData, pack.bytes < requested ? pack.bytes : requested);
      break;
    case WRITE_FILE_DOS_XB:
      (void)dfp.SetNumber("bytes", pack.bytes);
      break;
    default:
      break;
  }
  return rc;
}

}  // namespace marlix::rexx
