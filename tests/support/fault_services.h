// A fault-injecting service table for tests.
//
// Install() puts a forwarding routine into each chosen vector slot through
// SetVectors, so the engine takes its real replacement path.  Each forwarder
// counts its calls and passes them on to the built-in routine, unless a fault
// armed on its slot fires: the nth call after Arm (1-based) fails with the
// chosen code, once or on every call from then on.  The fault loop of a
// multi-step operation is:
//
//   for (uint32_t n = 1;; ++n) {
//     build the fixture; faults.Arm(VECTOR_WRITE_FILE, n, MLX_OS_DISK_FULL);
//     run the operation; bool fired = faults.Fired(); faults.Disarm();
//     check the result and the files; if (!fired) break;
//   }
//
// Effects other than a plain failure: a read or write that moves one byte
// less than asked and reports that count as success (kShortCount), and an
// allocation that reports success with a null pointer (kNullPointer).
// FixDateTime() makes the date-time service report fixed values.
//
// One table per process (Instance()); not for use from several threads that
// arm and disarm at once (counting is thread-safe).
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "marlix.h"

namespace marlix::test {

class FaultServices {
 public:
  enum class Effect { kFail, kShortCount, kNullPointer };

  static FaultServices &Instance();

  // The slots Install() takes by default: files (2-4, 6, 8-16), memory (19,
  // 26), collate and country (20, 21), temp dir (24), date and time (28),
  // upper case (29).  Not the exit list, error class, memory available,
  // system info, handle count and mutex slots.
  static std::vector<uint32_t> DefaultSlots();

  // Installs the forwarders in `slots` (replacing whatever was there) and
  // resets the counts.  Calls SetVectors, so the engine may be initialised
  // or not.
  void Install(const std::vector<uint32_t> &slots = DefaultSlots());
  // Puts 0 back into every slot Install() took; disarms and resets.
  void Uninstall();

  // The nth call of `slot` from now on fails with `code` (from then on when
  // `from_then_on`).  Replaces an earlier fault on that slot.
  void Arm(uint32_t slot, uint32_t nth, int32_t code, bool from_then_on = false);
  void ArmEffect(uint32_t slot, uint32_t nth, Effect effect, bool from_then_on = false);
  void Disarm();
  // Whether an armed fault has fired since the last Arm/Disarm.
  bool Fired() const { return fired_.load(); }

  // Calls of `slot` since Install() or ResetCounts().
  uint32_t Calls(uint32_t slot) const { return slot < VECTOR_COUNT ? calls_[slot].load() : 0; }
  void ResetCounts();

  // Makes service 28 report these values (until ReleaseDateTime or
  // Uninstall); needs slot 28 installed.
  void FixDateTime(uint32_t time, uint32_t date, uint32_t weekday_and_zone);
  void ReleaseDateTime() { date_time_fixed_.store(false); }

  // Internal to the forwarders: counts the call and says whether it fails.
  struct Decision {
    bool inject;
    Effect effect;
    int32_t code;
  };
  Decision OnCall(uint32_t slot);
  bool DateTimeFixed(uint32_t *time, uint32_t *date, uint32_t *weekday_and_zone) const;

 private:
  struct Fault {
    std::atomic<bool> armed{false};
    std::atomic<uint32_t> nth{0};
    std::atomic<uint32_t> seen{0};
    std::atomic<int32_t> code{0};
    std::atomic<int> effect{0};
    std::atomic<bool> from_then_on{false};
  };

  std::atomic<uint32_t> calls_[VECTOR_COUNT] = {};
  Fault faults_[VECTOR_COUNT];
  std::atomic<bool> fired_{false};
  std::vector<uint32_t> installed_;
  std::atomic<bool> date_time_fixed_{false};
  std::atomic<uint32_t> fixed_time_{0}, fixed_date_{0}, fixed_weekday_{0};
};

}  // namespace marlix::test
