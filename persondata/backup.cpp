// The copy of the database kept before a command changes it.
#include "persondata/backup.h"

#include <memory>
#include <vector>

#include "platform/files.h"

#include "common/paths.h"

#include "persondata/replacement.h"

namespace nachspur {
namespace {

constexpr std::size_t kCopyBlock = 64 * 1024;

}  // namespace

std::string BackupPathBeside(Platform& os, const std::string& database_file) {
  return FindCaseBlind(os, DirectoryOf(database_file), kBackupName);
}

void GiveOwnership(File& f, const FileOwnership& as) {
  if (!f.SetOwner(as.uid, as.gid)) f.SetOwner(File::kKeepId, as.gid);
  f.SetMode(as.mode);
}

void KeepBackupCopy(Platform& os, const std::string& database) {
  const std::string file = os.LinkTarget(database);
  const FileOwnership owner = os.OwnershipOf(file);
  std::unique_ptr<File> copy;
  {
    CreateModeScope private_file(os, PrivateWorkFileMode(owner));
    copy = CreateWorkFile(os, DirectoryOf(file));
  }
  try {
    auto in = os.Open(file, OpenMode::kRead);
    std::vector<unsigned char> block(kCopyBlock);
    while (const std::size_t n = in->Read(block.data(), block.size())) copy->Write(block.data(), n);
    in->Close();
    GiveOwnership(*copy, owner);
    os.Replace(copy->path(), BackupPathBeside(os, file));
  } catch (...) {
    // Removed while it is still locked, so that no other run takes it for a left-over.
    try {
      os.Remove(copy->path());
    } catch (...) {
    }
    try {
      copy->Close();
    } catch (...) {
    }
    throw;
  }
  copy.reset();
}

}  // namespace nachspur
