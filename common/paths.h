// Paths and names: directories ending in '/', the command tail, and names found whatever
// their case.
#pragma once

#include <optional>
#include <string>

namespace nachspur {

class Platform;

// " " + the arguments joined by single blanks; empty without arguments.
std::string CommandTail(int argc, char** argv);

// `dir` with one trailing '/'; an empty `dir` gives "./".
std::string DirWithSlash(const std::string& dir);

// True when `dir` (ending in '/') is a directory the programs are installed into, as known at
// build time: bin/ of the configured install prefix, and that of the Debian package.
bool IsInstallBinDir(const std::string& dir);

// The user's home: HOME where it is an absolute path, else the home directory of the
// password entry; nullopt when there is none.
std::optional<std::string> UserHome(Platform& os);

// `path` with the user's home at its start written as "~" ("/home/point/x" gives "~/x"),
// for a person to read; unchanged where it does not lie below the home.
std::string HomeAsTilde(Platform& os, const std::string& path);

// The user's data directory for the programs, ending in '/': $XDG_DATA_HOME/nachspur/, where
// XDG_DATA_HOME is an absolute path, else <home>/.local/share/nachspur/ with <home> from HOME
// where that is absolute, else from the password entry; nullopt when there is no home.
std::optional<std::string> UserDataDirectory(Platform& os);

// The program directory, ending in '/': NACHSPUR_HOME where it is set and not empty; else the
// directory of the running program where it already holds NACHSPUR.DAT or NACHSPUR.CFG (any
// case) and is no IsInstallBinDir(); else UserDataDirectory (run-time error 3 without one).
// Nothing is created here.
std::string ProgramDirectory(Platform& os);

// Creates program directory `dir` with mode 0700 (parents as needed) when it is missing and
// is the user's data directory; any other directory is left to fail where it is used.
void MakeMissingDataDirectory(Platform& os, const std::string& dir);

// dir + the entry of `dir` whose name equals `name` ignoring ASCII case (the exact spelling
// wins where several match); dir + name when there is none. `dir` ends in '/'.
std::string FindCaseBlind(Platform& os, const std::string& dir, const std::string& name);

// For a path a user typed: the path itself if it names a file; otherwise a case-blind match
// of its last component in its directory; otherwise the path unchanged.
std::string ResolveUserPath(Platform& os, const std::string& path);

}  // namespace nachspur
