// Paths and names: directories ending in '/', the command tail, and names found whatever
// their case.
#pragma once

#include <string>

namespace nachspur {

class Platform;

// " " + the arguments joined by single blanks; empty without arguments.
std::string CommandTail(int argc, char** argv);

// `dir` with one trailing '/'; an empty `dir` gives "./".
std::string DirWithSlash(const std::string& dir);

// The program directory, ending in '/': NACHSPUR_HOME where it is set and not empty, else the
// directory of the running program.
std::string ProgramDirectory(Platform& os);

// dir + the entry of `dir` whose name equals `name` ignoring ASCII case (the exact spelling
// wins where several match); dir + name when there is none. `dir` ends in '/'.
std::string FindCaseBlind(Platform& os, const std::string& dir, const std::string& name);

// For a path a user typed: the path itself if it names a file; otherwise a case-blind match
// of its last component in its directory; otherwise the path unchanged.
std::string ResolveUserPath(Platform& os, const std::string& path);

}  // namespace nachspur
