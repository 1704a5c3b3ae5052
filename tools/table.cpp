/*
 * Wraps the engine's single entry point, MARLIX, which takes a zeroed block with a function code
 * and returns a status. An Engine must be started first and outlive the Table and Index objects,
 * whose destructors still call it to close their handles. Both keep handle 0 while closed. Their
 * Open methods report failures themselves and return an exit status, while the record and memo
 * calls return the engine's code for the caller to report.
 */
#include "tools/table.h"

#include "tools/cli.h"

namespace marlix::tool {
namespace {

// Readers let others read and write; a writer shuts out other writers while it has the file open.
constexpr uint32_t kReadMode = MLX_OPEN_READ_ONLY | MLX_DENY_NONE;
constexpr uint32_t kWriteMode = MLX_OPEN_READ_WRITE | MLX_DENY_WRITE;

}  // namespace

Engine::Engine() {
  IP ip{};
  ip.func = INIT_XB;
  ip.JFTsize = 255;
  rc_ = MARLIX(&ip);
  // The message is given here, so commands only test Ok() and leave.
  if (rc_ != 0) (void)FailCode("", "the engine cannot start", rc_);
}

Engine::~Engine() {
  EP ep{};
  ep.func = EXIT_XB;
  (void)MARLIX(&ep);
}

int32_t HandleCall(uint32_t func, uint32_t handle) {
  HP hp{};
  hp.func = func;
  hp.handle = handle;
  return MARLIX(&hp);
}

int32_t SetSysVar(uint32_t item, uintptr_t value) {
  QSP q{};
  q.func = SET_SYSVARS_XB;
  q.item = item;
  q.itemValue = value;
  return MARLIX(&q);
}

uintptr_t QuerySysVar(uint32_t item) {
  QSP q{};
  q.func = QUERY_SYSVARS_XB;
  q.item = item;
  // A failed query and a variable that holds 0 look the same to the caller.
  return MARLIX(&q) == 0 ? q.itemValue : 0;
}

SDP StatData(uint32_t handle) {
  SDP sdp{};
  sdp.func = STAT_DATA_XB;
  sdp.handle = handle;
  (void)MARLIX(&sdp);
  return sdp;
}

int ReadFacts(const std::string &path, check::DataFacts *facts) {
  // Findings are dropped here; only whether the file can be read matters.
  check::CheckReport ignored;
  std::string why;
  check::DataCheckOptions options;
  if (check::ReadDataFacts(path, options, facts, &ignored, &why) != check::Verdict::kReadable) return Fail(path, why);
  return kExitOk;
}

Table::~Table() { Close(); }

// To be called once per object: fields_ is appended to and handle_ overwritten without a close.
int Table::Open(const std::string &path, bool write) {
  path_ = path;
  if (int rc = ReadFacts(path, &facts_); rc != kExitOk) return rc;
  OP op{};
  op.func = OPEN_DATA_XB;
  op.filename = path.c_str();
  op.asMode = (write ? kWriteMode : kReadMode) | MLX_OPEN_KEEP_FIELD_NAMES;
  int32_t rc = MARLIX(&op);
  // A missing memo file is no failure: the handle is valid and the records can be read, with
  // memo_open_ telling the difference.
  if (rc != 0 && rc != MLX_MEMO_NOT_OPENED) return FailCode(path, "cannot open the data file", rc);
  handle_ = op.handle;
  if (rc == MLX_MEMO_NOT_OPENED) Note(path, "its memo file cannot be opened; memos are shown empty");
  const SDP sdp = StatData(handle_);
  record_length_ = sdp.recordLength;
  memo_open_ = sdp.memoHandle != 0;
  for (uint32_t i = 1; i <= sdp.fields; ++i) {
    DP dp{};
    dp.func = GET_DESCRIPTOR_XB;
    dp.handle = handle_;
    dp.fieldNumber = i;
    rc = MARLIX(&dp);
    // Returning early is fine, as handle_ is already set and the destructor closes it.
    if (rc != 0) return FailCode(path, "cannot read field " + std::to_string(i), rc);
    Field f;
    size_t n = 0;
    while (n < sizeof dp.FD.fieldName && dp.FD.fieldName[n] != 0) ++n;
    f.name.assign(dp.FD.fieldName, n);
    f.type = dp.FD.fieldType;
    // A zero fieldLen means the length is in altFieldLength.
    f.length = dp.FD.fieldLen != 0 ? dp.FD.fieldLen : dp.FD.altFieldLength;
    f.decimals = dp.FD.fieldDC;
    f.offset = dp.fieldOffset;
    fields_.push_back(f);
  }
  return kExitOk;
}

void Table::Close() {
  if (handle_ == 0) return;
  const int32_t rc = HandleCall(CLOSE_DATA_XB, handle_);
  if (rc != 0) Note(path_, "closing: " + CodeText(rc));
  // Cleared even when closing failed, so the destructor does not try again.
  handle_ = 0;
}

uint32_t Table::Records() const { return StatData(handle_).records; }

int32_t Table::Read(uint32_t rec_no, uint8_t *record) const {
  AP ap{};
  ap.func = GET_RECORD_XB;
  ap.handle = handle_;
  ap.recNo = static_cast<int32_t>(rec_no);
  ap.recData = record;
  return MARLIX(&ap);
}

// Asks for the size, then fetches into a buffer of exactly that size. An empty memo skips the
// second call, and on failure the text is left empty.
int32_t Table::Memo(uint32_t memo_no, std::string *text) const {
  text->clear();
  MDP size{};
  size.func = GET_MEMO_SIZE_XB;
  size.dbfHandle = handle_;
  size.memoNo = memo_no;
  int32_t rc = MARLIX(&size);
  if (rc != 0) return rc;
  if (size.memoBytes == 0) return 0;
  text->resize(size.memoBytes);
  MDP get{};
  get.func = GET_MEMO_XB;
  get.dbfHandle = handle_;
  get.memoNo = memo_no;
  get.memoData = text->data();
  get.memoBytes = size.memoBytes;
  rc = MARLIX(&get);
  if (rc != 0) text->clear();
  return rc;
}

Index::~Index() { Close(); }

int Index::Open(const std::string &path, const Table *data, bool write) {
  path_ = path;
  OP op{};
  op.func = OPEN_INDEX_XB;
  op.filename = path.c_str();
  op.asMode = write ? kWriteMode : kReadMode;
  op.xbLink = data != nullptr ? static_cast<int32_t>(data->Handle()) : MLX_NO_DATA_FILE;
  const int32_t rc = MARLIX(&op);
  // These codes mean the file is of another kind, so the user is told that instead of a plain open
  // error.
  if (rc == MLX_NOT_AN_INDEX || rc == MLX_OLD_INDEX_FORMAT || rc == MLX_OS_HANDLE_EOF) {
    return Fail(path, std::string("not an index file (") + CodeText(rc) + ")");
  }
  if (rc != 0) return FailCode(path, "cannot open the index", rc);
  handle_ = op.handle;
  return kExitOk;
}

void Index::Close() {
  if (handle_ == 0) return;
  const int32_t rc = HandleCall(CLOSE_INDEX_XB, handle_);
  if (rc != 0) Note(path_, "closing: " + CodeText(rc));
  handle_ = 0;
}

SIP Index::Stat() const {
  SIP sip{};
  sip.func = STAT_INDEX_XB;
  sip.handle = handle_;
  (void)MARLIX(&sip);
  return sip;
}

}  // namespace marlix::tool
