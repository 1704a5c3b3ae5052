// The demo's system calls on Linux: a standard thread (the system's default
// stack: the 32768 bytes of the Windows form are below what a Linux thread
// may be given safely) waited for through a condition variable with a
// time-out, sleep_for and getpid.  Linux shows no critical-error dialogs.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "demo/system_calls.h"

namespace marlix::demo {

void PauseMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

void SwitchOffErrorDialogs() {}

struct DemoThread::State {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

DemoThread::DemoThread() : state_(new State) {}
DemoThread::~DemoThread() { Join(); }

int32_t DemoThread::Start(void (*body)(void *), void *argument) {
  State *state = state_.get();
  try {
    state->thread = std::thread([state, body, argument] {
      body(argument);
      std::lock_guard<std::mutex> lock(state->mutex);
      state->done = true;
      state->ended.notify_all();
    });
  } catch (const std::system_error &e) {
    return e.code().value() != 0 ? e.code().value() : 8;
  }
  return 0;
}

bool DemoThread::WaitFor(uint32_t ms) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return !state_->thread.joinable() ||
         state_->ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return state_->done; });
}

void DemoThread::Join() {
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace marlix::demo
