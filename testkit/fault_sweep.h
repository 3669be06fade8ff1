// The sweep of the fault tests: a command run again and again, with its first file
// operation failing, then its second, and so on, until a run no longer reaches the
// operation that is to fail. Each run is checked by the caller.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/run_error.h"

#include "platform/dos_error.h"
#include "platform/platform.h"

#include "testkit/fault_platform.h"

namespace nachspur::testkit {

// One run with operation `k` failing with `err`.
struct FaultRun {
  long k = 0;
  int err = 0;
  bool fired = false;            // the run reached operation k
  std::string op;                // the operation that failed ("write", ...)
  std::optional<int> exit_code;  // the run returned this
  std::optional<int> error;      // or ended with this run-time error
};

// For k = 1, 2, ...: `prepare` makes the run's files afresh, `run` runs the command on a
// FaultPlatform over `real` that fails operation k with `err`, and `check` looks at the
// outcome, until a run no longer reaches operation k (that run is checked too). A run-time
// error must be the injected one, with the number its operation and errno map to. Returns
// the number of runs the fault ended or changed; a sweep that reaches `limit` fails.
inline long EveryFailure(Platform& real, int err, const std::function<void()>& prepare,
                         const std::function<int(FaultPlatform&)>& run,
                         const std::function<void(const FaultRun&)>& check,
                         long limit = 100000) {
  long fired = 0;
  for (long k = 1; k <= limit; ++k) {
    SCOPED_TRACE("errno " + std::to_string(err) + ", failing operation " + std::to_string(k));
    prepare();
    FaultPlatform os(real);
    os.FailAt(k, err);
    FaultRun r;
    r.k = k;
    r.err = err;
    try {
      r.exit_code = run(os);
    } catch (const RunError& e) {
      r.error = e.code();
      EXPECT_TRUE(os.fired()) << "a run-time error without the fault: " << e.what();
      if (os.fired()) {
        EXPECT_EQ(e.code(), DosErrorForOperation(os.fired_op(), err)) << e.what();
      }
    }
    r.fired = os.fired();
    r.op = os.fired_op();
    check(r);
    if (!r.fired) return fired;
    ++fired;
  }
  ADD_FAILURE() << "the runs still reach operation " << limit;
  return fired;
}

}  // namespace nachspur::testkit
