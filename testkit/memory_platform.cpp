// A platform whose files live in memory.
#include "testkit/memory_platform.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "base/run_error.h"

#include "platform/posix_platform.h"

namespace nachspur {
namespace {

// Keeps the closing slash, so "a/b" gives "a/" and a bare "b" gives "", which ParentExists takes
// as a directory that is there.
std::string Parent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

class MemoryFile : public File {
 public:
  // `path` as the caller named it; `key` the file's key, taken from the working directory.
  MemoryFile(MemoryPlatform& os, const std::string& path, const std::string& key)
      : File(path), os_(os), name_(std::make_shared<std::string>(key)) {
    std::lock_guard lock(os_.files_mutex);
    inode_ = os_.InodeOf(key);
    // Names whose files have been destroyed are dropped here, so the list does not grow with every
    // open.
    std::erase_if(os_.open_names, [](const std::weak_ptr<std::string>& n) { return n.expired(); });
    os_.open_names.push_back(name_);
  }
  ~MemoryFile() override { Unlock(); }
  std::size_t Read(void* buf, std::size_t n) override {
    // Going through ReadAt makes sequential reads count towards reads_before_failure as well.
    const std::size_t k = ReadAt(buf, n, pos_);
    pos_ += k;
    return k;
  }
  // Everything asked for in one call, as a file on a disk gives it.
  std::size_t ReadAhead(void* buf, std::size_t n, std::size_t) override { return Read(buf, n); }
  bool CanReadAt() override { return true; }
  std::size_t ReadAt(void* buf, std::size_t n, std::uint64_t pos) override {
    std::lock_guard lock(os_.files_mutex);
    std::string& data = Data("read");
    auto left = os_.reads_before_failure.find(*name_);
    // With a count of 2, two reads succeed and the third throws. The count is put back to 0 after
    // the decrement, so later reads fail too.
    if (left != os_.reads_before_failure.end() && left->second-- == 0) {
      left->second = 0;
      throw RunError(100, "read " + path());
    }
    // This also keeps the subtraction below from wrapping. With 10 bytes, a read of 4 at position
    // 8 gives 2, and one at position 12 gives 0.
    if (pos >= data.size()) return 0;
    const std::size_t k = std::min<std::size_t>(n, data.size() - static_cast<std::size_t>(pos));
    std::memcpy(buf, data.data() + pos, k);
    return k;
  }
  void Write(const void* buf, std::size_t n) override {
    std::lock_guard lock(os_.files_mutex);
    std::string& data = Data("write");
    // Writing past the end fills the gap with zeros: 3 bytes, then 2 written at position 5, make 7
    // with bytes 3 and 4 zero. The resize may move the bytes, so data() is taken after it.
    if (data.size() < pos_ + n) data.resize(pos_ + n, '\0');
    std::memcpy(data.data() + pos_, buf, n);
    // Must come before pos_ moves on, for ShowInView takes pos_ as the place where the bytes
    // start.
    ShowInView(buf, n);
    pos_ += n;
    // Times are ticks of a counter, not of a real clock, so two writes in quick succession still
    // differ.
    os_.mtimes[*name_] = ++os_.clock;
  }
  std::uint64_t Append(const void* buf, std::size_t n) override {
    std::lock_guard lock(os_.files_mutex);
    std::string& data = Data("write");
    pos_ = data.size();
    data.append(static_cast<const char*>(buf), n);
    ShowInView(buf, n);
    pos_ += n;
    os_.mtimes[*name_] = ++os_.clock;
    // The offset at which the new bytes start: appending 4 bytes to 10 leaves the position at 14
    // and returns 10.
    return pos_ - n;
  }

  // The mapping is a copy of the file's bytes in room of its own, which this file's writes
  // keep up to date as a shared mapping shows a write at once; its bytes stay where they are
  // however the file grows. Writes through another open file are not seen in it. A file made
  // shorter than the bytes the mapping shows (a test's cut) fails the reads in place, as a
  // shortened file's pages do.
  void MapForReading() override {
    std::lock_guard lock(os_.files_mutex);
    const std::string& data = Data("map");
    // A second call keeps the first view, so pointers into it stay good. An empty file gets no
    // view, and Mapped() is then an empty span.
    if (view_ || data.empty()) return;
    // Half the size again plus 1 MiB to grow into, so 2 MiB of data get 4 MiB of room. The room is
    // not enlarged later; bytes written beyond it do not show in the view.
    view_room_ = data.size() + data.size() / 2 + (std::size_t{1} << 20);
    view_ = std::make_unique<unsigned char[]>(view_room_);
    std::memcpy(view_.get(), data.data(), data.size());
    view_end_ = data.size();
  }
  // The length is that of the moment: after a write that extends the view the caller must ask
  // again to see the new bytes, and after Close the span is empty.
  std::span<const unsigned char> Mapped() const override { return {view_.get(), view_end_}; }
  bool MappingFailed() const override {
    if (!view_) return false;
    std::lock_guard lock(os_.files_mutex);
    auto it = os_.files.find(*name_);
    // With 100 bytes shown and the file cut to 60 this is true. It is also true once no file has
    // the name any more.
    return it == os_.files.end() || it->second.size() < view_end_;
  }
  void Seek(std::uint64_t pos) override {
    std::lock_guard lock(os_.files_mutex);
    // Called for its check alone: it throws if the file is closed or gone. The position itself may
    // lie past the end, where reads give 0 bytes.
    Data("seek");
    if (os_.record_seeks) os_.seeks[*name_].push_back(pos);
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
  void Close() override {
    closed_ = true;
    view_.reset();
    view_end_ = 0;
    // Releases the lock now rather than at destruction. The destructor's own call then finds held_
    // false and does nothing.
    Unlock();
  }

  // A lock on a file whose name has gone (another run removed it) is given up: kBusy.
  FileLock TryLockExclusive() override {
    std::lock_guard lock(os_.files_mutex);
    if (closed_) throw RunError(103, "lock " + path());
    if (!os_.file_locks) return FileLock::kUnsupported;
    if (!Named()) return FileLock::kBusy;
    // Has to come before the insert, which would fail on this file's own entry and report its own
    // lock as another's.
    if (held_) return FileLock::kLocked;
    if (!os_.locked_files.insert(*name_).second) return FileLock::kBusy;
    held_ = true;
    return FileLock::kLocked;
  }
  // The other holder is the test's: `lock_wait` stands for it and lets the lock go.
  FileLock WaitLockExclusive() override {
    std::lock_guard lock(os_.files_mutex);
    const FileLock first = TryLockExclusive();
    if (first != FileLock::kBusy || !Named()) return first;
    ++os_.lock_waits;
    // The hook runs on this thread with files_mutex held. It must take the name out of
    // locked_files or make the name lead elsewhere, or the second try ends in the logic_error
    // below instead of hanging the test.
    if (os_.lock_wait) os_.lock_wait(*name_);
    const FileLock then = TryLockExclusive();
    if (then == FileLock::kBusy && Named()) {
      throw std::logic_error("a wait for the lock of " + path() + " that would never end");
    }
    return then;
  }
  FileStatus Status() override {
    std::lock_guard lock(os_.files_mutex);
    FileStatus s;
    s.size = Data("stat").size();
    s.uid = Entry().uid;
    auto links = os_.link_counts.find(*name_);
    s.links = links == os_.link_counts.end() ? 1 : links->second;
    // The device is the same for all files, so the inode number alone tells them apart.
    s.device = 1;
    s.inode = inode_;
    return s;
  }
  bool RenameNew(const std::string& to) override {
    std::lock_guard lock(os_.files_mutex);
    Data("rename");
    // The test and the rename happen under one lock, so no other thread that takes it can create
    // the target in between.
    if (os_.files.count(os_.Resolve(to))) return false;
    os_.Rename(*name_, to);
    // The key in name_ has already been changed by os_.Rename through open_names; this passes on
    // the new name as the caller gave it.
    Renamed(to);
    return true;
  }
  bool RemoveName() override {
    std::lock_guard lock(os_.files_mutex);
    if (closed_) throw RunError(103, "delete " + path());
    // If the name is gone or now belongs to another file, nothing is deleted, so a successor under
    // the same name survives.
    if (!Named()) return false;
    os_.Remove(*name_);
    return true;
  }
  void Truncate(std::uint64_t length) override {
    std::lock_guard lock(os_.files_mutex);
    // A greater length adds zeros. The view is left as it is, so a cut below its end makes
    // MappingFailed() true.
    Data("write").resize(length);
  }
  // No terminating signal ends a run on this platform (it has no signal thread), so there
  // is nothing to do when one comes.
  void CutBackOnSignal(std::optional<std::uint64_t>) override {}
  void RemoveOnSignalIfEmpty(bool) override {}
  void SetMode(unsigned mode) override {
    std::lock_guard lock(os_.files_mutex);
    Data("chmod");
    Entry().mode = mode & 07777;
  }
  bool SetOwner(std::uint32_t uid, std::uint32_t gid) override {
    std::lock_guard lock(os_.files_mutex);
    Data("chown");
    // A refusal is a result, not an error, but a closed or deleted file has already thrown above.
    if (!os_.may_chown) return false;
    FileOwnership& o = Entry();
    if (uid != kKeepId) o.uid = uid;
    if (gid != kKeepId) o.gid = gid;
    return true;
  }
  std::int64_t ModifiedTime() override {
    std::lock_guard lock(os_.files_mutex);
    Data("size");
    auto it = os_.mtimes.find(*name_);
    // A file put straight into os_.files, without a write or a create, has no time and reports 0.
    return it == os_.mtimes.end() ? 0 : it->second;
  }

 private:
  // The file's bytes; a file deleted while open reads as closed.
  std::string& Data(std::string_view op) {
    // The reference points into os_.files, so callers hold files_mutex for as long as they use it.
    auto it = os_.files.find(*name_);
    if (closed_ || it == os_.files.end()) throw RunError(103, std::string(op) + " " + path());
    return it->second;
  }
  FileOwnership& Entry() {
    // The first use stores the defaults of that moment as the file's own entry, which SetMode and
    // SetOwner then change.
    auto [it, added] = os_.ownership.try_emplace(*name_, os_.DefaultOwnership());
    return it->second;
  }
  // The file's name still leads to this file.
  bool Named() const {
    auto it = os_.inodes.find(*name_);
    // The name alone is not enough: if a file opened as inode 4 is removed and the name created
    // again, the new file gets another number and this is false for the old one.
    return os_.files.count(*name_) && it != os_.inodes.end() && it->second == inode_;
  }
  // Bytes written from the position on, where the mapping reaches them without a gap.
  void ShowInView(const void* buf, std::size_t n) {
    // With the view ending at 100, 20 bytes written at 90 extend it to 110, while a write at 120
    // is left out, since bytes 100 to 119 would show as something the file does not hold.
    if (!view_ || pos_ > view_end_ || pos_ >= view_room_) return;
    const std::size_t k = std::min<std::size_t>(n, view_room_ - pos_);
    std::memcpy(view_.get() + pos_, buf, k);
    view_end_ = std::max<std::size_t>(view_end_, pos_ + k);
  }
  void Unlock() {
    if (!held_) return;
    std::lock_guard lock(os_.files_mutex);
    // Rename and Exchange move the lock's entry along with the name, so the present name is the
    // one to erase.
    os_.locked_files.erase(*name_);
    held_ = false;
  }
  MemoryPlatform& os_;
  std::shared_ptr<std::string> name_;  // the file's name now
  bool held_ = false;                  // this file holds the lock of its name
  std::uint64_t inode_ = 0;
  std::uint64_t pos_ = 0;
  bool closed_ = false;
  std::unique_ptr<unsigned char[]> view_;  // the mapping, view_room_ bytes
  std::size_t view_room_ = 0, view_end_ = 0;
};

}  // namespace

bool MemoryPlatform::ParentExists(const std::string& path) {
  std::string parent = Parent(Resolve(path));
  return parent.empty() || IsDirectory(parent);
}

void MemoryPlatform::MakeDirectories(const std::string& dir, unsigned mode) {
  std::lock_guard lock(files_mutex);
  // The closing slash makes the loop below treat the last component like the others.
  std::string d = dir.empty() || dir.back() == '/' ? Resolve(dir) : Resolve(dir + "/");
  // The search starts at 1 to pass over a root slash: "/a/b/" yields "/a/" and then "/a/b/". An
  // empty path yields nothing.
  for (std::size_t end = d.find('/', 1); end != std::string::npos; end = d.find('/', end + 1)) {
    const std::string prefix = d.substr(0, end + 1);
    if (IsFile(prefix.substr(0, end))) throw RunError(3, "mkdir " + prefix.substr(0, end));
    // Directories that are there already keep the mode they had.
    if (!IsDirectory(prefix)) {
      directories.insert(prefix);
      directory_modes[prefix] = mode;
    }
  }
}

bool MemoryPlatform::IsDirectory(const std::string& path_as_given) {
  std::lock_guard lock(files_mutex);
  const std::string path = Resolve(path_as_given);
  std::string dir = path.empty() || path.back() == '/' ? path : path + "/";
  if (dir.empty() || dir == "./" || dir == "/" || directories.count(dir)) return true;
  // Directories also exist through the files in them: the keys are sorted, so if any key starts
  // with "a/", the first one not below "a/" does.
  auto it = files.lower_bound(dir);
  return it != files.end() && it->first.compare(0, dir.size(), dir) == 0;
}

std::vector<std::string> MemoryPlatform::ListDirectory(const std::string& dir) {
  std::lock_guard lock(files_mutex);
  std::set<std::string> names;
  // Without a working directory keys carry no "./", so the current directory is the empty prefix.
  // Otherwise the prefix is compared as it stands, and `dir` has to end in '/'.
  std::string d = dir == "./" && cwd.empty() ? "" : Resolve(dir);
  for (const auto& [path, bytes] : files) {
    if (path.compare(0, d.size(), d) != 0) continue;
    std::string rest = path.substr(d.size());
    // Cuts to the direct child: under "a/", both "a/b/c" and "a/b/d" give "b", which the set holds
    // once.
    names.insert(rest.substr(0, rest.find('/')));
  }
  for (const std::string& sub : directories) {
    if (sub.size() > d.size() && sub.compare(0, d.size(), d) == 0) {
      std::string rest = sub.substr(d.size());
      names.insert(rest.substr(0, rest.find('/')));
    }
  }
  return {names.begin(), names.end()};
}

std::unique_ptr<File> MemoryPlatform::Open(const std::string& path_as_given, OpenMode mode) {
  std::lock_guard lock(files_mutex);
  const std::string path = Resolve(path_as_given);
  if (mode == OpenMode::kCreate) {
    if (!ParentExists(path)) throw RunError(3, "open " + path_as_given);
    if (IsDirectory(path) && !IsFile(path)) throw RunError(5, "open " + path_as_given);
    // An existing file is emptied in place and keeps its inode number and ownership, so files
    // already open on it see it empty.
    files[path].clear();
    mtimes[path] = ++clock;
  } else if (!IsFile(path)) {
    // Error 2 when the directory is there but the file is not, 3 when the directory is missing
    // too.
    throw RunError(ParentExists(path) ? 2 : 3, "open " + path_as_given);
  }
  return std::make_unique<MemoryFile>(*this, path_as_given, path);
}

std::unique_ptr<File> MemoryPlatform::TryOpenRead(const std::string& path_as_given) {
  std::lock_guard lock(files_mutex);
  const std::string path = Resolve(path_as_given);
  if (!IsFile(path)) return nullptr;
  return std::make_unique<MemoryFile>(*this, path_as_given, path);
}

std::unique_ptr<File> MemoryPlatform::CreateNew(const std::string& path) {
  std::lock_guard lock(files_mutex);
  if (IsFile(path)) return nullptr;
  auto f = Open(path, OpenMode::kCreate);
  ownership[path] = {create_mode & ~umask & 07777, uid, gid};
  // Records the mode with the umask's bits taken out: 0666 under a umask of 022 is noted as 0644.
  created.emplace_back(path, create_mode & ~umask & 07777);
  return f;
}

FileOwnership MemoryPlatform::OwnershipOf(const std::string& path) {
  std::lock_guard lock(files_mutex);
  if (!IsFile(path) && !IsDirectory(path)) throw RunError(ParentExists(path) ? 2 : 3, "stat " + path);
  auto it = ownership.find(path);
  return it == ownership.end() ? DefaultOwnership() : it->second;
}

void MemoryPlatform::Remove(const std::string& path_as_given) {
  std::lock_guard lock(files_mutex);
  const std::string path = Resolve(path_as_given);
  if (files.erase(path) == 0) throw RunError(2, "delete " + path_as_given);
  mtimes.erase(path);
  ownership.erase(path);
  // A later file of this name gets a fresh number, by which Named() tells it from files still open
  // on the removed one.
  inodes.erase(path);
}

void MemoryPlatform::Rename(const std::string& from_as_given, const std::string& to_as_given) {
  std::lock_guard lock(files_mutex);
  // Copies are needed: RenameNew passes the open file's own *name_ as `from`, and the loop over
  // open_names below changes that string while still comparing with it.
  const std::string from = Resolve(from_as_given), to = Resolve(to_as_given);
  auto it = files.find(from);
  if (it == files.end()) throw RunError(2, "rename " + from_as_given);
  std::string bytes = std::move(it->second);
  files.erase(it);
  files[to] = std::move(bytes);
  if (auto m = mtimes.find(from); m != mtimes.end()) {
    const std::int64_t t = m->second;
    mtimes.erase(m);
    mtimes[to] = t;
  }
  // The replaced file's number goes even if `from` has none to bring, so a file opened on the old
  // target no longer counts as named.
  inodes.erase(to);
  if (auto n = inodes.find(from); n != inodes.end()) {
    const std::uint64_t inode = n->second;
    inodes.erase(n);
    inodes[to] = inode;
  }
  ownership.erase(to);
  if (auto o = ownership.find(from); o != ownership.end()) {
    const FileOwnership moved = o->second;
    ownership.erase(o);
    ownership[to] = moved;
  }
  // A lock belongs to the file, not to the name, and its holder will look for it under the new
  // name.
  if (locked_files.erase(from)) locked_files.insert(to);
  for (const auto& weak : open_names) {
    if (auto name = weak.lock(); name && *name == from) *name = to;
  }
}

namespace {

// Swaps the entries of keys `a` and `b` of `m`, either of which may be missing.
template <typename Map>
void SwapEntries(Map& m, const std::string& a, const std::string& b) {
  auto na = m.extract(a);
  // Both entries are taken out before either goes back; an insert under a key still in use would
  // be dropped. If just one exists, it changes its key and the other key is left vacant.
  auto nb = m.extract(b);
  if (!na.empty()) {
    na.key() = b;
    m.insert(std::move(na));
  }
  if (!nb.empty()) {
    nb.key() = a;
    m.insert(std::move(nb));
  }
}

}  // namespace

bool MemoryPlatform::Exchange(const std::string& tmp_as_given, const std::string& target_as_given) {
  std::lock_guard lock(files_mutex);
  if (!exchange) return false;
  const std::string a = Resolve(tmp_as_given), b = Resolve(target_as_given);
  if (!files.count(a)) throw RunError(2, "rename " + tmp_as_given);
  if (!files.count(b)) throw RunError(2, "rename " + target_as_given);
  SwapEntries(files, a, b);
  SwapEntries(mtimes, a, b);
  SwapEntries(inodes, a, b);
  SwapEntries(ownership, a, b);
  // Both locks are read and cleared first. Were b inserted before its own test, a lock on `a`
  // alone would look like a lock on both.
  const bool a_locked = locked_files.erase(a) > 0, b_locked = locked_files.erase(b) > 0;
  if (a_locked) locked_files.insert(b);
  if (b_locked) locked_files.insert(a);
  for (const auto& weak : open_names) {
    // Each name is tested once against both keys, so a file moved from `a` to `b` is not moved
    // back.
    if (auto name = weak.lock(); name && (*name == a || *name == b)) *name = *name == a ? b : a;
  }
  return true;
}

void MemoryPlatform::RemoveLeftover(const std::string& path) {
  std::lock_guard lock(files_mutex);
  // Erasing a missing key does nothing, so unlike Remove this accepts a path with no file.
  files.erase(Resolve(path));
  ownership.erase(Resolve(path));
  inodes.erase(Resolve(path));
}

std::unique_ptr<File> MemoryPlatform::OpenCandidate(const std::string& path_as_given) {
  std::lock_guard lock(files_mutex);
  const std::string path = Resolve(path_as_given);
  // Names listed in not_regular are turned away just like missing ones, with null and no error.
  if (!IsFile(path) || not_regular.count(path)) return nullptr;
  return std::make_unique<MemoryFile>(*this, path_as_given, path);
}

std::uint64_t MemoryPlatform::InodeOf(const std::string& key) {
  std::lock_guard lock(files_mutex);
  // The counter advances even when the key already has a number, so numbers may skip but are not
  // given out twice.
  return inodes.try_emplace(key, ++next_inode_).first->second;
}

bool MemoryPlatform::PlaceNew(const std::string& from, const std::string& to) {
  std::lock_guard lock(files_mutex);
  // Only a taken target returns false; a missing `from` makes Rename throw.
  if (files.count(Resolve(to))) return false;
  Rename(from, to);
  return true;
}

std::string MemoryPlatform::Resolve(const std::string& path) const {
  // With cwd "/w/", "./a" becomes "/w/a" and "." becomes "/w/"; cwd must end in '/'. An absolute
  // path comes back unchanged, so under an absolute cwd methods may pass a resolved path on to
  // others that resolve again.
  if (cwd.empty() || path.starts_with('/')) return path;
  std::string_view rest = path;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  if (rest == ".") rest = "";
  return cwd + std::string(rest);
}

std::optional<std::string> MemoryPlatform::GetEnv(const std::string& name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

// --- Terminals, threads, random seeds ---

std::unique_ptr<Thread> MemoryPlatform::StartThread(std::function<void()> work) {
  if (threads_refused) {
    // The error std::thread reports when the system cannot start another thread. Refused starts
    // are not counted in threads_started.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  ++threads_started;
  return StartSystemThread(std::move(work));
}

OpenMemoryFile::OpenMemoryFile(std::string bytes) {
  // The bytes must be in place before Open, which throws for a missing file in read mode.
  os_.files[kPath] = std::move(bytes);
  os_.record_seeks = true;
  file_ = os_.Open(kPath, OpenMode::kRead);
}

}  // namespace nachspur
