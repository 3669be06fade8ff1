// File helpers on top of the platform: existence, deletion, whole-file copy, work files.
#include "support/files.h"

#include <array>

#include "support/platform.h"
#include "support/run_error.h"
#include "support/text.h"

namespace nachspur {

bool exist(Platform& os, const std::string& s) {
  // The name is tested before the platform is asked, so a file really called "a?b" counts as
  // absent here, and with that in Del and FCopy too.
  if (s.empty() || s.find_first_of("*?") != std::string::npos) return false;
  return os.IsFile(s);
}

void Del(Platform& os, const std::string& s) {
  if (exist(os, s)) os.Remove(s);
}

bool FCopy(Platform& os, const std::string& source, const std::string& dest, bool append) {
  if (!exist(os, source)) return false;
  auto in = os.Open(source, OpenMode::kRead);
  std::unique_ptr<File> out;
  if (append && exist(os, dest)) {
    out = os.Open(dest, OpenMode::kReadWrite);
    // Opening for read and write keeps the old contents and starts at offset 0; without this seek
    // the copy would overwrite the beginning of `dest`.
    out->Seek(out->Size());
  } else {
    out = os.Open(dest, OpenMode::kCreate);
  }
  std::array<char, 1024> buf;
  while (std::size_t n = in->Read(buf.data(), buf.size())) out->Write(buf.data(), n);
  in->Close();
  out->Close();
  return true;
}

std::unique_ptr<File> CreateWorkFile(Platform& os, const std::string& dir) {
  for (;;) {
    // A null result means the name is taken, and another one is drawn.
    if (auto f = os.CreateNew(dir + UNIQUENAME() + ".TMP")) return f;
  }
}

std::unique_ptr<File> CreateFreshWorkFile(Platform& os, const std::string& path) {
  os.RemoveLeftover(path);
  auto f = os.CreateNew(path);
  // The caller fixed the name here, so there is no other to try.
  if (!f) throw RunError(5, "create " + path);
  return f;
}

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

}  // namespace nachspur
