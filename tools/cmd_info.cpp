// marlix info: what a data or index file says about itself.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "engine/check/index_check.h"
#include "engine/check/memo_check.h"
#include "engine/check/memo_check_append.h"
#include "engine/index/index_file.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/table.h"
#include "tools/values.h"

namespace marlix::tool {
namespace {

// Expects the type already masked with MLX_SORT_TYPE_MASK, as IndexInfo does; with the duplicates
// or ANSI bits left in, no case would match.
const char *SortName(uint32_t type) {
  switch (type) {
    case MLX_SORT_BYTES:
      return "bytes";
    case MLX_SORT_NATIONAL:
      return "national";
    case MLX_SORT_INT16:
      return "int16";
    case MLX_SORT_UINT16:
      return "uint16";
    case MLX_SORT_INT32:
      return "int32";
    case MLX_SORT_UINT32:
      return "uint32";
    default:
      return type >= MLX_SORT_USER_FIRST && type <= MLX_SORT_USER_LAST ? "program's own" : "none";
  }
}

// Decides by the first four bytes, not by the file's extension. A file that is shorter or cannot
// be opened gives false and goes to DataInfo, whose ReadFacts then reports what is wrong.
bool LooksLikeIndex(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  char id[4] = {};
  in.read(id, 4);
  return in.gcount() == 4 && std::memcmp(id, "31ch", 4) == 0;
}

// The switch has no default, so compilers that warn about unhandled enum values can point out a
// layout added later. The free-list name after it also serves as the fallback.
const char *LayoutName(MemoLayout layout) {
  switch (layout) {
    case MemoLayout::kDbase3:
      return "dBASE III layout";
    case MemoLayout::kFoxPro:
      return "FoxPro layout";
    case MemoLayout::kFreeList:
      break;
  }
  return "free-list layout";
}

// The memo file line: its name and layout, and what its header says.
void MemoInfo(const check::DataFacts &f) {
  const std::string memo = check::MemoPathOf(f);
  std::ifstream in(memo, std::ios::binary);
  if (!in) {
    std::printf("  memo file        %s (missing)\n", memo.c_str());
  } else if (f.has_memo) {
    // The buffer starts as zeros, so bytes missing from a short header read as 0.
    uint8_t h[24] = {};
    in.read(reinterpret_cast<char *>(h), sizeof h);
    // The block size is little-endian at offset 20: bytes 00 02 00 00 give 512. The top byte is
    // widened to unsigned before the shift, since shifting a set high bit into an int's sign is
    // not portable.
    const uint32_t bs = h[20] | h[21] << 8 | h[22] << 16 | static_cast<uint32_t>(h[23]) << 24;
    std::printf("  memo file        %s (%s), block size %u\n", memo.c_str(), LayoutName(f.memo_layout), bs);
  } else {
    check::MemoFacts facts;
    check::CheckReport header;  // header findings are for marlix check
    std::string why;
    // The other layouts are read by the append-memo checker, called here for the facts it
    // collects. Only an unreadable file changes the output: the reason then takes the place of the
    // sizes.
    if (check::CheckAppendMemoFile(memo, f.memo_layout, {}, &facts, &header, &why) != check::Verdict::kReadable) {
      std::printf("  memo file        %s (%s): %s\n", memo.c_str(), LayoutName(f.memo_layout), why.c_str());
    } else {
      std::printf("  memo file        %s (%s), block size %u, next block %u, %llu bytes\n", memo.c_str(),
                  LayoutName(f.memo_layout), facts.block_size, facts.next_free,
                  static_cast<unsigned long long>(facts.file_size));
    }
  }
}

// Works from ReadFacts alone and does not open the file through the engine, so the header is shown
// as the checker read it.
int DataInfo(const std::string &path) {
  check::DataFacts f;
  if (int rc = ReadFacts(path, &f); rc != kExitOk) return rc;
  std::printf("%s: data file\n", path.c_str());
  std::printf("  version byte     0x%02X%s\n", f.version, f.has_memo || f.foreign_memo ? " (with a memo file)" : "");
  // How many whole records fit behind the header, to set against the header's own count. A
  // 1000-byte file with a 97-byte header and 30-byte records holds 903 / 30 = 30, the odd 3 bytes
  // being dropped. The tests avoid a division by zero and an unsigned wrap when the file is
  // shorter than its header.
  const uint64_t implied =
      f.record_length == 0 || f.file_size < f.header_length ? 0 : (f.file_size - f.header_length) / f.record_length;
  std::printf("  records          %u (the file size, %llu bytes, holds %llu whole)\n", f.count,
              static_cast<unsigned long long>(f.file_size), static_cast<unsigned long long>(implied));
  std::printf("  record length    %u\n", f.record_length);
  std::printf("  header length    %u\n", f.header_length);
  if (f.month == 0) {
    std::printf("  last update      never\n");
  } else {
    // Years from 70 up count from 1900 and lower ones from 2000: 95 is 1995, 24 is 2024, and a
    // stored 124 is also 2024.
    std::printf("  last update      %04u-%02u-%02u\n", f.year >= 70 ? 1900u + f.year : 2000u + f.year, f.month, f.day);
  }
  const std::string cp = CodePageOfLanguage(f.language);
  std::printf("  language byte    0x%02X (%s)\n", f.language,
              !cp.empty() ? cp.c_str() : "no code page named; CP437 assumed");
  if (f.has_memo || f.foreign_memo) MemoInfo(f);
  std::printf("  fields           %zu\n", f.fields.size());
  for (const check::FieldFacts &field : f.fields) {
    // A zero type byte would put a NUL into the output, so it is shown as a question mark.
    std::printf("    %-10s %c %5u %3u\n", field.name.c_str(), field.type != 0 ? field.type : '?', field.length,
                field.decimals);
  }
  return kExitOk;
}

// The index is opened read-only and closed on return, so with several files only one index is open
// at a time. A null `data` opens it without a link to a data file.
int IndexInfo(const std::string &path, const Table *data) {
  Index index;
  if (int rc = index.Open(path, data, false); rc != kExitOk) return rc;
  const SIP sip = index.Stat();
  std::printf("%s: index file\n", path.c_str());
  std::printf("  key expression   %s\n", sip.keyExp != nullptr ? sip.keyExp : "");
  std::printf("  key length       %u\n", sip.keyLength);
  std::printf("  sort type        %u (%s)%s%s\n", sip.sortFunction & MLX_SORT_TYPE_MASK,
              SortName(sip.sortFunction & MLX_SORT_TYPE_MASK),
              (sip.sortFunction & MLX_SORT_DUPLICATES) != 0 ? ", duplicates allowed" : ", unique",
              (sip.sortFunction & MLX_SORT_ANSI) != 0 ? ", ANSI" : "");
  if (sip.codePage != 0) std::printf("  collate table    code page %u, country %u\n", sip.codePage, sip.countryCode);
  std::printf("  node size        %u\n", sip.nodeSize);
  std::printf("  keys             %u\n", sip.keys);
  IndexControlBlock *icb = nullptr;
  // Depth and node counts come from walking the tree, while the key count above is the one the
  // engine states. A damaged tree is reported in the text and leaves the exit status at kExitOk.
  if (FindIndexFile(index.Handle(), &icb) == 0) {
    TreeCheckReport tree;
    const int32_t rc = CheckIndexTree(icb, &tree);
    std::printf("  depth            %u\n", tree.depth);
    std::printf("  nodes            %u in use, %u free, next node %u\n", tree.reachable_nodes, tree.free_nodes,
                NextNode(icb));
    if (rc != 0) std::printf("  tree             damaged: %s (run marlix check)\n", tree.message);
  }
  if (data != nullptr) std::printf("  data file        %s\n", data->Path().c_str());
  return kExitOk;
}

}  // namespace

int InfoCommand(const Args &args) {
  if (args.positional.empty()) return Fail("", "info needs at least one file (see marlix info --help)");
  Engine engine;
  if (!engine.Ok()) return kExitFailed;
  Table data;
  // Stays null without --data, which Index::Open turns into MLX_NO_DATA_FILE.
  const Table *link = nullptr;
  if (args.Has("data")) {
    if (int rc = data.Open(args.Get("data"), false); rc != kExitOk) return rc;
    link = &data;
  }
  int status = kExitOk;
  for (size_t i = 0; i < args.positional.size(); ++i) {
    if (i > 0) std::printf("\n");
    const std::string &path = args.positional[i];
    const int rc = LooksLikeIndex(path) ? IndexInfo(path, link) : DataInfo(path);
    // One bad file does not stop the rest: the loop goes on and the status of the last failure is
    // returned.
    if (rc != kExitOk) status = rc;
  }
  return status;
}

}  // namespace marlix::tool
