#include "base/run_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/console.h"
#include "testkit/recording_console.h"

namespace nachspur {
namespace {

TEST(RunErrorTest, TextsOfTheTable) {
  EXPECT_EQ(ErrorText(2), "Datei nicht gefunden");
  EXPECT_EQ(ErrorText(101), "Schreibfehler auf Datentr\x84ger");
  EXPECT_EQ(ErrorText(213), "Collection-Index-Bereichs\x81" "berschreitung ");  // trailing blank
  EXPECT_EQ(ErrorText(99), "- unbekannter Fehler - (99)");
  EXPECT_EQ(ErrorText(86), "DR-DOS: Passwortfehler");
  EXPECT_EQ(ErrorText(86, /*with_86=*/false), "- unbekannter Fehler - (86)");
}

TEST(RunErrorTest, ReportHasThreeLines) {
  RecordingConsole console;
  ReportRunError(RunError(2, "open /x/NACHSPUR.DAT"), console);
  ASSERT_EQ(console.lines.size(), 3u);
  EXPECT_EQ(console.lines[0], "");
  EXPECT_EQ(console.lines[1], "Fehlerklartext: Datei nicht gefunden");
  EXPECT_EQ(console.lines[2], "Runtime error 2 at open /x/NACHSPUR.DAT.");
}

TEST(RunErrorTest, ErrnoMapsByMeaning) {
  struct Case { int err; bool missing_dir; int want; };
  const Case kCases[] = {
      {ENOENT, false, 2}, {ENOENT, true, 3}, {ENOTDIR, false, 3}, {ENAMETOOLONG, false, 3},
      {EACCES, false, 5}, {EPERM, false, 5},  {EISDIR, false, 5},  {EMFILE, false, 4},
      {ENFILE, false, 4}, {EBADF, false, 6},  {ENOMEM, false, 203}, {EXDEV, false, 17},
      {EROFS, false, 150}, {ENOSPC, false, 101}, {ENXIO, false, 5},
  };
  for (const Case& c : kCases) EXPECT_EQ(DosErrorFromErrno(c.err, c.missing_dir), c.want) << c.err;
}

}  // namespace
}  // namespace nachspur
