// The registry of descriptors opened by the built-in open.
#include <unistd.h>

#include <unordered_map>

#include "engine/platform/handle_state.h"

namespace marlix::svc::detail {
namespace {

std::unordered_map<int, HandleState> &Registry() {
  // Never deleted, so calls during static destruction still find the map.
  static auto *registry = new std::unordered_map<int, HandleState>();
  return *registry;
}

}  // namespace

std::mutex &RegistryMutex() {
  static auto *mutex = new std::mutex();
  return *mutex;
}

HandleState &StateFor(int fd) {
  auto [it, inserted] = Registry().try_emplace(fd);
  // A descriptor with no entry yet takes its region locks on itself.
  if (inserted) it->second.lock_fd = fd;
  return it->second;
}

void RecordHandle(int fd, int lock_fd) {
  int stale = ForgetHandle(fd);
  // If the stale number was reused for the new lock_fd, closing it would close the new descriptor.
  if (stale >= 0 && stale != lock_fd) (void)close(stale);
  HandleState &state = Registry()[fd];
  state.lock_fd = lock_fd;
  state.ranges.clear();
}

int ForgetHandle(int fd) {
  auto it = Registry().find(fd);
  if (it == Registry().end()) return -1;
  int lock_fd = it->second.lock_fd;
  Registry().erase(it);
  // The caller must close a returned descriptor; -1 means there is no separate one.
  return lock_fd != fd ? lock_fd : -1;
}

}  // namespace marlix::svc::detail
