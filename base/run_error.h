// A fatal run-time error as a value: the DOS error number and the failed operation with its
// file. The platform throws it; the programs' report of it is common/error_report.h.
#pragma once

#include <stdexcept>
#include <string>

namespace nachspur {

// code(): the DOS error number and exit code; what(): the operation and its file, for
// example "open /home/point/xp/AUTOEXEC/KQWHTMZA.ZE2".
class RunError : public std::runtime_error {
 public:
  RunError(int code, const std::string& place) : std::runtime_error(place), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace nachspur
