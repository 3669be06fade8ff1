// The second-level store: blocks of process memory standing in for XMS.
#include "scanner/xms_store.h"

#include <cstring>
#include <new>
#include <string>

#include "base/run_error.h"

#include "platform/platform.h"

namespace nachspur {

bool SecondLevelStore::IsXMS() { return os_.SecondLevelFreeKB() > 0; }

std::uint32_t SecondLevelStore::BlockXMS() { return os_.SecondLevelFreeKB(); }

// A handle is the slot index plus one, which keeps 0 free to mean failure. The first empty slot is
// reused, so after handle 1 of three is dropped, the next successful call returns 1 again.
std::uint16_t SecondLevelStore::GetXms(std::uint32_t kb) {
  if (kb == 0 || kb > BlockXMS()) return 0;
  std::size_t slot = 0;
  while (slot < blocks_.size() && blocks_[slot].bytes) ++slot;
  // Slot 0xFFFE still gives handle 65535; one slot further, the cast would wrap to 0.
  if (slot >= 0xFFFF) return 0;
  // Widened before multiplying, since 4194304 KB would come out as 0 bytes in 32 bits.
  const std::uint64_t size = std::uint64_t{kb} * 1024;
  // Left uninitialised: the pages cost nothing until a record is stored in them.
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size]);
  if (!bytes) return 0;
  if (slot == blocks_.size()) blocks_.emplace_back();
  blocks_[slot] = Block{std::move(bytes), size};
  return static_cast<std::uint16_t>(slot + 1);
}

void SecondLevelStore::DropXms(std::uint16_t handle) {
  if (handle == 0 || handle > blocks_.size()) return;
  // The slot is emptied, not erased, because erasing would shift the blocks behind it and change
  // their handles.
  blocks_[handle - 1] = Block{};
}

std::uint64_t SecondLevelStore::BlockBytes(std::uint16_t handle) const {
  if (handle == 0 || handle > blocks_.size()) return 0;
  return blocks_[handle - 1].size;
}

const SecondLevelStore::Block& SecondLevelStore::Checked(std::uint16_t handle, std::uint64_t offset,
                                                         std::size_t n) const {
  if (handle == 0 || handle > blocks_.size() || !blocks_[handle - 1].bytes) {
    throw RunError(201, "XMS handle " + std::to_string(handle));
  }
  const Block& b = blocks_[handle - 1];
  // Subtracting avoids the overflow that `offset + n` could have. With 1024 bytes and offset 1020,
  // 4 bytes pass and 5 throw.
  if (offset > b.size || n > b.size - offset) {
    throw RunError(201, "XMS offset " + std::to_string(offset));
  }
  return b;
}

void SecondLevelStore::WriteXms(std::uint16_t handle, const void* src, std::uint64_t offset,
                                std::size_t n) {
  const Block& b = Checked(handle, offset, n);
  std::memcpy(b.bytes.get() + offset, src, n);
}

void SecondLevelStore::ReadXms(std::uint16_t handle, void* dst, std::uint64_t offset,
                               std::size_t n) const {
  const Block& b = Checked(handle, offset, n);
  std::memcpy(dst, b.bytes.get() + offset, n);
}

std::size_t SecondLevelStore::allocated() const {
  std::size_t n = 0;
  // Dropped slots stay in the vector, so its size would count too many.
  for (const Block& b : blocks_) n += b.bytes ? 1 : 0;
  return n;
}

}  // namespace nachspur
