// A console that keeps what the programs print, for in-process runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"

namespace nachspur {

// Keeps every line in CP437, and the hints apart from them, for tests. Text written without a line end is kept in
// `partial` until the next WriteLine.
class RecordingConsole : public Console {
 public:
  void WriteLine(std::string_view cp437) override {
    lines.push_back(partial + std::string(cp437));
    partial.clear();
  }
  void Write(std::string_view cp437) override { partial += cp437; }
  void GotoColumn(int) override {}
  bool IsTerminal() const override { return terminal; }
  void Hint(std::string_view text) override { hints.emplace_back(text); }
  std::vector<std::string> lines;
  std::vector<std::string> hints;  // what went to standard error, as given
  std::string partial;
  bool terminal = false;
};

}  // namespace nachspur
