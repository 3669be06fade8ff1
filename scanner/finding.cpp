// The fan-out of findings, with their lines, to the run's outputs.
#include "scanner/finding.h"

#include <cstddef>

#include "base/run_error.h"

#include "scanner/finding_lines.h"

namespace nachspur {

// One FindingText serves all findings, so its lines last only until the next Add replaces them.
// Sinks are called in registration order.
FindingSinks::FindingSinks() : text_(std::make_unique<FindingText>()) {}
FindingSinks::~FindingSinks() = default;

void FindingSinks::Add(const Finding& f) {
  text_->Set(f);
  for (FindingSink* s : sinks_) s->Add(f, *text_);
}

void FindingSinks::Add(const GroupFinding& g) {
  text_->Set(g);
  for (FindingSink* s : sinks_) s->Add(g, *text_);
}

void FindingSinks::WriteThrough() {
  std::size_t written = 0;
  try {
    for (; written < sinks_.size(); ++written) sinks_[written]->WriteThrough();
  } catch (const RunError&) {
    // The sink that threw has written nothing by its contract: if sink 2 fails, only 0 and 1 take
    // back.
    for (std::size_t k = 0; k < written; ++k) sinks_[k]->TakeBack();
    throw;
  }
}

}  // namespace nachspur
