#include "common/error_report.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace nachspur
