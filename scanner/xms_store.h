// The second-level store behind the XMS cache: one block of process memory handed out by
// handle, with the five operations of an XMS driver (present?, largest free block, allocate,
// free, copy in and out). Every block still allocated is released when the store ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace nachspur {

class Platform;

class SecondLevelStore {
 public:
  explicit SecondLevelStore(Platform& os) : os_(os) {}
  ~SecondLevelStore() = default;  // the blocks are owned and freed with the store
  SecondLevelStore(const SecondLevelStore&) = delete;
  SecondLevelStore& operator=(const SecondLevelStore&) = delete;

  // True when a store is installed (its largest free block is not 0 KB).
  bool IsXMS();
  // The size in KB of the largest free block.
  std::uint32_t BlockXMS();
  // Allocates a block of `kb` KB; the handle, or 0 when no such block can be had.
  std::uint16_t GetXms(std::uint32_t kb);
  void DropXms(std::uint16_t handle);
  // The length of an allocated block in bytes (0 for an unknown handle).
  std::uint64_t BlockBytes(std::uint16_t handle) const;
  // Copy `n` bytes between ordinary memory and `offset` within the block. An unknown handle
  // or a range outside the block throws RunError 201; nothing is ever written past a block.
  void WriteXms(std::uint16_t handle, const void* src, std::uint64_t offset, std::size_t n);
  void ReadXms(std::uint16_t handle, void* dst, std::uint64_t offset, std::size_t n) const;

  // Number of blocks currently allocated.
  std::size_t allocated() const;

 private:
  struct Block {
    std::unique_ptr<unsigned char[]> bytes;
    std::uint64_t size = 0;
  };
  const Block& Checked(std::uint16_t handle, std::uint64_t offset, std::size_t n) const;

  Platform& os_;
  std::vector<Block> blocks_;  // handle h is blocks_[h - 1]
};

}  // namespace nachspur
