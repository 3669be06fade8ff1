// A platform whose files live in memory.
#include "support/memory_platform.h"

#include <algorithm>
#include <cstring>

#include "support/run_error.h"

namespace nachspur {
namespace {

// The slash stays on the result: "a/b.txt" gives "a/", and a bare "b.txt" gives "", which
// ParentExists() counts as existing.
std::string Parent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// A handle keeps only the path and a position, never the bytes. Each operation that touches the
// data looks the path up again under the platform's mutex, so two handles on one path see each
// other's writes at once. The platform must outlive its handles, because they hold a reference to
// it.
class MemoryFile : public File {
 public:
  MemoryFile(MemoryPlatform& os, const std::string& path) : File(path), os_(os) {}
  std::size_t Read(void* buf, std::size_t n) override {
    std::lock_guard lock(os_.files_mutex);
    std::string& data = Data("read");
    // After a Seek beyond the end this also keeps the subtraction below from wrapping. With 10
    // bytes and position 8, a read of 5 returns 2.
    if (pos_ >= data.size()) return 0;
    std::size_t k = std::min<std::size_t>(n, data.size() - pos_);
    std::memcpy(buf, data.data() + pos_, k);
    pos_ += k;
    return k;
  }
  void Write(const void* buf, std::size_t n) override {
    std::lock_guard lock(os_.files_mutex);
    std::string& data = Data("write");
    // Writing beyond the end fills the gap with zero bytes: 4 bytes, position 6 and n = 3 give a
    // size of 9, with bytes 4 and 5 zero.
    if (data.size() < pos_ + n) data.resize(pos_ + n, '\0');
    std::memcpy(data.data() + pos_, buf, n);
    pos_ += n;
  }
  void Seek(std::uint64_t pos) override {
    std::lock_guard lock(os_.files_mutex);
    // Called only for its check, so that seeking on a closed or vanished file throws 103. The
    // position itself is not limited to the size.
    Data("seek");
    pos_ = pos;
  }
  std::uint64_t Tell() override { return pos_; }
  std::uint64_t Size() override {
    std::lock_guard lock(os_.files_mutex);
    return Data("size").size();
  }
  void Sync() override {
    std::lock_guard lock(os_.files_mutex);
    Data("fsync");
  }
  void Close() override { closed_ = true; }

 private:
  // The file's bytes; a file deleted or renamed while open reads as closed.
  std::string& Data(std::string_view op) {
    // The caller must hold files_mutex for as long as it uses the returned reference, since
    // another thread could otherwise erase the entry.
    auto it = os_.files.find(path());
    if (closed_ || it == os_.files.end()) throw RunError(103, std::string(op) + " " + path());
    return it->second;
  }
  MemoryPlatform& os_;
  std::uint64_t pos_ = 0;
  bool closed_ = false;
};

}  // namespace

bool MemoryPlatform::ParentExists(const std::string& path) {
  std::string parent = Parent(path);
  return parent.empty() || IsDirectory(parent);
}

void MemoryPlatform::MakeDirectories(const std::string& dir, unsigned mode) {
  std::lock_guard lock(files_mutex);
  std::string d = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  // The search starts at index 1 so that a leading '/' is not taken for a directory to make:
  // "/a/b" yields "/a/", then "/a/b/".
  for (std::size_t end = d.find('/', 1); end != std::string::npos; end = d.find('/', end + 1)) {
    const std::string prefix = d.substr(0, end + 1);
    if (IsFile(prefix.substr(0, end))) throw RunError(3, "mkdir " + prefix.substr(0, end));
    if (!IsDirectory(prefix)) {
      directories.insert(prefix);
      directory_modes[prefix] = mode;
    }
  }
}

bool MemoryPlatform::IsDirectory(const std::string& path) {
  std::lock_guard lock(files_mutex);
  std::string dir = path.empty() || path.back() == '/' ? path : path + "/";
  if (dir.empty() || dir == "./" || dir == "/" || directories.count(dir)) return true;
  // A directory also exists when some file lies beneath it. Keys are sorted, so the first one not
  // less than "a/" decides: "a/x" matches, "ab" does not.
  auto it = files.lower_bound(dir);
  return it != files.end() && it->first.compare(0, dir.size(), dir) == 0;
}

std::vector<std::string> MemoryPlatform::ListDirectory(const std::string& dir) {
  std::lock_guard lock(files_mutex);
  // The set merges repeats: files "a/b/x" and "a/b/y" and directory "a/b/" all give "b" when "a/"
  // is listed.
  std::set<std::string> names;
  std::string d = dir == "./" ? "" : dir;
  for (const auto& [path, bytes] : files) {
    if (path.compare(0, d.size(), d) != 0) continue;
    std::string rest = path.substr(d.size());
    names.insert(rest.substr(0, rest.find('/')));
  }
  for (const std::string& sub : directories) {
    // The size test leaves out the listed directory itself, which would add an empty name.
    if (sub.size() > d.size() && sub.compare(0, d.size(), d) == 0) {
      std::string rest = sub.substr(d.size());
      names.insert(rest.substr(0, rest.find('/')));
    }
  }
  return {names.begin(), names.end()};
}

std::unique_ptr<File> MemoryPlatform::Open(const std::string& path, OpenMode mode) {
  std::lock_guard lock(files_mutex);
  if (mode == OpenMode::kCreate) {
    if (!ParentExists(path)) throw RunError(3, "open " + path);
    if (IsDirectory(path) && !IsFile(path)) throw RunError(5, "open " + path);
    files[path].clear();
  } else if (!IsFile(path)) {
    // Error 2 means that only the file is missing, 3 that its directory is missing too.
    throw RunError(ParentExists(path) ? 2 : 3, "open " + path);
  }
  return std::make_unique<MemoryFile>(*this, path);
}

std::unique_ptr<File> MemoryPlatform::TryOpenRead(const std::string& path) {
  std::lock_guard lock(files_mutex);
  if (!IsFile(path)) return nullptr;
  return std::make_unique<MemoryFile>(*this, path);
}

std::unique_ptr<File> MemoryPlatform::CreateNew(const std::string& path) {
  std::lock_guard lock(files_mutex);
  // The test and the creation happen under one lock, so two threads cannot both get the name.
  // Open() locks again, which requires files_mutex to be recursive.
  if (IsFile(path)) return nullptr;
  return Open(path, OpenMode::kCreate);
}

void MemoryPlatform::Remove(const std::string& path) {
  std::lock_guard lock(files_mutex);
  if (files.erase(path) == 0) throw RunError(2, "delete " + path);
}

void MemoryPlatform::Rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(files_mutex);
  auto it = files.find(from);
  if (it == files.end()) throw RunError(2, "rename " + from);
  // The bytes are taken out before the entry is erased and stored only afterwards, so renaming a
  // file to its own name keeps its contents. An existing target is overwritten.
  std::string bytes = std::move(it->second);
  files.erase(it);
  files[to] = std::move(bytes);
}

std::optional<std::string> MemoryPlatform::GetEnv(const std::string& name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

}  // namespace nachspur
