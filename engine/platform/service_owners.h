// Owners of what the services hand out: a buffer of the allocate service
// and a handle of the open service.  The owner frees or closes when it goes
// out of scope, so every early return of a function that allocates or opens
// gives its buffer and its file back without a hand-written pair.  Release()
// hands the buffer or handle on to a longer-lived owner (a control block).
// Not for the buffers registered with RetainBuffer: a thread that ends inside
// the engine unwinds through its owners, and Exit frees those buffers.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/platform/services.h"

namespace marlix::svc {

class ServiceBuffer {
 public:
  ServiceBuffer() = default;
  ServiceBuffer(const ServiceBuffer &) = delete;
  ServiceBuffer &operator=(const ServiceBuffer &) = delete;
  ServiceBuffer(ServiceBuffer &&other) noexcept : memory_(std::exchange(other.memory_, nullptr)) {}
  ~ServiceBuffer() { Reset(); }

  // Allocates `size` bytes through the allocate service (a buffer held
  // before is freed first).  Returns 0 or the service's error; on an error
  // the owner holds nothing.
  [[nodiscard]] int32_t Allocate(uint32_t size) {
    Reset();
    return AllocateMemory(size, &memory_);
  }

  void *get() const { return memory_; }
  template <typename T>
  T *As() const {
    return static_cast<T *>(memory_);
  }

  // Gives the buffer up without freeing it.
  void *Release() { return std::exchange(memory_, nullptr); }

  // Frees the buffer now (no-op when there is none); the free's error is
  // not reported, as at every free of the engine.
  void Reset() {
    if (memory_ != nullptr) (void)FreeMemory(std::exchange(memory_, nullptr));
  }

 private:
  void *memory_ = nullptr;
};

class ServiceFile {
 public:
  ServiceFile() = default;
  ServiceFile(const ServiceFile &) = delete;
  ServiceFile &operator=(const ServiceFile &) = delete;
  ServiceFile(ServiceFile &&other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
  ~ServiceFile() { (void)Close(); }

  // Opens `name` with `mode` through the open service (a file held before
  // is closed first).  Returns 0 or the service's error.
  [[nodiscard]] int32_t Open(const char *name, uint32_t mode) {
    (void)Close();
    return OpenFile(name, mode, &handle_);
  }

  uint32_t handle() const { return handle_; }

  // Gives the handle up without closing it.
  uint32_t Release() { return std::exchange(handle_, 0u); }

  // Closes the file now and returns the close's result (0 when none is open):
  // for the paths whose result reports a failed close.
  [[nodiscard]] int32_t Close() {
    if (handle_ == 0) return MLX_OK;
    return CloseFile(std::exchange(handle_, 0u));
  }

 private:
  uint32_t handle_ = 0;
};

}  // namespace marlix::svc
