// The full-screen text lister: key handling, window reading, drawing and the status line.
#include "dbtool/lister.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/cp437.h"

namespace nachspur {
namespace {

// The whole window from the reader's position on.
void ReadTxt(ListerView& v, ListerReader& Txt) {
  for (std::string& s : v.lines) s.clear();
  v.starts.fill(0);
  int i = 0;
  while (i < v.height && !Txt.Eof()) {
    ++i;
    v.starts[i] = Txt.TextPos();
    Txt.ReadLn(v.lines[i]);
  }
  v.line_count = i;
  v.starts[i + 1] = Txt.TextPos();
  v.end_reached = Txt.Eof();
}

// Scrolls down by one line; the reader stands at starts[line_count + 1].
void ReadLnTxt(ListerView& v, ListerReader& Txt) {
  for (int k = 1; k <= v.line_count; ++k) {
    v.starts[k] = v.starts[k + 1];
    v.lines[k] = v.lines[k + 1];
  }
  v.starts[v.line_count] = Txt.TextPos();
  Txt.ReadLn(v.lines[v.line_count]);
  v.starts[v.line_count + 1] = Txt.TextPos();
  v.end_reached = Txt.Eof();
}

// Scrolls up by one line; the reader stands at the start of the line before starts[1].
void ReadPrevLnTxt(ListerView& v, ListerReader& Txt) {
  for (int k = v.line_count + 1; k >= 1; --k) {
    v.starts[k + 1] = v.starts[k];
    v.lines[k + 1] = v.lines[k];
  }
  if (v.line_count < v.height) {
    ++v.line_count;
  } else {
    v.end_reached = false;  // the last line has left the window
  }
  v.starts[1] = Txt.TextPos();
  Txt.ReadLn(v.lines[1]);
}

void DrawWindow(const ListerView& v, Screen& screen) {
  const std::size_t first = static_cast<std::size_t>(v.first_column - 1);
  const std::size_t width = static_cast<std::size_t>(std::max(v.width - 2, 0));
  for (int i = 1; i <= v.height; ++i) {
    screen.ClearRow(i - 1, ScreenColour::kText);
    const std::string& line = v.lines[i];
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
  v.width = std::max(cols, 1);
  v.height = std::clamp(rows - 1, 1, kWindowSlots - 2);
}

int GetMaxCol(const ListerView& v) {
  std::size_t longest = 0;
  for (int i = 1; i <= v.height; ++i) longest = std::max(longest, v.lines[i].size());
  return static_cast<int>(longest);
}

bool LeavesLister(int key) { return key == keys::Esc || key == 'q' || key == 'Q'; }

ListerMove HandleKey(ListerView& v, int key) {
  ListerMove m;
  m.from = -1;
  const bool up_possible = v.starts[1] > 0;
  const bool down_possible = v.starts[v.line_count + 1] < v.text_size && !v.end_reached;
  switch (key) {
    case keys::Pos1:
      m.from = 0;
      m.read_all = true;
      break;
    case keys::Ende:  // an empty file measures -1 and keeps its window
      m.from = std::max<std::int64_t>(v.text_size, 0);
      m.rows = -v.height;
      break;
    case keys::PfeilLinks:
      if (v.first_column > 1) --v.first_column;
      break;
    case keys::PfeilRechts:
      if (GetMaxCol(v) > v.first_column) ++v.first_column;
      break;
    case keys::CtrlLinks:
      v.first_column = std::max(v.first_column - kPanColumns, 1);
      break;
    case keys::CtrlRechts:  // may pass the longest line
      if (GetMaxCol(v) > v.first_column) v.first_column += kPanColumns;
      break;
    case keys::PfeilHoch:
      if (up_possible) m.rows = -1;
      break;
    case keys::PfeilRunter:
      if (down_possible) m.rows = 1;
      break;
    case keys::BildHoch:
      if (up_possible) m.rows = -v.height;
      break;
    case keys::BildRunter:
      if (down_possible) m.rows = v.height;
      break;
    case keys::CtrlAnfang:
      v.first_column = 1;
      break;
    case keys::CtrlEnde:
      v.first_column = std::max(GetMaxCol(v) - v.width + 3, 1);
      break;
    case keys::Resize:  // the window has a new size: fill it again from its top line
      m.from = v.starts[1];
      m.read_all = true;
      break;
    default:
      break;
  }
  if (m.from == -1) m.from = m.rows > 0 ? v.starts[v.line_count + 1] : v.starts[1];
  return m;
}

void ReadandWrite(ListerView& v, ListerReader& Txt, Screen& screen, ListerMove m) {
  bool dobeep = false;
  if (std::abs(m.rows) == v.height) m.read_all = true;  // a move by a whole window re-reads it
  // Places the reader for the read that follows: the target lies 50 % into a newly loaded
  // block for single lines, 90 % before backward and 10 % before forward moves.
  const auto SeekStartpos = [&](std::int64_t pos) {
    const int percent = std::abs(m.rows) == 1 ? 50 : m.rows < 0 ? 90 : 10;
    Txt.TextSeekPos(pos, percent);
    if (m.rows < 0) {
      for (int i = 0; i < -m.rows; ++i) Txt.ReadPrevLn();
      dobeep = Txt.TextPos() == 0;
    }
  };
  if (m.read_all) {
    SeekStartpos(m.from);
    ReadTxt(v, Txt);
  } else if (m.rows == -1 && m.from > 0) {
    SeekStartpos(m.from);
    ReadPrevLnTxt(v, Txt);
  } else if (m.rows == 1 && m.from < v.text_size) {
    SeekStartpos(m.from);
    ReadLnTxt(v, Txt);
  }
  DrawWindow(v, screen);
  if (dobeep || (m.rows > 0 && v.end_reached)) screen.Beep();
}

void WriteInfo(const ListerView& v, Screen& screen) {
  const int row = v.height;
  std::string percent;
  if (v.text_size > 0) percent = PercentText(v.starts[v.line_count + 1], v.text_size);
  std::string markers = "  ";
  if (v.first_column > 1) markers[0] = '<';
  if (GetMaxCol(v) > v.width + v.first_column - 3) markers[1] = '>';
  std::string column = std::to_string(v.first_column);
  if (column.size() < 4) column.resize(4, ' ');

  // The position text stands as far right as it fits on 80 columns. The name keeps the
  // columns before it: a longer one loses its start, so that the file's own name stays;
  // where no column is left, nothing of it shows.
  const std::string label = " Nordlicht, Datei: ";
  const int position_column = std::max(v.width - 38, 0);
  const std::size_t room =
      static_cast<std::size_t>(std::max(position_column - static_cast<int>(label.size()), 0));
  const std::string name = v.name.size() > room ? v.name.substr(v.name.size() - room) : v.name;
  screen.ClearRow(row, ScreenColour::kStatus);
  screen.Put(row, 0, label + name, ScreenColour::kStatus);
  screen.Put(row, position_column,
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
  v.name = name;
  ScreenSession session(screen);
  SetGeometry(v, screen.Rows(), screen.Cols());
  screen.Clear(ScreenColour::kText);
  v.text_size = GetTextSize(Txt);
  ListerMove m{0, 0, true};
  for (;;) {
    ReadandWrite(v, Txt, screen, m);
    WriteInfo(v, screen);
    screen.Refresh();
    const int key = screen.ReadKey();
    if (LeavesLister(key)) break;
    if (key == keys::Resize) {
      SetGeometry(v, screen.Rows(), screen.Cols());
      screen.Clear(ScreenColour::kText);
    }
    m = HandleKey(v, key);
  }
}

void Listfile(File& f, Screen& screen, const std::string& shown) {
  ListText(f, screen, DisplayName(shown.empty() ? f.path() : shown));
}

void Listfile(Platform& os, Screen& screen, const std::string& name, const std::string& shown) {
  std::unique_ptr<File> f = os.TryOpenRead(name);
  if (!f) return;
  Listfile(*f, screen, shown);
  f->Close();
}

}  // namespace nachspur
