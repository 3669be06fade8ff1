// The lines of a finding, on the console and in the report body: the one place that gives a
// finding of the scan or a group of the statistics its words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scanner/finding.h"

namespace nachspur {

// Behind a code that matches a FAKE statement, in the scan's findings and the statistics.
inline constexpr std::string_view kFakeSuffix = " / Bekannte FAKE-Reg.!";

// The console shows a finding in a line or two; the body gives it its block, the persons'
// names and addresses in one column.
enum class LinesFor { kConsole, kBody };

// The lines of one finding for both outputs, each line made once: those of the console,
// those of the body, and those both show (a column of persons).
class FindingText {
 public:
  FindingText() = default;
  // The lines of `f` in place of those held (the room is kept for the next finding).
  void Set(const Finding& f);
  void Set(const GroupFinding& g);
  // Calls `line` with each line of `to` (CP437, without its line end), in their order.
  template <class Line>
  void ForEach(LinesFor to, Line&& line) const {
    const Shown mine = to == LinesFor::kConsole ? Shown::kConsole : Shown::kBody;
    for (const Entry& e : lines_) {
      if (e.where == mine || e.where == Shown::kBoth) line(std::string_view(e.text));
    }
  }

  // The builders of the lines, in their order: a console line, a body line, a line of both.
  void Console(std::string text) { lines_.push_back({Shown::kConsole, std::move(text)}); }
  void Body(std::string text) { lines_.push_back({Shown::kBody, std::move(text)}); }
  void Both(std::string text) { lines_.push_back({Shown::kBoth, std::move(text)}); }

 private:
  enum class Shown : std::uint8_t { kConsole, kBody, kBoth };
  struct Entry {
    Shown where;
    std::string text;
  };
  std::vector<Entry> lines_;
};

}  // namespace nachspur
