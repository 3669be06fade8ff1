// A console that keeps what the programs print, for in-process runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"

namespace nachspur {

// Keeps every line in CP437, for tests. Text written without a line end is kept in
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
  std::vector<std::string> lines;
  std::string partial;
  bool terminal = false;
};

}  // namespace nachspur
