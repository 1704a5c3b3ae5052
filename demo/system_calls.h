// The demo's calls of the system besides MARLIX: a second thread with a
// 32768-byte stack that the menu thread waits for with a time-out, sleeping,
// the process identifier, and switching off the system's critical-error
// dialogs.  One implementation per system: system_calls_windows.cpp (the
// Windows thread, wait, sleep, process-identifier, last-error and
// error-mode calls) and system_calls_posix.cpp.
#pragma once

#include <cstdint>
#include <memory>

namespace marlix::demo {

// Sleeps `ms` milliseconds.
void PauseMs(uint32_t ms);

// The current process's identifier.
uint32_t ProcessId();

// Makes critical errors (a drive that is not ready, say) fail the call that
// met them instead of asking the user; nothing to do where the system never
// asks.
void SwitchOffErrorDialogs();

// A second thread running `body(argument)`.
class DemoThread {
 public:
  DemoThread();
  ~DemoThread();  // waits for a thread still running
  DemoThread(const DemoThread &) = delete;
  DemoThread &operator=(const DemoThread &) = delete;

  // Starts the thread with a 32768-byte stack; 0, or the system's error
  // (the thread's last error on Windows).
  [[nodiscard]] int32_t Start(void (*body)(void *), void *argument);
  // Waits at most `ms` milliseconds for the thread to end; true when it did.
  bool WaitFor(uint32_t ms);
  // Waits without limit and releases the thread.
  void Join();

  struct State;  // the system's thread and what it runs

 private:
  std::unique_ptr<State> state_;
};

}  // namespace marlix::demo
