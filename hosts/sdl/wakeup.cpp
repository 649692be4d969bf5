#include "hosts/sdl/wakeup.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace hosts::sdl {
namespace {

// The kernel's struct sched_attr (first version, 48 bytes); glibc 2.36 has no wrapper for it.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // for the normal policy: the slice asked for (ns)
  std::uint64_t deadline;
  std::uint64_t period;
};
static_assert(sizeof(SchedAttr) == 48);

constexpr std::uint64_t kSliceNs = 100'000;  // the shortest slice the kernel grants

}  // namespace

bool RequestShortSlices() {
#ifdef SYS_sched_setattr
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.policy = SCHED_OTHER;
  attr.nice = static_cast<std::int32_t>(getpriority(PRIO_PROCESS, 0));
  attr.runtime = kSliceNs;
  return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
#else
  return false;
#endif
}

}  // namespace hosts::sdl
