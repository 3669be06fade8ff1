#include "dbtool/lister.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/run_error.h"

#include "platform/posix_platform.h"

#include "testkit/fake_screen.h"
#include "testkit/memory_platform.h"
#include "testkit/temp_dir.h"

namespace nachspur {
namespace {

namespace k = keys;

// Lines "Zeile 1" to "Zeile n", each ended by CR LF.
std::string NumberedLines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "Zeile " + std::to_string(i) + "\r\n";
  return s;
}

// Runs the lister on `bytes` with the key script; Esc ends it when the script has run out.
// snapshots[0] is the first display, snapshots[i] the screen after key i.
FakeScreen RunLister(const std::string& bytes, std::vector<int> script,
                     const std::string& name = "test.txt") {
  OpenMemoryFile f(bytes);
  FakeScreen screen(25, 80, std::move(script));
  ListText(f, screen, name);
  return screen;
}

using Rows = std::vector<std::string>;

// Rows without their trailing blanks, up to the last non-empty one.
Rows Tidy(Rows rows) {
  // Trimming has to come first: a row of 80 blanks only counts as empty once it is cut to "".
  // Empty rows between filled ones stay, so a blank line in the text still counts.
  for (std::string& row : rows) row = FakeScreen::Trimmed(row);
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// The window rows of a snapshot, tidied.
Rows Window(const FakeScreen::Snapshot& s, int bz = 24) {
  // The default of 24 leaves out the status row of a 25-row screen. `bz` must not exceed the
  // snapshot's row count, or the range would run past its end; smaller screens therefore pass
  // their own value.
  return Tidy(Rows(s.rows.begin(), s.rows.begin() + bz));
}

// " Zeile a" to " Zeile b", as the window shows them.
Rows Shown(int a, int b) {
  Rows rows;
  for (int i = a; i <= b; ++i) rows.push_back(" Zeile " + std::to_string(i));
  return rows;
}

// A status line of 80 columns: the name part from column 1, the position part from 43.
std::string Status(const std::string& name_part, const std::string& position_part) {
  // The first resize pads or cuts, so the position part starts at index 42 whatever the name's
  // length. " Nordlicht, Datei: test.txt" has 27 characters and gets 15 blanks. A name part beyond
  // 42 characters would lose its tail here.
  std::string row = name_part;
  row.resize(42, ' ');
  row += position_part;
  row.resize(80, ' ');
  return row;
}

TEST(ListerTest, Geometry) {
  struct Case { int rows, cols, width, height; };
  // The height expected is one row less than the screen, for the status line, but at most 48 and
  // at least 1: 50 rows give 49, held to 48, and 1 row gives 0, raised to 1. The width is taken
  // over unchanged.
  const Case kCases[] = {{25, 80, 80, 24}, {50, 132, 132, 48}, {60, 80, 80, 48}, {1, 20, 20, 1}};
  for (const Case& c : kCases) {
    ListerView v;
    SetGeometry(v, c.rows, c.cols);
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(v.height, c.height);
  }
}

TEST(ListerTest, HandleKey) {
  // A window in the middle of a file, its longest line 100 characters, column 5 in front.
  const auto middle = [] {
    ListerView v;
    // The line offsets count from 1: starts[1] is where the top line begins, and starts[25], one
    // past the 24 lines, is where reading would go on below the window.
    v.line_count = 24;
    v.starts[1] = 1000;
    v.starts[25] = 5000;
    v.text_size = 9000;
    v.lines[3] = std::string(100, 'x');
    v.first_column = 5;
    return v;
  };
  using Change = std::function<void(ListerView&)>;
  const Change none = [](ListerView&) {};
  const Change at_top = [](ListerView& v) { v.starts[1] = 0; };
  // Both values are set here, as at a real end of file. The case "down before a Ctrl-Z" sets
  // end_reached alone, with starts[25] still at 5000 of 9000, and expects no movement either, so
  // the flag by itself must stop downward keys.
  const Change at_end = [](ListerView& v) { v.starts[25] = 9000; v.end_reached = true; };
  const auto column = [](int x) { return [x](ListerView& v) { v.first_column = x; }; };
  struct Case {
    const char* what; int key; Change change; int rows; std::int64_t from; bool read_all;
    int first_column;
  };
  // A negative `rows` asks for lines before `from`, a positive one for lines after it; so up
  // starts from 1000 and down from 5000. Sideways and ignored keys give 0 rows from the unchanged
  // top. Right and pan right act only while the first column is below the longest line's length:
  // from 90 a pan goes to 110, past the 100 characters, and from there no further. The right end
  // is 100 - 77 = 23, which puts the last character in the last of 78 text columns; short lines
  // are held at column 1.
  const Case kCases[] = {
      {"home", k::Pos1, none, 0, 0, true, 5},
      {"end", k::Ende, none, -24, 9000, false, 5},
      {"end of an empty file", k::Ende, [](ListerView& v) { v.text_size = -1; }, -24, 0,
       false, 5},
      {"up", k::PfeilHoch, none, -1, 1000, false, 5},
      {"down", k::PfeilRunter, none, 1, 5000, false, 5},
      {"page up", k::BildHoch, none, -24, 1000, false, 5},
      {"page down", k::BildRunter, none, 24, 5000, false, 5},
      {"up at the top", k::PfeilHoch, at_top, 0, 0, false, 5},
      {"page up at the top", k::BildHoch, at_top, 0, 0, false, 5},
      {"down at the end", k::PfeilRunter, at_end, 0, 1000, false, 5},
      {"page down at the end", k::BildRunter, at_end, 0, 1000, false, 5},
      {"down before a Ctrl-Z", k::PfeilRunter, [](ListerView& v) { v.end_reached = true; }, 0,
       1000, false, 5},
      {"left", k::PfeilLinks, none, 0, 1000, false, 4},
      {"left at column 1", k::PfeilLinks, column(1), 0, 1000, false, 1},
      {"right", k::PfeilRechts, none, 0, 1000, false, 6},
      {"right at the longest line", k::PfeilRechts, column(100), 0, 1000, false, 100},
      {"pan left", k::CtrlLinks, column(30), 0, 1000, false, 10},
      {"pan left near column 1", k::CtrlLinks, none, 0, 1000, false, 1},
      {"pan right", k::CtrlRechts, none, 0, 1000, false, 25},
      {"pan right past the longest line", k::CtrlRechts, column(90), 0, 1000, false, 110},
      {"pan right beyond it", k::CtrlRechts, column(110), 0, 1000, false, 110},
      {"column 1", k::CtrlAnfang, column(50), 0, 1000, false, 1},
      {"right end", k::CtrlEnde, none, 0, 1000, false, 23},
      {"right end of short lines", k::CtrlEnde,
       [](ListerView& v) { v.lines[3] = "kurz"; }, 0, 1000, false, 1},
      {"ins", k::Einfg, none, 0, 1000, false, 5},
      {"del", k::Entf, none, 0, 1000, false, 5},
      {"ctrl+page down", k::CtrlBildRunter, none, 0, 1000, false, 5},
      {"ctrl+page up", k::CtrlBildHoch, none, 0, 1000, false, 5},
      {"other special key", 0, none, 0, 1000, false, 5},
      {"letter", 'a', none, 0, 1000, false, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh view, because HandleKey changes first_column in the view it is
    // given.
    ListerView v = middle();
    c.change(v);
    const ListerMove m = HandleKey(v, c.key);
    EXPECT_EQ(m.rows, c.rows);
    EXPECT_EQ(m.from, c.from);
    EXPECT_EQ(m.read_all, c.read_all);
    EXPECT_EQ(v.first_column, c.first_column);
  }
}

// Esc, q and Q leave at once, whatever follows them; Ctrl-C is a page down.
TEST(ListerTest, KeysThatLeave) {
  struct Case { const char* what; int key; bool leaves; };
  const Case kCases[] = {{"Esc", k::Esc, true},       {"q", 'q', true},
                         {"Q", 'Q', true},            {"Ctrl-C", k::BildRunter, false},
                         {"other letter", 'x', false}, {"other special key", 0, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LeavesLister(c.key), c.leaves);
    const FakeScreen s = RunLister(NumberedLines(100), {c.key, k::BildRunter});
    // Left: only the first display was seen; else the key and the page down were read.
    EXPECT_EQ(s.snapshots.size(), c.leaves ? 1u : 3u);
    EXPECT_EQ(s.ends, 1);
  }
}

TEST(ListerTest, FileShorterThanTheWindow) {
  const FakeScreen s = RunLister("eins\r\nzwei\r\ndrei\r\n",
                           {k::PfeilRunter, k::BildRunter, k::PfeilHoch, k::BildHoch, k::Ende});
  // An assertion that stops the test, since snapshots 4 and 5 are indexed further down.
  ASSERT_EQ(s.snapshots.size(), 6u);
  for (const FakeScreen::Snapshot& snap : s.snapshots) {
    EXPECT_EQ(Window(snap), (Rows{" eins", " zwei", " drei"}));
    EXPECT_EQ(snap.rows[24],
              Status(" Nordlicht, Datei: test.txt", "          Pos: 100 %    Spalte 1"));
    EXPECT_EQ(snap.colours[0], std::string(80, 'T'));
    EXPECT_EQ(snap.colours[23], std::string(80, 'T'));
    EXPECT_EQ(snap.colours[24], std::string(80, 'S'));
  }
  // Up and down do nothing; the end key arrives at the start of the file and rings.
  EXPECT_EQ(s.snapshots[4].beeps, 0);
  // Bell counts add up over the run, so the step from 0 to 1 belongs to the end key alone.
  EXPECT_EQ(s.snapshots[5].beeps, 1);
  // FakeScreen counts an End only while it is active, so this shows that the screen was given
  // back, not that End was called just once.
  EXPECT_EQ(s.ends, 1);
  EXPECT_EQ(s.snapshots.back().rows.size(), 25u);
}

TEST(ListerTest, ScrollsByLinesAndPages) {
  // 100 lines of 992 bytes: "Zeile 1" to "Zeile 9" take 9 bytes, to "Zeile 99" 10, and 11.
  const std::vector<int> keys = {
      k::BildRunter, k::BildRunter, k::BildRunter,  // 25-48, 49-72, 73-96
      k::BildRunter,                                // 97-100, and the bell
      k::BildRunter, k::PfeilRunter,                // nothing more below
      k::PfeilHoch,                                 // 96-100
      k::Ende,                                      // 77-100
      k::PfeilHoch, k::PfeilRunter,                 // 76-99, then 77-100 with the bell
      k::Pos1, k::PfeilRunter,                      // 1-24, 2-25
      k::PfeilHoch, k::PfeilHoch,                   // 1-24 with the bell, then nothing
      k::BildRunter, k::BildHoch,                   // 25-48, then 1-24 with the bell
  };
  struct Expect { int first, last, beeps; const char* percent; };
  const Expect kAfter[] = {
      {1, 24, 0, " 23"},  {25, 48, 0, " 47"}, {49, 72, 0, " 72"}, {73, 96, 0, " 96"},
      {97, 100, 1, "100"}, {97, 100, 1, "100"}, {97, 100, 1, "100"}, {96, 100, 1, "100"},
      {77, 100, 1, "100"}, {76, 99, 1, " 99"}, {77, 100, 2, "100"}, {1, 24, 2, " 23"},
      {2, 25, 2, " 24"},  {1, 24, 3, " 23"}, {1, 24, 3, " 23"},  {25, 48, 3, " 47"},
      {1, 24, 4, " 23"},
  };
  const FakeScreen s = RunLister(NumberedLines(100), keys);
  ASSERT_EQ(s.snapshots.size(), std::size(kAfter));
  for (std::size_t i = 0; i < std::size(kAfter); ++i) {
    SCOPED_TRACE(testing::Message() << "after key " << i);
    const Expect& e = kAfter[i];
    EXPECT_EQ(Window(s.snapshots[i]), Shown(e.first, e.last));
    EXPECT_EQ(s.snapshots[i].beeps, e.beeps);
    EXPECT_EQ(s.snapshots[i].rows[24],
              Status(" Nordlicht, Datei: test.txt",
                     std::string("          Pos: ") + e.percent + " %    Spalte 1"));
  }
}

TEST(ListerTest, PansAcrossLongLines) {
  std::string longest;
  for (int i = 0; i < 30; ++i) longest += "0123456789";  // 300 characters, shown up to 255
  const std::string bytes = longest + "\r\n" + std::string(100, 'm') + "\r\nkurz\r\n";
  const std::vector<int> keys = {k::CtrlEnde, k::PfeilRechts, k::CtrlRechts, k::CtrlRechts,
                                 k::CtrlRechts, k::CtrlRechts, k::CtrlRechts, k::PfeilRechts,
                                 k::CtrlLinks, k::CtrlAnfang, k::PfeilLinks, k::CtrlRechts};
  struct Expect { int first_column; const char* markers; };
  // The markers tell on which side text is hidden. Column 178 is 255 - 77, so columns 178 to 255
  // fill the window and only "<" remains; at 21 the window ends at 98 and both show. Pans add 20
  // up to 259, where the start lies past the 255 characters and moving right stops.
  const Expect kAfter[] = {{1, " >"},   {178, "< "}, {179, "< "}, {199, "< "},
                           {219, "< "}, {239, "< "}, {259, "< "}, {259, "< "},
                           {259, "< "}, {239, "< "}, {1, " >"},   {1, " >"},
                           {21, "<>"}};
  const FakeScreen s = RunLister(bytes, keys);
  ASSERT_EQ(s.snapshots.size(), std::size(kAfter));
  for (std::size_t i = 0; i < std::size(kAfter); ++i) {
    SCOPED_TRACE(testing::Message() << "after key " << i);
    const int x = kAfter[i].first_column;
    // The size test keeps substr from throwing when the window starts beyond the line's end. With
    // x = 178, "kurz" gives a lone blank, which Tidy then removes.
    const auto visible = [&](const std::string& line) {
      return " " + (line.size() >= static_cast<std::size_t>(x) ? line.substr(x - 1, 78) : "");
    };
    EXPECT_EQ(Window(s.snapshots[i]),
              Tidy({visible(longest.substr(0, 255)), visible(std::string(100, 'm')),
                    visible("kurz")}));
    std::string column = std::to_string(x);
    column.resize(4, ' ');
    EXPECT_EQ(s.snapshots[i].rows[24],
              Status(" Nordlicht, Datei: test.txt", std::string("          Pos: 100 % ") +
                                                        kAfter[i].markers + " Spalte " +
                                                        column));
  }
  // At the right end the 255th character ('4') stands in column 79, the last one used.
  EXPECT_EQ(s.snapshots[1].rows[0].substr(77, 3), "34 ");
}

// The text size must leave out the final Ctrl-Z for the position to reach 100 %: the last line
// ends at byte 6, and 6 of 7 would show as 86.
TEST(ListerTest, TrailingCtrlZIsNotText) {
  const FakeScreen s = RunLister("a\r\nb\r\n\x1A", {});
  EXPECT_EQ(Window(s.snapshots[0]), (Rows{" a", " b"}));
  EXPECT_EQ(s.snapshots[0].rows[24],
            Status(" Nordlicht, Datei: test.txt", "          Pos: 100 %    Spalte 1"));
}

// The name keeps the columns between the label and the position text (23 on 80 columns,
// none below 58): a longer one is cut at its start, so that its end shows; the position
// text is never overwritten.
TEST(ListerTest, StatusLineCutsALongNameAtItsStart) {
  const std::string path = "~/.local/share/nachspur/NACHSPUR.DAT";  // 36 columns
  const std::string pos = "          Pos: 100 %    Spalte 1";
  struct Case {
    int cols;
    std::string name, row;
  } cases[] = {
      {80, "NACHSPUR.DAT", " Nordlicht, Datei: NACHSPUR.DAT" + std::string(11, ' ') + pos},
      {80, std::string(23, 'n'), " Nordlicht, Datei: " + std::string(23, 'n') + pos},
      {80, "a" + std::string(23, 'n'), " Nordlicht, Datei: " + std::string(23, 'n') + pos},
      {80, path, " Nordlicht, Datei: e/nachspur/NACHSPUR.DAT" + pos},
      {58, path, " Nordlicht, Datei: T" + pos},
      {57, path, " Nordlicht, Datei: " + pos},
      {40, path, " N" + pos.substr(0, 38)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + " columns, " + c.name);
    OpenMemoryFile f("a\r\n");
    FakeScreen screen(25, c.cols, {});
    ListText(f, screen, c.name);
    ASSERT_EQ(screen.snapshots.size(), 1u);
    EXPECT_EQ(FakeScreen::Trimmed(screen.snapshots[0].rows[24]), c.row);
  }
}

TEST(ListerTest, CtrlZInsideTheFileEndsTheText) {
  // The literal is split after \x1A because a hex escape takes in every hex digit that follows,
  // and the "c" would become part of it.
  const FakeScreen s =
      RunLister("a\r\nb\r\n\x1A" "c\r\nd\r\n", {k::PfeilRunter, k::BildRunter});
  for (const FakeScreen::Snapshot& snap : s.snapshots) {
    EXPECT_EQ(Window(snap), (Rows{" a", " b"}));
    EXPECT_EQ(snap.beeps, 0);
  }
}

TEST(ListerTest, EmptyFile) {
  // An empty file has a text size of -1, so there is no percentage to show and its place stays
  // empty instead of reading 0 or 100.
  const FakeScreen s = RunLister("", {k::PfeilRunter, k::BildRunter, k::Ende, k::PfeilHoch});
  for (const FakeScreen::Snapshot& snap : s.snapshots) {
    EXPECT_EQ(Window(snap), Rows{});
    EXPECT_EQ(snap.rows[24],
              Status(" Nordlicht, Datei: test.txt", "          Pos:  %    Spalte 1"));
  }
  EXPECT_EQ(s.snapshots.back().beeps, 1);  // the end key stays at the start
}

TEST(ListerTest, ControlBytesAndCp437ReachTheScreenAsTheyAre) {
  // Each byte fills one cell: the tab is not expanded, and \x84 is not converted.
  const FakeScreen s = RunLister("\x84\tb\x01\x7F\r\n", {});
  EXPECT_EQ(FakeScreen::Trimmed(s.snapshots[0].rows[0]), " \x84\tb\x01\x7F");
}

TEST(ListerTest, NewScreenSizeRefillsTheWindow) {
  OpenMemoryFile f(NumberedLines(100));
  FakeScreen screen(25, 80, {k::BildRunter, k::Resize, k::PfeilRunter});
  screen.next_rows = 10;
  screen.next_cols = 40;
  ListText(f, screen, "test.txt");
  ASSERT_EQ(screen.snapshots.size(), 4u);
  EXPECT_EQ(Window(screen.snapshots[2], 9), Shown(25, 33));
  EXPECT_EQ(screen.snapshots[2].rows.size(), 10u);
  // The position part begins in column 3 of 40 and is cut at the edge.
  EXPECT_EQ(FakeScreen::Trimmed(screen.snapshots[2].rows[9]),
            " N          Pos:  32 %    Spalte 1");
  EXPECT_EQ(Window(screen.snapshots[3], 9), Shown(26, 34));
}

TEST(ListerTest, ReadErrorGivesTheScreenBack) {
  OpenMemoryFile f(NumberedLines(3000));
  f.FailReadsAfter(2);  // the size test and the first window
  FakeScreen screen(25, 80, {k::Ende});
  try {
    ListText(f, screen, "test.txt");
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 100);
  }
  EXPECT_EQ(screen.snapshots.size(), 1u);
  EXPECT_FALSE(screen.active);
  EXPECT_EQ(screen.ends, 1);
}

TEST(ListerTest, ListfileOpensByNameAndShowsItInCp437) {
  const testkit::TempDir tmp("lister");
  const std::filesystem::path dir = tmp.path();
  const std::string name = (dir / "M\xC3\xBCll.txt").string();  // UTF-8 on the disk
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before Listfile opens it.
  std::ofstream(name, std::ios::binary) << "Inhalt\r\n";
  PosixPlatform os;

  FakeScreen missing(25, 80, {});
  Listfile(os, missing, (dir / "fehlt.txt").string());
  EXPECT_EQ(missing.begins, 0);  // the screen is left alone
  EXPECT_TRUE(missing.snapshots.empty());

  FakeScreen shown(25, 200, {});  // wide enough for the whole path
  Listfile(os, shown, name);
  ASSERT_EQ(shown.snapshots.size(), 1u);
  EXPECT_EQ(Window(shown.snapshots[0]), Rows{" Inhalt"});
  const std::string status = shown.snapshots[0].rows[24];
  EXPECT_EQ(status.substr(0, 19), " Nordlicht, Datei: ");
  // The two UTF-8 bytes C3 BC of the name must arrive as the single CP437 byte 81.
  EXPECT_NE(status.find("M\x81ll.txt"), std::string::npos);
  EXPECT_EQ(shown.ends, 1);
}

}  // namespace
}  // namespace nachspur
