// A screen for the lister's tests: it keeps its cells as text and takes its keys from a
// script.
#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace nachspur {

class FakeScreen : public Screen {
 public:
  // What the screen showed when a key was asked for.
  struct Snapshot {
    std::vector<std::string> rows;  // CP437, full width
    std::vector<std::string> colours;  // per cell: 'T' text, 'S' status
    int beeps;                      // bells rung so far
  };

  FakeScreen(int rows, int cols, std::vector<int> script)
      : rows_(rows), cols_(cols), script_(script.begin(), script.end()) {
    Clear(ScreenColour::kText);
  }

  void Begin() override { active = true; ++begins; }
  void End() override {
    if (!active) return;
    active = false;
    ++ends;
    Clear(ScreenColour::kText);
  }
  int Rows() override { return rows_; }
  int Cols() override { return cols_; }
  void Clear(ScreenColour colour) override {
    text_.assign(rows_, std::string(cols_, ' '));
    colour_.assign(rows_, std::string(cols_, Code(colour)));
  }
  void ClearRow(int row, ScreenColour colour) override {
    if (row < 0 || row >= rows_) return;
    text_[row].assign(cols_, ' ');
    colour_[row].assign(cols_, Code(colour));
  }
  void Put(int row, int col, std::string_view cp437, ScreenColour colour) override {
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return;
    cp437 = cp437.substr(0, std::min<std::size_t>(cp437.size(), cols_ - col));
    text_[row].replace(col, cp437.size(), cp437);
    colour_[row].replace(col, cp437.size(), std::string(cp437.size(), Code(colour)));
  }
  void Beep() override { ++beeps; }
  void Refresh() override {}
  // The next key of the script, Esc once it has run out. A Resize in the script takes the
  // size set by ResizeBeforeKey.
  int ReadKey() override {
    snapshots.push_back({text_, colour_, beeps});
    if (script_.empty()) return keys::Esc;
    int key = script_.front();
    script_.pop_front();
    if (key == keys::Resize) {
      rows_ = next_rows;
      cols_ = next_cols;
    }
    return key;
  }

  // The row as text without its trailing blanks.
  static std::string Trimmed(const std::string& row) {
    return row.substr(0, row.find_last_not_of(' ') + 1);
  }

  std::vector<Snapshot> snapshots;
  int beeps = 0;
  int begins = 0;
  int ends = 0;
  bool active = false;
  int next_rows = 0, next_cols = 0;

 private:
  static char Code(ScreenColour colour) { return colour == ScreenColour::kText ? 'T' : 'S'; }
  int rows_, cols_;
  std::deque<int> script_;
  std::vector<std::string> text_, colour_;
};

}  // namespace nachspur
