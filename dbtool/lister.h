// The full-screen text lister: shows a text file of any size one window at a time, scrolls
// by lines and pages both ways, jumps to the start and the end, pans sideways, and keeps a
// status line with the file name, the position in percent and the first visible column.
// It holds one window of lines and their file offsets, whatever the size of the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dbtool/lister_reader.h"
#include "support/platform.h"
#include "support/screen.h"

namespace nachspur {

// Columns moved by the horizontal jump keys.
inline constexpr int PanCol = 20;
// Line slots of the window. Scrolling up uses two beyond the window (the line that leaves
// it and the offset after that line), so the window has at most MaxBZ - 2 rows.
inline constexpr int MaxBZ = 50;

// Everything the lister knows between two keys. Slots count from 1, as the rows do.
struct ListerView {
  std::string Name;  // as the status line shows it (CP437)
  int BS = 80;       // window width in columns
  int BZ = 24;       // window height in rows; the status line is the row below
  std::array<std::string, MaxBZ + 1> VirtWin;       // [1..LastEnd]: the lines shown
  std::array<std::int64_t, MaxBZ + 1> LastStart{};  // [k]: offset of line k; [LastEnd + 1]:
                                                    // the offset just after the last line
  int LastEnd = 0;             // lines in the window, 0 to BZ
  std::int64_t SizeOfTxt = 0;  // length of the text; -1 for an empty file
  int xPos = 1;                // first visible column, at least 1
  bool EndReached = false;     // nothing follows LastStart[LastEnd + 1] (end of file or Ctrl-Z)
};

// A vertical move that a key asks for.
struct ListerMove {
  int yRel = 0;            // lines: 0, 1, -1, BZ or -BZ
  std::int64_t Start = 0;  // the offset the move starts from
  bool ReadAll = false;    // read the whole window from Start
};

// The window for a screen of `rows` x `cols`: all columns, all rows but the last, at most
// MaxBZ - 2 rows.
void SetGeometry(ListerView& v, int rows, int cols);
// Length of the longest line in the window.
int GetMaxCol(const ListerView& v);
// Acts on one key other than Esc: pans by changing xPos and returns the vertical move, which
// is no move where the key has no action or the move is not possible.
ListerMove HandleKey(ListerView& v, int key);
// Reads the lines that `m` asks for into the window, draws the window, and rings the bell
// when an upward move arrives at the file's first line or a downward one at its last.
void ReadandWrite(ListerView& v, ListerReader& Txt, Screen& screen, ListerMove m);
// Draws the status line.
void WriteInfo(const ListerView& v, Screen& screen);
// Length of the text: the file's size, less a Ctrl-Z in its last byte; -1 for an empty file.
std::int64_t GetTextSize(ListerReader& Txt);

// Shows the text of `f`, under the name `name` (CP437), until the user presses Esc; then the
// screen is cleared and given back.
void ListText(File& f, Screen& screen, const std::string& name);
// Shows the file `name` in the lister. Returns at once, leaving the screen alone, when the
// file cannot be opened. Read errors throw RunError; the screen is given back first.
void Listfile(Platform& os, Screen& screen, const std::string& name);

}  // namespace nachspur
