// The program's files in the point software's AUTOEXEC directory: their names, their creation
// under a lock, which files are the program's own, and the stale work files of runs that
// ended early.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

#include "platform/files.h"
#include "platform/platform.h"

namespace nachspur {

// Every file of the report is created under a work name <NAME>.TMP (eight letters A to Y)
// and locked at once, and renamed to its own name (.ZE2 for a body, .ZER for a message)
// without replacing anything. The program's own files are regular files with one link,
// owned by the effective user or by the owner of AUTOEXEC, that can be locked without
// waiting; anything else under such a name is neither read nor removed.
class AutoexecFiles {
 public:
  explicit AutoexecFiles(Platform& os) : os_(os), random_(os.RandomSeed()) {}

  // Finds AUTOEXEC in `xpdir` whatever its case (names are in lower case in a lower-case
  // directory) and, where it is there, removes the empty bodies and the stale work files
  // (empty, or a message cut short) that are the program's own.
  void Open(const std::string& xpdir);

  // Eight new letters for a name.
  std::string NewBase() { return UNIQUENAME(random_); }
  // Six new characters for a message id.
  std::string NewMessageId() { return UNIQUEHex6(random_); }
  // The path of <base><ext> in the directory's case.
  std::string PathFor(const std::string& base, std::string_view ext) const;
  // Eight letters A to Y and `ext`, both in the directory's case.
  bool IsOurName(const std::string& name, std::string_view ext) const;
  // A new work file <base>.TMP, created exclusively and locked at once; a name taken, or lost
  // to another run's clean-up before the lock, is drawn anew into `base`.
  LockedNewFile CreateLocked(std::string& base);
  // The file `name` of the directory where it is the program's own and not the file
  // `except` (device and inode), locked here; nullptr otherwise, and for a file that a live
  // run holds.
  std::unique_ptr<File> OpenOwn(const std::string& name, const FileStatus* except);
  // The names in the directory.
  std::vector<std::string> Names() { return os_.ListDirectory(dir_); }

  // The directory, ending in '/'.
  const std::string& dir() const { return dir_; }

 private:
  void RemoveStale();

  Platform& os_;
  RandomSource random_;  // draws the names of the body, the message and its work file
  std::string dir_;
  bool lower_ = false;       // the directory's name is in lower case
  std::uint32_t owner_ = 0;  // the owner of the directory
};

// Removes a work file that will not be finished; its failure leaves it for a later run's
// clean-up and gives way to the error that ended the work.
void DropUnfinished(File& f);

}  // namespace nachspur
