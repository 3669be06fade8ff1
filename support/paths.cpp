// Paths and names: directories ending in '/', the command tail, names found whatever their case.
#include "support/paths.h"

#include "support/platform.h"

namespace nachspur {
namespace {

// Folds the letters a to z and nothing else, whatever the locale: "BOX.txt" equals "box.TXT",
// while bytes above 127, such as those of umlauts, must match exactly.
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

}  // namespace

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    // The blank goes before each argument, so "a" and "b c" give " a b c"; where one argument
    // ended is no longer visible.
    tail += ' ';
    tail += argv[i];
  }
  return tail;
}

std::string DirWithSlash(const std::string& dir) {
  if (dir.empty()) return "./";
  return dir.back() == '/' ? dir : dir + "/";
}

std::string ProgramDirectory(Platform& os) {
  auto home = os.GetEnv("NACHSPUR_HOME");
  return home && !home->empty() ? DirWithSlash(*home) : os.ExecutableDir();
}

std::string FindCaseBlind(Platform& os, const std::string& dir, const std::string& name) {
  std::string exact = dir + name;
  // Testing the exact name first saves reading the directory and lets that spelling win over an
  // entry listed earlier.
  if (os.IsFile(exact) || os.IsDirectory(exact)) return exact;
  for (const std::string& entry : os.ListDirectory(dir)) {
    if (EqualsIgnoringAsciiCase(entry, name)) return dir + entry;
  }
  return exact;
}

std::string ResolveUserPath(Platform& os, const std::string& path) {
  if (os.IsFile(path)) return path;
  auto slash = path.rfind('/');
  // "mail/Box.TXT" splits into "mail/" and "Box.TXT". Without a slash `dir` stays empty, so a
  // match comes back without a "./" in front; the listing alone uses ".".
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return path;
  for (const std::string& entry : os.ListDirectory(dir.empty() ? "." : dir)) {
    // A directory whose name matches is passed over and the search goes on, since the caller wants
    // a file.
    if (EqualsIgnoringAsciiCase(entry, name) && os.IsFile(dir + entry)) return dir + entry;
  }
  return path;
}

}  // namespace nachspur
