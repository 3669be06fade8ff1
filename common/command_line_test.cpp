#include "common/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/console.h"

#include "testkit/recording_console.h"

namespace nachspur {
namespace {

void TwoLineUsage(Console& c) {
  c.WriteLine("Aufruf: X");
  c.WriteLine("");
}

TEST(CommandLineTest, HelpAndVersionOnlyAsTheOnlyArgument) {
  struct Case {
    std::vector<std::string> args;
    bool answered;
    std::vector<std::string> lines;
  } cases[] = {
      {{"--version"}, true, {"Titel V2.1"}},
      {{"--help"}, true, {"Aufruf: X", ""}},
      {{}, false, {}},
      {{"--help", "x"}, false, {}},
      {{"--HELP"}, false, {}},
      {{"-h"}, false, {}},
      {{"--versions"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    std::vector<std::string> args = {"prog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    RecordingConsole console;
    EXPECT_EQ(AnswerInfoOption(static_cast<int>(argv.size()), argv.data(), "Titel V2.1",
                               TwoLineUsage, console),
              c.answered);
    EXPECT_EQ(console.lines, c.lines);
  }
}

}  // namespace
}  // namespace nachspur
