// File helpers on top of the platform: existence, deletion, work files.
#include "platform/files.h"

#include "base/run_error.h"
#include "base/text.h"

#include "platform/platform.h"

namespace nachspur {

bool exist(Platform& os, const std::string& s) {
  if (s.empty() || s.find_first_of("*?") != std::string::npos) return false;
  return os.IsFile(s);
}

void Del(Platform& os, const std::string& s) {
  if (exist(os, s)) os.Remove(s);
}

LockedNewFile CreateLockedFile(Platform& os, const std::function<std::string()>& next) {
  for (;;) {
    auto f = os.CreateNew(next());
    if (!f) continue;
    const FileLock lock = f->TryLockExclusive();
    if (lock == FileLock::kBusy) {
      f->RemoveName();  // where the other run holds it still; it is gone otherwise
      continue;
    }
    // A file that could not be locked is still handed out, with locked false; only kBusy leads to
    // another try.
    return {std::move(f), lock == FileLock::kLocked};
  }
}

std::unique_ptr<File> CreateWorkFile(Platform& os, const std::string& dir) {
  RandomSource random(os.RandomSeed());
  // Captured by reference, the one generator moves on with each draw; restarted from the same
  // seed, it would give the taken name again without end.
  return CreateLockedFile(os, [&] { return dir + UNIQUENAME(random) + ".TMP"; }).file;
}

std::unique_ptr<File> OpenUnheldOwnFile(Platform& os, const std::string& path,
                                        std::optional<std::uint32_t> other_owner) {
  auto f = os.OpenCandidate(path);
  if (!f) return nullptr;
  const FileStatus st = f->Status();
  if (!st.regular || st.links != 1) return nullptr;
  // An empty other_owner is unequal to every uid, so without one only the effective user's files
  // pass.
  if (st.uid != os.EffectiveUser() && st.uid != other_owner) return nullptr;
  if (f->TryLockExclusive() != FileLock::kLocked) return nullptr;
  return f;
}

std::unique_ptr<File> CreateFreshWorkFile(Platform& os, const std::string& path) {
  // This has to come first: CreateNew gives null for a taken name, which ends in error 5 below.
  os.RemoveLeftover(path);
  auto f = os.CreateNew(path);
  if (!f) throw RunError(5, "create " + path);
  return f;
}

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  // The slash is kept, so that a name can be appended directly: "a/b.txt" gives "a/", and "/x"
  // gives "/".
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

}  // namespace nachspur
