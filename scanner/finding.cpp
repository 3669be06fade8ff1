// The fan-out of findings to the run's outputs.
#include "scanner/finding.h"

#include <cstddef>

#include "base/run_error.h"

namespace nachspur {

void FindingSinks::WriteThrough() {
  std::size_t written = 0;
  try {
    for (; written < sinks_.size(); ++written) sinks_[written]->WriteThrough();
  } catch (const RunError&) {
    for (std::size_t k = 0; k < written; ++k) sinks_[k]->TakeBack();
    throw;
  }
}

}  // namespace nachspur
