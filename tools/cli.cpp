/*
 * Splits a subcommand's words into positionals and options, and writes messages and a progress bar
 * to standard error. Failure text funnels through Note: FailCode appends the code's text and calls
 * Fail, whose return value lets a caller print and exit in one statement. ParseArgs reports
 * through Note as well, but answers with a bool. Progress remembers the last percentage it drew,
 * which decides whether to redraw and whether Finish has a line to erase.
 */
#include "tools/cli.h"

#include <unistd.h>

#include <cstdio>

#include "marlix_errors.h"

namespace marlix::tool {

std::string CodeText(int32_t code) { return std::to_string(code) + " (" + marlix_error_text(code) + ")"; }

int Fail(const std::string &file, const std::string &message) {
  Note(file, message);
  return kExitFailed;
}

int FailCode(const std::string &file, const std::string &what, int32_t code) {
  return Fail(file, what + ": " + CodeText(code));
}

void Note(const std::string &file, const std::string &message) {
  if (file.empty()) {
    std::fprintf(stderr, "marlix: %s\n", message.c_str());
  } else {
    std::fprintf(stderr, "marlix: %s: %s\n", file.c_str(), message.c_str());
  }
}

std::string Args::Get(const std::string &name, const std::string &fallback) const {
  auto it = options.find(name);
  // A given flag is stored with an empty string, so Get returns that and not the fallback.
  return it == options.end() || it->second.empty() ? fallback : it->second.back();
}

const std::vector<std::string> &Args::All(const std::string &name) const {
  // Static, so the reference handed out for an absent option stays valid after the call.
  static const std::vector<std::string> kNone;
  auto it = options.find(name);
  return it == options.end() ? kNone : it->second;
}

bool ParseArgs(int argc, char **argv, int first, const std::vector<std::string> &with_value,
               const std::vector<std::string> &flags, Args *args) {
  auto takes_value = [&](const std::string &name) {
    for (const std::string &n : with_value) {
      if (n == name) return true;
    }
    return false;
  };
  auto is_flag = [&](const std::string &name) {
    if (name == "help" || name == "quiet") return true;
    for (const std::string &n : flags) {
      if (n == name) return true;
    }
    return false;
  };
  bool only_positional = false;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (only_positional || a.size() < 2 || a[0] != '-' || a == "-") {
      args->positional.push_back(a);
      continue;
    }
    if (a == "--") {
      only_positional = true;
      continue;
    }
    if (a == "-h") a = "--help";
    if (a == "-q") a = "--quiet";
    if (a.rfind("--", 0) != 0) {
      Note("", "unknown option " + a + " (see --help)");
      return false;
    }
    std::string name = a.substr(2);
    std::string value;
    bool has_value = false;
    // Only the first '=' splits: "--index=a=b" gives the name "index" and the value "a=b".
    const size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (takes_value(name)) {
      if (!has_value) {
        if (i + 1 >= argc) {
          Note("", "option --" + name + " needs a value");
          return false;
        }
        // The next word is taken as it stands, even if it begins with a dash.
        value = argv[++i];
      }
      args->options[name].push_back(value);
    } else if (is_flag(name) && !has_value) {
      args->options[name].push_back("");
    } else {
      Note("", "unknown option --" + name + " (see --help)");
      return false;
    }
  }
  return true;
}

Progress::Progress(std::string label, bool quiet) : label_(std::move(label)), shown_(!quiet && isatty(2) == 1) {}

Progress::~Progress() { Finish(); }

void Progress::Update(uint64_t done, uint64_t total) {
  Percent(total == 0 ? 100 : static_cast<uint32_t>(done * 100 / total));
}

void Progress::Percent(uint32_t percent) {
  if (!shown_ || static_cast<int>(percent) == last_) return;
  if (percent > 100) percent = 100;
  last_ = static_cast<int>(percent);
  constexpr int kWidth = 40;
  // Rounds down: 57 percent fills 22 of the 40 cells and leaves 18 blank.
  const int filled = static_cast<int>(percent) * kWidth / 100;
  std::fprintf(stderr, "\r%s [%.*s%*s] %3u%%", label_.c_str(), filled, "########################################",
               kWidth - filled, "", percent);
  std::fflush(stderr);
}

void Progress::Finish() {
  if (!shown_ || last_ < 0) return;
  // The bar takes 48 columns besides the label (brackets, spaces, 40 cells, "100%"), so 50 blanks
  // cover it.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + 50, "");
  std::fflush(stderr);
  // Makes a second Finish do nothing, as when the destructor follows an explicit call.
  last_ = -1;
}

}  // namespace marlix::tool
