// The demo's system calls on Windows: CreateThread with a 32768-byte stack,
// WaitForSingleObject with a time-out, Sleep, GetCurrentProcessId,
// GetLastError and SetErrorMode.
#include <windows.h>

#include "demo/system_calls.h"

namespace marlix::demo {

constexpr SIZE_T kThreadStack = 32768;

void PauseMs(uint32_t ms) { Sleep(ms); }

uint32_t ProcessId() { return GetCurrentProcessId(); }

void SwitchOffErrorDialogs() { SetErrorMode(SEM_FAILCRITICALERRORS); }

struct DemoThread::State {
  HANDLE thread = nullptr;
  void (*body)(void *) = nullptr;
  void *argument = nullptr;
};

namespace {
DWORD WINAPI ThreadMain(LPVOID parameter) {
  // The State must stay alive until body returns; the destructor's Join sees to that.
  auto *state = static_cast<DemoThread::State *>(parameter);
  state->body(state->argument);
  return 0;
}
}  // namespace

DemoThread::DemoThread() : state_(new State) {}
DemoThread::~DemoThread() { Join(); }

int32_t DemoThread::Start(void (*body)(void *), void *argument) {
  // Both fields are set before CreateThread because the new thread may read them at once.
  state_->body = body;
  state_->argument = argument;
  DWORD id = 0;
  state_->thread = CreateThread(nullptr, kThreadStack, &ThreadMain, state_.get(), 0, &id);
  if (state_->thread == nullptr) {
    DWORD error = GetLastError();
    // A last error of 0 still gives a non-zero code, so a caller testing for 0 sees the failure.
    return error != 0 ? static_cast<int32_t>(error) : 8;
  }
  return 0;
}

// A thread that was never started, or is already joined, counts as ended. A time-out returns false
// and leaves the handle open for Join.
bool DemoThread::WaitFor(uint32_t ms) {
  return state_->thread == nullptr || WaitForSingleObject(state_->thread, ms) == WAIT_OBJECT_0;
}

void DemoThread::Join() {
  if (state_->thread == nullptr) return;
  WaitForSingleObject(state_->thread, INFINITE);
  CloseHandle(state_->thread);
  // Clearing the handle makes a later Join, such as the destructor's, return at once.
  state_->thread = nullptr;
}

}  // namespace marlix::demo
