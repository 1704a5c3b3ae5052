// marlix: look at, check, repair and convert data, memo and index files.
#include <cstdio>
#include <cstring>
#include <string>

#include "marlix.h"
#include "tools/cli.h"
#include "tools/commands.h"

namespace marlix::tool {
namespace {

// One row per subcommand, holding all that main needs to parse its arguments, print its help and
// run it. A new subcommand needs a row here and a declaration in commands.h.
struct Command {
  const char *name;
  int (*run)(const Args &);
  // Options followed by a value, named without their dashes. The same name can differ between
  // rows: `from` is a key for dump and a file for memo.
  std::vector<std::string> with_value;
  // Options that stand alone. The common --quiet and --help are listed in no row.
  std::vector<std::string> flags;
  // Has no line end of its own, since both places that print it add one. The second line of memo's
  // usage starts with seven blanks to line up behind "usage: ".
  const char *usage;
  // Ends with a line end, which main relies on: it prints the text and adds nothing.
  const char *help;
};

// The order here is the order of the list that Usage prints. Lookup is by exact name, so it does
// not depend on the order.
const Command kCommands[] = {
    {"info",
     InfoCommand,
     {"data"},
     {},
     "marlix info FILE... [--data DATA.dbf]",
     "Describes data files (version, records and what the file size implies, fields, memo file,\n"
     "language byte) and index files (key expression, key length, sort type, nodes, keys, depth).\n"
     "  --data DATA.dbf   link the indexes to this data file\n"},
    {"dump",
     DumpCommand,
     {"format", "index", "from", "to", "encoding"},
     {"deleted"},
     "marlix dump DATA.dbf [--format csv|json|jsonl] [--deleted] [--index IX3 [--from KEY] [--to KEY]]",
     "Writes the records as text: numbers as numbers, dates as YYYY-MM-DD, logicals as true/false,\n"
     "memos as text, all in UTF-8.\n"
     "  --format F        csv (default, with a header row), json (an array) or jsonl (one object a line)\n"
     "  --deleted         include deleted records, with a _DELETED column (_deleted in JSON)\n"
     "  --index IX3       in the order of this index\n"
     "  --from KEY        start at the first key at or after KEY (with --index)\n"
     "  --to KEY          stop after the last key at or before KEY (with --index)\n"
     "  --encoding CP     code page of the character fields (default: the one the language byte\n"
     "                    names, else CP437); any name iconv knows\n"},
    {"import",
     ImportCommand,
     {"to", "schema", "encoding"},
     {},
     "marlix import FILE.csv --to DATA.dbf [--schema \"NAME C 20, BAL N 12 2, ...\"]",
     "Creates a data file (and its memo file when a memo field is present) from a CSV file whose\n"
     "first row names the fields.\n"
     "  --to DATA.dbf     the data file to create (it must not exist)\n"
     "  --schema S        the fields: NAME TYPE [LENGTH [DECIMALS]], comma-separated; types C N F D L M\n"
     "                    Without it the schema is inferred from the values.\n"
     "  --encoding CP     code page to store character fields in (default CP437)\n"},
    {"create-index",
     CreateIndexCommand,
     {"key", "order", "node-size"},
     {"unique", "duplicates"},
     "marlix create-index DATA.dbf INDEX.ix3 --key EXPR [--unique|--duplicates] [--order bytes|national]",
     "Creates an index over the data file and fills it with the keys of every record.\n"
     "  --key EXPR        key expression: fields joined with +, UPPER(FIELD), SUBSTR(FIELD,start,count)\n"
     "  --unique          one record per key value (default)\n"
     "  --duplicates      equal key values allowed\n"
     "  --order O         bytes (default), national, int16, uint16, int32, uint32\n"
     "  --node-size N     512 (default), 1024 or 2048\n"},
    {"reindex",
     ReindexCommand,
     {"data"},
     {},
     "marlix reindex INDEX.ix3... --data DATA.dbf",
     "Rebuilds indexes from the records of their data file.\n"},
    {"pack",
     PackCommand,
     {"index"},
     {},
     "marlix pack DATA.dbf [--index IX3]...",
     "Removes the deleted records for good, then rebuilds every index named so none is left stale.\n"},
    {"memo",
     MemoCommand,
     {"field", "from"},
     {},
     "marlix memo get DATA.dbf RECNO [--field NAME]\n       marlix memo put DATA.dbf RECNO [--field NAME] [--from "
     "FILE]",
     "get writes the memo of a record to standard output; put stores standard input (or FILE) as\n"
     "its memo and writes the memo number into the record.\n"
     "  --field NAME      the memo field (default: the first memo field)\n"},
    {"check",
     CheckCommand,
     {"index"},
     {},
     "marlix check DATA.dbf [--index IX3]...",
     "Reads everything and reports every inconsistency, one line each, then a count.\n"
     "Exit status: 0 sound, 1 problems found, 2 a file could not be read.\n"
     "Checked: the header against the file size (records beyond the count, a partial last record,\n"
     "the end byte), field descriptors, every memo reference and the memo free list, and for each\n"
     "index its tree, its key count and its keys against the records.\n"},
    {"repair",
     RepairCommand,
     {"index"},
     {"no-backup"},
     "marlix repair DATA.dbf [--index IX3]... [--no-backup]",
     "Mends what check finds without losing a record: records beyond the count are taken back, a\n"
     "partial last record is cut, the end byte written, damaged or stale indexes rebuilt, the memo\n"
     "free list rebuilt from the live memos.  Each file is copied to FILE.bak (FILE.bak.1, ...)\n"
     "before it changes, unless --no-backup.  Reports every change; a second repair changes nothing.\n"},
    {"export",
     ExportCommand,
     {"sqlite", "table", "index"},
     {},
     "marlix export DATA.dbf --sqlite OUT.db [--table NAME] [--index IX3]...",
     "Copies the table into an SQLite database, with its indexes as SQLite indexes where their\n"
     "key expression maps onto columns.\n"},
};

// The caller picks the stream: standard output when help was asked for, standard error when the
// command is missing.
void Usage(FILE *out) {
  std::fprintf(out,
               "usage: marlix COMMAND [ARGS]   (marlix COMMAND --help for each)\n\n"
               "Commands:\n");
  for (const Command &c : kCommands) std::fprintf(out, "  %s\n", c.usage);
  std::fprintf(out, "\nCommon options: --quiet (no progress bar), --help.\n");
}

}  // namespace
}  // namespace marlix::tool

int main(int argc, char **argv) {
  using namespace marlix::tool;
  // Must come first, as argv[1] is read right after it. A bare call is an error, so scripts see a
  // failing status.
  if (argc < 2) {
    Usage(stderr);
    return kExitFailed;
  }
  const std::string name = argv[1];
  // These words are taken before the table is searched, so a subcommand named help could not be
  // reached.
  if (name == "--help" || name == "-h" || name == "help") {
    Usage(stdout);
    return kExitOk;
  }
  if (name == "--version") {
    // The version is one integer with three digits for the minor part: 3007 would print as 3.007.
    // Without the zero padding it would read 3.7.
    std::printf("marlix %d.%03d\n", MARLIX_VERSION / 1000, MARLIX_VERSION % 1000);
    return kExitOk;
  }
  for (const Command &c : kCommands) {
    if (name != c.name) continue;
    Args args;
    // Parsing starts at index 2, behind the program's name and the subcommand. The row's two lists
    // go along so that an option with a value can be told from one without.
    if (!ParseArgs(argc, argv, 2, c.with_value, c.flags, &args)) return kExitFailed;
    // Tested before the command runs, so `marlix pack --help` works although pack itself insists
    // on a data file. Arguments that do not parse have already ended the program by then.
    if (args.Has("help")) {
      std::printf("usage: %s\n\n%s", c.usage, c.help);
      return kExitOk;
    }
    // The command's result becomes the exit status unchanged, so what check returns reaches the
    // shell as it is.
    return c.run(args);
  }
  // Reached only when no row matched, as each path through a matching row returns.
  Note("", "unknown command " + name + " (marlix --help lists them)");
  return kExitFailed;
}
