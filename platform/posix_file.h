// The real file: an open descriptor, with positioned reads and writes, the appends of
// O_APPEND, the read-only mapping, locks and what a terminating signal does with it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace nachspur {

// A regular file keeps its position itself once it was set: reads and writes then go to
// that position with pread and pwrite, so that a seek costs no call of its own (the
// database's record rewrites are a seek and a write each). Other files use the descriptor's
// position throughout.
class PosixFile : public File {
 public:
  // Takes over the open descriptor `fd` of `path`; it is closed with the file.
  PosixFile(int fd, std::string path);
  // The same, where the opener has looked at the descriptor already: `regular` is whether it
  // is a regular file.
  PosixFile(int fd, std::string path, bool regular);
  ~PosixFile() override;

  std::size_t Read(void* buf, std::size_t n) override;
  std::size_t ReadAhead(void* buf, std::size_t n, std::size_t need) override;
  bool CanReadAt() override { return regular_; }
  std::size_t ReadAt(void* buf, std::size_t n, std::uint64_t pos) override;
  void Write(const void* buf, std::size_t n) override;
  std::uint64_t Append(const void* buf, std::size_t n) override;
  void Seek(std::uint64_t pos) override;
  std::uint64_t Tell() override;
  std::uint64_t Size() override;
  void Sync() override;
  void Close() override;
  bool IsRegular() override { return regular_; }
  void MapForReading() override;
  std::span<const unsigned char> Mapped() const override {
    return {map_, static_cast<std::size_t>(mapped_end_)};
  }
  bool MappingFailed() const override;
  const std::atomic<bool>* MappingFailedFlag() const override;

  FileLock TryLockExclusive() override;
  FileLock WaitLockExclusive() override;
  std::int64_t ModifiedTime() override;

  FileStatus Status() override;
  bool RenameNew(const std::string& to) override;
  bool RemoveName() override;
  void Truncate(std::uint64_t length) override;
  void CutBackOnSignal(std::optional<std::uint64_t> length) override;
  void RemoveOnSignalIfEmpty(bool on) override;

  void SetMode(unsigned mode) override;
  bool SetOwner(std::uint32_t uid, std::uint32_t gid) override;

 private:
  static constexpr std::uint64_t kMaxOffset = std::numeric_limits<off_t>::max() / 2;

  // Throws 103 (file not open) once the file is closed.
  void Check(std::string_view op);
  void Unmap();
  // Takes the file out of the signal's care (CutBackOnSignal, RemoveOnSignalIfEmpty).
  void DropCare();
  // flock(operation) with the look at the name of TryLockExclusive.
  FileLock Lock(int operation);

  int fd_;
  bool regular_ = false;
  // Append's descriptor of the same file, opened with O_APPEND when first needed: -1 before,
  // -2 where it could not be opened (Append then sets O_APPEND on fd_ around its write).
  int append_fd_ = -1;
  std::optional<std::uint64_t> at_;  // the position, when kept here
  // The mapping of MapForReading: map_length_ bytes of address space from the file's start,
  // of which the first mapped_end_ are bytes the file holds (written without a hole before
  // them); range_ is its entry among the ranges a lost page may lie in.
  unsigned char* map_ = nullptr;
  std::uint64_t map_length_ = 0;
  std::uint64_t mapped_end_ = 0;
  int range_ = -1;
  // What a terminating signal does with the file (CutBackOnSignal, RemoveOnSignalIfEmpty).
  bool cut_back_ = false;
  bool remove_if_empty_ = false;
};

}  // namespace nachspur
