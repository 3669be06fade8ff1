#include "common/program_run.h"

#include <gtest/gtest.h>

#include "testkit/memory_platform.h"
#include "testkit/recording_console.h"

namespace nachspur {
namespace {

// The figures come from the platform's environment; a value that is no number is reported
// once and left unset, as is an empty one.
TEST(SimulatedMemoryTest, TheVariablesOfThePlatformsEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::uint64_t> free, xms;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, std::nullopt, {}},
      {{{"NACHSPUR_FREE_MEMORY", "4000000"}, {"NACHSPUR_XMS_KB", "0"}}, 4000000, 0, {}},
      {{{"NACHSPUR_FREE_MEMORY", ""}, {"NACHSPUR_XMS_KB", "18446744073709551615"}},
       std::nullopt, UINT64_MAX, {}},
      {{{"NACHSPUR_FREE_MEMORY", "1e9"}, {"NACHSPUR_XMS_KB", "abc"}},
       std::nullopt,
       std::nullopt,
       {"NACHSPUR_FREE_MEMORY: ung\x81ltiger Wert \"1e9\", wird nicht beachtet",
        "NACHSPUR_XMS_KB: ung\x81ltiger Wert \"abc\", wird nicht beachtet"}},
  };
  for (const Case& c : cases) {
    MemoryPlatform os;
    os.env = c.env;
    RecordingConsole errors;
    const SimulatedMemory figures = SimulatedMemoryOf(os, errors);
    EXPECT_EQ(figures.free_bytes, c.free);
    EXPECT_EQ(figures.second_level_kb, c.xms);
    EXPECT_EQ(errors.lines, c.lines);
  }
}

}  // namespace
}  // namespace nachspur
