// marlix/engine.hpp - the engine's life cycle: Init on construction, Exit on
// destruction, settings as a struct.
//
//   marlix::Engine engine;                       // defaults
//   marlix::Engine engine({.handles = 200, .lock_wait_ms = 500});
//
// One Engine per process at a time (a second gives MLX_ALREADY_INITIALISED).
// Exit closes every file still open; Table and Index objects that outlive the
// Engine then close nothing (each remembers the Engine generation it was
// opened under, so a stale object never closes a file of a later Engine).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "marlix/error.hpp"
#include "marlix/order.hpp"

namespace marlix {

// Settings applied at start-up.  0 keeps the engine's default where noted.
struct EngineOptions {
  uint32_t handles = 64;                      // file handles the program wants (IP.JFTsize)
  uint32_t lock_wait_ms = 0;                  // how long a lock request retries a conflicting lock (0: fail at once)
  uint32_t mutex_wait_ms = MLX_WAIT_FOREVER;  // how long a call waits for another thread inside the engine
  uint32_t memo_block_size = 0;               // block size of new memo files (0: 512)
  bool install_orders = true;                 // put the numeric and date compare routines into sort types 10 to 13
};

namespace detail {

// Bumped at every Init and every Exit: a handle is only valid in the
// generation it was opened in.
inline std::atomic<uint64_t> g_generation{1};

inline void SetSysVar(uint32_t item, uintptr_t value) {
  QSP qsp{};
  qsp.item = item;
  qsp.itemValue = value;
  Send(qsp, SET_SYSVARS_XB, "item " + std::to_string(item));
}

inline uintptr_t QuerySysVar(uint32_t item) {
  QSP qsp{};
  qsp.item = item;
  Send(qsp, QUERY_SYSVARS_XB, "item " + std::to_string(item));
  return qsp.itemValue;
}

// Progress of PackRecords and Reindex: percent 1 to 99 while working, 0 at
// the end.  Forwarded from the engine's plain callback to a std::function.
using ProgressFn = std::function<void(uint32_t percent)>;

inline thread_local const ProgressFn *t_progress = nullptr;

inline void *ProgressTrampoline(void *record) {
  const ProgressFn *fn = t_progress;
  if (fn != nullptr && *fn) {
    try {
      (*fn)(static_cast<MarlixProgress *>(record)->percent);
    } catch (...) {
      // An exception must not cross the engine; the callback's own business.
    }
  }
  return nullptr;
}

// Installs fn as the progress routine for the life of the guard.
class ProgressScope {
 public:
  explicit ProgressScope(const ProgressFn &fn) {
    if (!fn) return;
    previous_ = QuerySysVar(SYSVAR_PROGRESS_CALLBACK);
    previous_fn_ = t_progress;
    t_progress = &fn;
    SetSysVar(SYSVAR_PROGRESS_CALLBACK, reinterpret_cast<uintptr_t>(&ProgressTrampoline));
    active_ = true;
  }
  ~ProgressScope() {
    if (!active_) return;
    QSP qsp{};
    qsp.item = SYSVAR_PROGRESS_CALLBACK;
    qsp.itemValue = previous_;
    (void)Call(qsp, SET_SYSVARS_XB);
    t_progress = previous_fn_;
  }
  ProgressScope(const ProgressScope &) = delete;
  ProgressScope &operator=(const ProgressScope &) = delete;

 private:
  bool active_ = false;
  uintptr_t previous_ = 0;
  const ProgressFn *previous_fn_ = nullptr;
};

}  // namespace detail

using ProgressFn = detail::ProgressFn;

// The running engine.  Construction calls Init and applies the options
// (throws Error when Init or a setting fails, leaving the engine exited);
// destruction calls Exit.
class Engine {
 public:
  explicit Engine(const EngineOptions &options = {}) {
    IP ip{};
    ip.JFTsize = options.handles;
    detail::Send(ip, INIT_XB);
    version_ = ip.versionMarlix;
    ++detail::g_generation;
    try {
      if (options.lock_wait_ms != 0) detail::SetSysVar(SYSVAR_LOCK_WAIT, options.lock_wait_ms);
      detail::SetSysVar(SYSVAR_MUTEX_WAIT, options.mutex_wait_ms);
      if (options.memo_block_size != 0) detail::SetSysVar(SYSVAR_MEMO_BLOCK_SIZE, options.memo_block_size);
      if (options.install_orders) {
        int32_t rc = detail::InstallOrders();
        if (rc != 0) throw Error(rc, "SetSysVars", "installing the numeric and date orders");
      }
    } catch (...) {
      Shutdown();
      throw;
    }
  }
  ~Engine() { Shutdown(); }
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  // The engine's version, major * 1000 + minor (2503 is 2.503).
  uint32_t version() const noexcept { return version_; }

  // Reads or sets a system variable (SYSVAR_ names in marlix.h).
  uintptr_t sysvar(uint32_t item) const { return detail::QuerySysVar(item); }
  void set_sysvar(uint32_t item, uintptr_t value) { detail::SetSysVar(item, value); }

 private:
  void Shutdown() noexcept {
    EP ep{};
    (void)detail::Call(ep, EXIT_XB);
    ++detail::g_generation;
  }
  uint32_t version_ = 0;
};

}  // namespace marlix
