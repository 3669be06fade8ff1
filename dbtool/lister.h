// The full-screen text lister: shows a text file of any size one window at a time, scrolls
// by lines and pages both ways, jumps to the start and the end, pans sideways, and keeps a
// status line with the file's name, the position in percent and the first visible column.
// It holds one window of lines and their file offsets, whatever the size of the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/screen.h"

#include "dbtool/lister_reader.h"

namespace nachspur {

// Columns moved by the horizontal jump keys.
inline constexpr int kPanColumns = 20;
// Line slots of the window. Scrolling up uses two beyond the window (the line that leaves
// it and the offset after that line), so the window has at most kWindowSlots - 2 rows.
inline constexpr int kWindowSlots = 50;

// Everything the lister knows between two keys. Slots count from 1, as the rows do.
// Glossary of the lister's short names: BS width, BZ height, VirtWin lines, LastStart
// starts, LastEnd line_count, xPos first_column, SizeOfTxt text_size, yRel (a move's) rows.
struct ListerView {
  std::string name;  // as the status line shows it (CP437)
  int width = 80;    // window width in columns
  int height = 24;   // window height in rows; the status line is the row below
  std::array<std::string, kWindowSlots + 1> lines;      // [1..line_count]: the lines shown
  std::array<std::int64_t, kWindowSlots + 1> starts{};  // [k]: offset of line k;
                                                        // [line_count + 1]: the offset just
                                                        // after the last line
  int line_count = 0;          // lines in the window, 0 to height
  std::int64_t text_size = 0;  // length of the text; -1 for an empty file
  int first_column = 1;        // first visible column, at least 1
  bool end_reached = false;    // nothing follows starts[line_count + 1] (end of file or Ctrl-Z)
};

// A vertical move that a key asks for.
struct ListerMove {
  int rows = 0;           // lines: 0, 1, -1, height or -height
  std::int64_t from = 0;  // the offset the move starts from
  bool read_all = false;  // read the whole window from `from`
};

// The window for a screen of `rows` x `cols`: all columns, all rows but the last, at most
// kWindowSlots - 2 rows.
void SetGeometry(ListerView& v, int rows, int cols);
// Length of the longest line in the window.
int GetMaxCol(const ListerView& v);
// True for the keys that leave the lister: Esc, and q or Q as in less. Ctrl-C is the
// control-key layout's page down and stays one.
bool LeavesLister(int key);
// Acts on one key that does not leave the lister: pans by changing first_column and returns the vertical
// move, which is no move where the key has no action or the move is not possible.
ListerMove HandleKey(ListerView& v, int key);
// Reads the lines that `m` asks for into the window, draws the window, and rings the bell
// when an upward move arrives at the file's first line or a downward one at its last.
void ReadandWrite(ListerView& v, ListerReader& Txt, Screen& screen, ListerMove m);
// Draws the status line.
void WriteInfo(const ListerView& v, Screen& screen);
// Length of the text: the file's size, less a Ctrl-Z in its last byte; -1 for an empty file.
std::int64_t GetTextSize(ListerReader& Txt);

// Shows the text of `f`, under the name `name` (CP437), until the user presses a key that
// leaves it; then the screen is cleared and given back.
void ListText(File& f, Screen& screen, const std::string& name);
// Shows the text of the open file `f` from its current position, under the name `shown`
// where that is given (a UTF-8 path), else under its own name.
void Listfile(File& f, Screen& screen, const std::string& shown = "");
// Shows the file `name` in the lister, under the name `shown` where that is given (a UTF-8
// path, as `name` is). Returns at once, leaving the screen alone, when the file cannot be
// opened. Read errors throw RunError; the screen is given back first.
void Listfile(Platform& os, Screen& screen, const std::string& name,
              const std::string& shown = "");

}  // namespace nachspur
