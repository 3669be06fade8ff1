// The full-screen text lister: key handling, window reading, drawing and the status line.
#include "dbtool/lister.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/console.h"

namespace nachspur {
namespace {

// The whole window from the reader's position on.
void ReadTxt(ListerView& v, ListerReader& Txt) {
  for (std::string& s : v.VirtWin) s.clear();
  v.LastStart.fill(0);
  int i = 0;
  while (i < v.BZ && !Txt.Eof()) {
    ++i;
    v.LastStart[i] = Txt.TextPos();
    Txt.ReadLn(v.VirtWin[i]);
  }
  v.LastEnd = i;
  v.LastStart[i + 1] = Txt.TextPos();
  v.EndReached = Txt.Eof();
}

// Scrolls down by one line; the reader stands at LastStart[LastEnd + 1].
void ReadLnTxt(ListerView& v, ListerReader& Txt) {
  for (int k = 1; k <= v.LastEnd; ++k) {
    v.LastStart[k] = v.LastStart[k + 1];
    v.VirtWin[k] = v.VirtWin[k + 1];
  }
  v.LastStart[v.LastEnd] = Txt.TextPos();
  Txt.ReadLn(v.VirtWin[v.LastEnd]);
  v.LastStart[v.LastEnd + 1] = Txt.TextPos();
  v.EndReached = Txt.Eof();
}

// Scrolls up by one line; the reader stands at the start of the line before LastStart[1].
void ReadPrevLnTxt(ListerView& v, ListerReader& Txt) {
  for (int k = v.LastEnd + 1; k >= 1; --k) {
    v.LastStart[k + 1] = v.LastStart[k];
    v.VirtWin[k + 1] = v.VirtWin[k];
  }
  if (v.LastEnd < v.BZ) {
    ++v.LastEnd;
  } else {
    v.EndReached = false;  // the last line has left the window
  }
  v.LastStart[1] = Txt.TextPos();
  Txt.ReadLn(v.VirtWin[1]);
}

void DrawWindow(const ListerView& v, Screen& screen) {
  const std::size_t first = static_cast<std::size_t>(v.xPos - 1);
  const std::size_t width = static_cast<std::size_t>(std::max(v.BS - 2, 0));
  for (int i = 1; i <= v.BZ; ++i) {
    screen.ClearRow(i - 1, ScreenColour::kText);
    const std::string& line = v.VirtWin[i];
    std::string text = " ";
    if (line.size() > first) text += line.substr(first, width);
    screen.Put(i - 1, 0, text, ScreenColour::kText);
  }
}

// `pos` of `size` in percent, rounded, right-aligned in three characters.
std::string PercentText(std::int64_t pos, std::int64_t size) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%3lld",
                static_cast<long long>((200 * pos + size) / (2 * size)));
  return buf;
}

// A UTF-8 file name in CP437, as the status line shows text.
std::string DisplayName(const std::string& name) {
  return IsValidUtf8(name) ? Utf8ToCp437(name) : name;
}

}  // namespace

void SetGeometry(ListerView& v, int rows, int cols) {
  v.BS = std::max(cols, 1);
  v.BZ = std::clamp(rows - 1, 1, MaxBZ - 2);
}

int GetMaxCol(const ListerView& v) {
  std::size_t longest = 0;
  for (int i = 1; i <= v.BZ; ++i) longest = std::max(longest, v.VirtWin[i].size());
  return static_cast<int>(longest);
}

ListerMove HandleKey(ListerView& v, int key) {
  ListerMove m;
  m.Start = -1;
  const bool up_possible = v.LastStart[1] > 0;
  const bool down_possible = v.LastStart[v.LastEnd + 1] < v.SizeOfTxt && !v.EndReached;
  switch (key) {
    case keys::Pos1:
      m.Start = 0;
      m.ReadAll = true;
      break;
    case keys::Ende:  // an empty file measures -1 and keeps its window
      m.Start = std::max<std::int64_t>(v.SizeOfTxt, 0);
      m.yRel = -v.BZ;
      break;
    case keys::PfeilLinks:
      if (v.xPos > 1) --v.xPos;
      break;
    case keys::PfeilRechts:
      if (GetMaxCol(v) > v.xPos) ++v.xPos;
      break;
    case keys::CtrlLinks:
      v.xPos = std::max(v.xPos - PanCol, 1);
      break;
    case keys::CtrlRechts:  // may pass the longest line
      if (GetMaxCol(v) > v.xPos) v.xPos += PanCol;
      break;
    case keys::PfeilHoch:
      if (up_possible) m.yRel = -1;
      break;
    case keys::PfeilRunter:
      if (down_possible) m.yRel = 1;
      break;
    case keys::BildHoch:
      if (up_possible) m.yRel = -v.BZ;
      break;
    case keys::BildRunter:
      if (down_possible) m.yRel = v.BZ;
      break;
    case keys::CtrlAnfang:
      v.xPos = 1;
      break;
    case keys::CtrlEnde:
      v.xPos = std::max(GetMaxCol(v) - v.BS + 3, 1);
      break;
    case keys::Resize:  // the window has a new size: fill it again from its top line
      m.Start = v.LastStart[1];
      m.ReadAll = true;
      break;
    default:
      break;
  }
  if (m.Start == -1) m.Start = m.yRel > 0 ? v.LastStart[v.LastEnd + 1] : v.LastStart[1];
  return m;
}

void ReadandWrite(ListerView& v, ListerReader& Txt, Screen& screen, ListerMove m) {
  bool dobeep = false;
  if (std::abs(m.yRel) == v.BZ) m.ReadAll = true;  // a move by a whole window re-reads it
  // Places the reader for the read that follows: the target lies 50 % into a newly loaded
  // block for single lines, 90 % before backward and 10 % before forward moves.
  const auto SeekStartpos = [&](std::int64_t pos) {
    const int percent = std::abs(m.yRel) == 1 ? 50 : m.yRel < 0 ? 90 : 10;
    Txt.TextSeekPos(pos, percent);
    if (m.yRel < 0) {
      for (int i = 0; i < -m.yRel; ++i) Txt.ReadPrevLn();
      dobeep = Txt.TextPos() == 0;
    }
  };
  if (m.ReadAll) {
    SeekStartpos(m.Start);
    ReadTxt(v, Txt);
  } else if (m.yRel == -1 && m.Start > 0) {
    SeekStartpos(m.Start);
    ReadPrevLnTxt(v, Txt);
  } else if (m.yRel == 1 && m.Start < v.SizeOfTxt) {
    SeekStartpos(m.Start);
    ReadLnTxt(v, Txt);
  }
  DrawWindow(v, screen);
  if (dobeep || (m.yRel > 0 && v.EndReached)) screen.Beep();
}

void WriteInfo(const ListerView& v, Screen& screen) {
  const int row = v.BZ;
  std::string percent;
  if (v.SizeOfTxt > 0) percent = PercentText(v.LastStart[v.LastEnd + 1], v.SizeOfTxt);
  std::string markers = "  ";
  if (v.xPos > 1) markers[0] = '<';
  if (GetMaxCol(v) > v.BS + v.xPos - 3) markers[1] = '>';
  std::string column = std::to_string(v.xPos);
  if (column.size() < 4) column.resize(4, ' ');

  screen.ClearRow(row, ScreenColour::kStatus);
  screen.Put(row, 0, " Nordlicht, Datei: " + v.Name, ScreenColour::kStatus);
  // Over the end of a long name, as far right as the text fits on 80 columns.
  screen.Put(row, std::max(v.BS - 38, 0),
             "          Pos: " + percent + " % " + markers + " Spalte " + column,
             ScreenColour::kStatus);
}

std::int64_t GetTextSize(ListerReader& Txt) {
  const std::int64_t size = Txt.TextSize();
  Txt.TextSeekPos(size - 1, 0);
  return Txt.ReadChar() == kCtrlZ ? size - 1 : size;
}

void ListText(File& f, Screen& screen, const std::string& name) {
  ListerReader Txt(f);
  ListerView v;
  v.Name = name;
  ScreenSession session(screen);
  SetGeometry(v, screen.Rows(), screen.Cols());
  screen.Clear(ScreenColour::kText);
  v.SizeOfTxt = GetTextSize(Txt);
  ListerMove m{0, 0, true};
  for (;;) {
    ReadandWrite(v, Txt, screen, m);
    WriteInfo(v, screen);
    screen.Refresh();
    const int key = screen.ReadKey();
    if (key == keys::Esc) break;
    if (key == keys::Resize) {
      SetGeometry(v, screen.Rows(), screen.Cols());
      screen.Clear(ScreenColour::kText);
    }
    m = HandleKey(v, key);
  }
}

void Listfile(Platform& os, Screen& screen, const std::string& name) {
  std::unique_ptr<File> f = os.TryOpenRead(name);
  if (!f) return;
  ListText(*f, screen, DisplayName(name));
  f->Close();
}

}  // namespace nachspur
