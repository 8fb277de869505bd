#pragma once
// The processor time this whole process has used so far (every thread, user and system), in
// seconds: what an idle-cost benchmark reads before and after its quiet stretch.

#include <time.h>

namespace tavik::bench {

inline double process_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace tavik::bench
