// Hints for a person on standard error, beside the defined text (which stays as it is): where
// the configuration was looked for, a program directory that is none, and the database of an
// earlier version beside the program file. Each hint starts with the program's name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nachspur {

class Console;
class Platform;

// The configuration `file` could not be read. Where it exists: why (no read permission, or
// another reason). Where it does not: the directories `searched`, in their order, and the
// installed example configuration where one is installed.
void HintConfigNotRead(Platform& os, Console& console, std::string_view program,
                       const std::vector<std::string>& searched, const std::string& file);

// Program directory `dir` is about to be used: where NACHSPUR_HOME names it and it is no
// directory (missing, or a file), says so before the run-time error that follows.
void HintHomeNotDirectory(Platform& os, Console& console, std::string_view program,
                          const std::string& dir);

// A new database has been created in program directory `dir`: where that is the user's data
// directory (no NACHSPUR_HOME) while a NACHSPUR.DAT (any case) lies beside the program file,
// where an earlier version kept it, names that file. Nothing is moved or read.
void HintOlderDatabase(Platform& os, Console& console, std::string_view program,
                       const std::string& dir);

}  // namespace nachspur
