// Paths and names: directories ending in '/', the command tail, names found whatever their case.
#include "common/paths.h"

#include "base/run_error.h"

#include "platform/platform.h"

#ifndef NACHSPUR_INSTALL_BINDIR
#define NACHSPUR_INSTALL_BINDIR "/usr/local/bin"
#endif
#ifndef NACHSPUR_PACKAGE_BINDIR
#define NACHSPUR_PACKAGE_BINDIR "/usr/bin"
#endif

namespace nachspur {
namespace {

// Only the letters a to z are folded, so bytes above 0x7F, such as an umlaut in UTF-8, must match
// exactly. The size check comes first because the loop indexes b by the length of a.
bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The emptiness test must precede front(), which is undefined on an empty string.
bool IsAbsolute(const std::optional<std::string>& path) {
  return path && !path->empty() && path->front() == '/';
}

// True when `dir` holds the database or the configuration, under any case.
bool HoldsProgramFiles(Platform& os, const std::string& dir) {
  for (const char* name : {"NACHSPUR.DAT", "NACHSPUR.CFG"}) {
    // FindCaseBlind returns dir + name even when nothing matched, and may return a directory, so
    // IsFile decides.
    if (os.IsFile(FindCaseBlind(os, dir, name))) return true;
  }
  return false;
}

}  // namespace

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    tail += ' ';
    tail += argv[i];
  }
  return tail;
}

std::string DirWithSlash(const std::string& dir) {
  if (dir.empty()) return "./";
  return dir.back() == '/' ? dir : dir + "/";
}

bool IsInstallBinDir(const std::string& dir) {
  // The comparison is plain text: "/usr/bin" without its final slash does not match, nor does
  // another path to the same directory.
  return dir == DirWithSlash(NACHSPUR_INSTALL_BINDIR) ||
         dir == DirWithSlash(NACHSPUR_PACKAGE_BINDIR);
}

std::optional<std::string> UserHome(Platform& os) {
  auto home = os.GetEnv("HOME");
  if (!IsAbsolute(home)) home = os.PasswordHomeDir();
  if (!IsAbsolute(home)) return std::nullopt;
  return home;
}

std::string HomeAsTilde(Platform& os, const std::string& path) {
  std::optional<std::string> home = UserHome(os);
  if (!home) return path;
  while (home->size() > 1 && home->back() == '/') home->pop_back();
  // A home of "/" would turn every absolute path into "~...".
  if (*home == "/") return path;
  if (path == *home) return "~";
  // The byte after the home must be a slash: with home "/home/point", "/home/pointer/x" stays
  // whole instead of becoming "~er/x". The size test keeps that index inside the path.
  if (path.size() > home->size() && path.starts_with(*home) && path[home->size()] == '/') {
    return "~" + path.substr(home->size());
  }
  return path;
}

std::optional<std::string> UserDataDirectory(Platform& os) {
  if (auto data = os.GetEnv("XDG_DATA_HOME"); IsAbsolute(data)) {
    return DirWithSlash(*data) + "nachspur/";
  }
  auto home = UserHome(os);
  if (!home) return std::nullopt;
  return DirWithSlash(*home) + ".local/share/nachspur/";
}

std::string ProgramDirectory(Platform& os) {
  auto home = os.GetEnv("NACHSPUR_HOME");
  if (home && !home->empty()) return DirWithSlash(*home);
  const std::string exe = os.ExecutableDir();
  // The install test outranks the files: a database lying in bin/ does not make it the program
  // directory.
  if (!IsInstallBinDir(exe) && HoldsProgramFiles(os, exe)) return exe;
  if (auto data = UserDataDirectory(os)) return *data;
  throw RunError(3, "open ~/.local/share/nachspur/");
}

void MakeMissingDataDirectory(Platform& os, const std::string& dir) {
  if (os.IsDirectory(dir)) return;
  // Without a home the optional is empty and equals no string, so nothing is created. `dir` gets
  // its slash because UserDataDirectory ends in one.
  if (UserDataDirectory(os) == DirWithSlash(dir)) os.MakeDirectories(dir, 0700);
}

std::string FindCaseBlind(Platform& os, const std::string& dir, const std::string& name) {
  std::string exact = dir + name;
  if (os.IsFile(exact) || os.IsDirectory(exact)) return exact;
  for (const std::string& entry : os.ListDirectory(dir)) {
    // Among several inexact matches the first one listed wins.
    if (EqualsIgnoringAsciiCase(entry, name)) return dir + entry;
  }
  return exact;
}

std::string ResolveUserPath(Platform& os, const std::string& path) {
  if (os.IsFile(path)) return path;
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in '/' has no last component to match.
  if (name.empty()) return path;
  // A bare name is searched in ".", but the result is built from the empty `dir` and so gains no
  // "./" prefix.
  for (const std::string& entry : os.ListDirectory(dir.empty() ? "." : dir)) {
    if (EqualsIgnoringAsciiCase(entry, name) && os.IsFile(dir + entry)) return dir + entry;
  }
  return path;
}

}  // namespace nachspur
