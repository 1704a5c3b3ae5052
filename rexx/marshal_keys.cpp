// Key functions and key-and-record functions (AccessPack, 64-byte key
// buffer cleared before a key is read into it).
//
//   function                         StatIndex  reads                    sets (after stat)
//   FirstKey, LastKey, GetCurrentKey yes        handle                   recNo, keyData
//   EqualKey                         no         handle, keyData          recNo
//   NextKey, PrevKey                 yes        handle, keyData (opt.)   recNo, keyData
//   EqualOrGreaterKey/LesserKey      yes        handle, keyData          recNo, keyData
//   StoreKey                         no         handle, recNo, keyData   -
//   DeleteKey                        no         handle, keyData          -
//   BuildKey                         + StatData handle, recData          keyData
//   GetKeyForRecord                  + StatData handle, recNo, recData   keyData
//   GetFirst, GetLast                + StatData handle                   recNo, recData, keyData
//   GetEqual                         + StatData handle, keyData          recNo, recData
//   GetNext, GetPrev                 + StatData handle, keyData (opt.)   recNo, recData, keyData
//   GetEqualOrGreater/Lesser         + StatData handle, keyData          recNo, recData, keyData
//
// keyData is set to as many bytes as the index's key length (StatIndex);
// the record buffer has the length of the index's data file (StatData on
// its xbLink), 1 byte when that is 0.  A failed preparatory call sets only
// mlx_AP.stat and its code is the result.
#include "rexx/handlers.h"
#include "rexx/marshal.h"

namespace marlix::rexx {
namespace {

enum class KeyInput { kNone, kRequired, kOptional };

KeyInput KeyInputOf(uint32_t code) {
  switch (code) {
    case EQUAL_KEY_XB:
    case EQUAL_OR_GREATER_KEY_XB:
    case EQUAL_OR_LESSER_KEY_XB:
    case STORE_KEY_XB:
    case DELETE_KEY_XB:
    case GET_EQUAL_XB:
    case GET_EQUAL_OR_GREATER_XB:
    case GET_EQUAL_OR_LESSER_XB:
      return KeyInput::kRequired;
    case NEXT_KEY_XB:
    case PREV_KEY_XB:
    case GET_NEXT_XB:
    case GET_PREV_XB:
      return KeyInput::kOptional;
    default:
      return KeyInput::kNone;
  }
}

// The preparatory calls: StatIndex on the handle, then (when a record
// buffer is needed) StatData on the index's data file and the buffer.
// Returns 0, or the failing call's code after setting mlx_AP.stat.
int32_t Prepare(StemVars &ap, uint32_t handle, bool with_record, Blocks &blocks, size_t *key_bytes, char **record,
                size_t *record_length, bool *failed) {
  *failed = false;
  SIP sip;
  int32_t rc = StatIndexOf(handle, &sip);
  if (rc != 0) {
    (void)ap.SetNumber("stat", sip.stat);
    return rc;
  }
  *key_bytes = KeyBytes(sip);
  if (!with_record) return 0;
  SDP sdp;
  rc = StatDataOf(static_cast<uint32_t>(sip.xbLink), &sdp);
  if (rc != 0) {
    (void)ap.SetNumber("stat", sdp.stat);
    return rc;
  }
  *record_length = sdp.recordLength;
  *record = static_cast<char *>(blocks.Allocate(sdp.recordLength ? sdp.recordLength : 1));
  if (*record == nullptr) *failed = true;
  return 0;
}

// Reads the key input of `code` into the cleared key buffer.
void ReadKey(StemVars &ap, uint32_t code, char *key) {
  switch (KeyInputOf(code)) {
    case KeyInput::kRequired:
      (void)ap.Text("keyData", key, kKeyBufferSize);
      break;
    case KeyInput::kOptional: {
      bool present = false;
      (void)ap.OptionalText("keyData", key, kKeyBufferSize, &present);
      break;
    }
    case KeyInput::kNone:
      break;
  }
}

}  // namespace

int32_t HandleKey(uint32_t code) {
  Blocks blocks;
  StemVars ap("mlx_AP.");
  AP pack{};
  char key[kKeyBufferSize] = {};
  (void)ap.Number("handle", &pack.handle);
  if (!ap.ok()) return Fail(blocks);
  const bool with_record = code == BUILD_KEY_XB || code == GET_KEY_FOR_RECORD_XB;
  const bool with_stat = with_record || code == FIRST_KEY_XB || code == LAST_KEY_XB || code == GET_CURRENT_KEY_XB ||
                         code == NEXT_KEY_XB || code == PREV_KEY_XB || code == EQUAL_OR_GREATER_KEY_XB ||
                         code == EQUAL_OR_LESSER_KEY_XB;
  size_t key_bytes = 0;
  char *record = nullptr;
  size_t record_length = 0;
  if (with_stat) {
    bool failed = false;
    int32_t rc = Prepare(ap, pack.handle, with_record, blocks, &key_bytes, &record, &record_length, &failed);
    if (rc != 0) return rc;
    if (failed) return Fail(blocks);
  }
  if (code == STORE_KEY_XB || code == GET_KEY_FOR_RECORD_XB) (void)ap.Number("recNo", &pack.recNo);
  if (with_record) (void)ap.Text("recData", record, record_length);
  ReadKey(ap, code, key);
  if (!ap.ok()) return Fail(blocks);
  pack.keyData = key;
  pack.recData = record;
  int32_t rc = CallEngine(ap, pack, code);
  (void)ap.SetNumber("stat", pack.stat);
  const bool sets_rec_no = with_stat ? !with_record : code == EQUAL_KEY_XB;
  if (sets_rec_no) (void)ap.SetNumber("recNo", pack.recNo);
  if (with_stat) (void)ap.SetText("keyData", key, key_bytes);
  return rc;
}

int32_t HandleKeyRecord(uint32_t code) {
  Blocks blocks;
  StemVars ap("mlx_AP.");
  AP pack{};
  char key[kKeyBufferSize] = {};
  (void)ap.Number("handle", &pack.handle);
  if (!ap.ok()) return Fail(blocks);
  size_t key_bytes = 0;
  char *record = nullptr;
  size_t record_length = 0;
  bool failed = false;
  int32_t prepared = Prepare(ap, pack.handle, true, blocks, &key_bytes, &record, &record_length, &failed);
  if (prepared != 0) return prepared;
  if (failed) return Fail(blocks);
  ReadKey(ap, code, key);
  if (!ap.ok()) return Fail(blocks);
  pack.keyData = key;
  pack.recData = record;
  int32_t rc = CallEngine(ap, pack, code);
  (void)ap.SetNumber("stat", pack.stat);
  (void)ap.SetNumber("recNo", pack.recNo);
  (void)ap.SetText("recData", record, record_length);
  if (code != GET_EQUAL_XB) (void)ap.SetText("keyData", key, key_bytes);
  return rc;
}

}  // namespace marlix::rexx
