// The persons the scanner works on, numbered from 0 in file order (position n holds file
// record n + 1), with their index by address and by code. The run's buffering mode says
// where they are held:
//   RAM  - blocks of 100 records, each charged against free memory when it is taken;
//   XMS  - 42-byte slots in one block of the second-level store;
//   none - every record of the file (file mode).
// The two caches (RAM, XMS) hold a prefix of the file's persons: once one cannot take a
// person, no later one is taken either. The file mode takes every person.
// For the scan the store writes its records to the database file itself, each with one write
// call. Where the file is mapped for reading, the scan in RAM and in file mode then keeps no
// copy at all: one backend, RecordsInPlace, reads every record where the file holds it. The
// backends are in scanner/store_backends.h. The store writes no console line: a person it
// could not take is its caller's to report (scanner/store_lines.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/platform.h"

#include "persondata/database.h"
#include "persondata/person.h"

#include "scanner/person_index.h"
#include "scanner/xms_store.h"

namespace nachspur {

// The buffering mode of a run: the database cached in RAM, in XMS, or not at all.
enum class Buffering : std::uint8_t { kRam, kXms, kNone };

inline constexpr std::int32_t kRamBlockCount = 150;
inline constexpr std::int32_t kRamBlockRecords = 100;
inline constexpr std::uint64_t kRamBlockBytes = 4100;  // one TPersonArray
inline constexpr std::int32_t kRamCapacity = kRamBlockCount * kRamBlockRecords;
// Cache indexes are 16-bit signed: no cache holds more than 32768 persons.
inline constexpr std::int32_t kMaxCacheIndex = 32767;
inline constexpr std::uint32_t kSlotLength = 42;  // L: one record slot in the XMS block
inline constexpr std::uint32_t kXmsReserveKB = 10;
inline constexpr std::uint32_t kXmsMaxKB = 10000;

class RecordsInPlace;

class PersonStore final : public PersonIndex::Records {
 public:
  using Position = PersonIndex::Position;

  // Where one backend keeps the records; the store keeps their count and their index.
  class Backend {
   public:
    virtual ~Backend() = default;
    virtual TPerson Get(Position n) const = 0;
    virtual void Put(Position n, const TPerson& p) = 0;
    // Takes `p` as record `n`, the next one; false when there is no room for it. A backend
    // that reads its records where the file holds them (records_per_read() 0) takes the
    // file's record and does not look at `p`.
    virtual bool Append(Position n, const TPerson& p) = 0;
    // The records the fill reads from the file at a time to hand to Append; 0 for a backend
    // that reads the records where the file holds them, which the fill then does not read.
    virtual std::size_t records_per_read() const = 0;
    // Called once the fill has handed over every record of the file. Only the XMS slots
    // have something to do then; for the others the fill is complete with the last Append.
    virtual void Filled() {}
  };

  explicit PersonStore(Platform& os) : os_(os), xms_(os) {}
  PersonStore(const PersonStore&) = delete;
  PersonStore& operator=(const PersonStore&) = delete;

  // Takes every whole person record of the open database `f` into a backend for the
  // buffering mode `kind` (MakeBackend); once, into the empty store. A record that a cache
  // cannot take (no memory for a block, no XMS block) throws RunError 203. `f` stays open
  // while the store is used. With `writes_records` the store writes every record given to
  // Put or Append to `f` as well, and in RAM and file mode reads the records where `f`'s
  // mapping shows them (the scan); without, it keeps what it is given to itself (the
  // statistics' marks). The caller reports what was read (ReportFill).
  void Fill(File& f, Buffering kind, bool writes_records);

  std::int64_t count() const { return count_; }
  // Record `n`; one that the database's mapping could not show is run-time error 100.
  TPerson Get(Position n) const {
    const TPerson p = backend_->Get(n);
    CheckReadInPlace();
    return p;
  }
  // Record `n`'s 41 bytes where the backend holds them encoded (the records read in place),
  // valid until the next Put or Append; nullptr where it does not (then Get). Whoever reads
  // them calls BytesRead afterwards, which makes a record that the database's mapping could
  // not show run-time error 100, as Get does.
  const unsigned char* BytesAt(Position n, std::size_t count = 1) const override;
  // BytesAt(n) without a call, for a caller that includes scanner/store_backends.h (the
  // template waits for RecordsInPlace to be complete there): the look-up of a known sender
  // reads its record so.
  template <class InPlace = RecordsInPlace>
  const unsigned char* BytesAtInline(Position n) const {
    return in_place_ != nullptr ? static_cast<const InPlace*>(in_place_)->Bytes(n, 1) : nullptr;
  }
  void BytesRead() const override {
    if (!filling_index_) CheckReadInPlace();
  }
  // Rewrites record `n` (0 <= n < count()) in the store and the file, and keeps the index in
  // step.
  void Put(Position n, const TPerson& p);
  // AddDBMem: appends `p` to the file and takes it as the next record; true when it was
  // taken. Where a cache cannot take it (memory short, the cache full), no later person is
  // taken either, so the cache stays a prefix of the file. A person not taken is written to
  // the file all the same; the caller reports that the cache is full (ReportCacheFull).
  bool Append(const TPerson& p);

  // The buffering mode of the fill. RAM and XMS hold a cache of the file; the file's own
  // records are no cache.
  Buffering kind() const { return kind_; }
  bool is_cache() const { return kind_ != Buffering::kNone; }
  // The index, built when it is first asked for: a scan whose buffer holds no sender (a
  // poll that brought no mail) needs none; `make bench` shows that start-up in "empty
  // buffer, 14000 cached persons vs refusal (no CFG)". From then on every Put and Append
  // keeps it in step. Not for two threads at once.
  const PersonIndex& index() const {
    if (!indexed_ || unchecked_) [[unlikely]] ReadyIndex();
    return index_;
  }
  // Builds the index ahead of its first use, where the records are read in place: the scan
  // calls it while its reading thread reads the first senders, so that the first search does
  // not wait for it ("2 MB buffer ... vs grep -c" in `make bench`). What that first use
  // would have met is left to it: a record the database's mapping could not show is still
  // run-time error 100 there (and only there), and an index that found no memory is built
  // there. The store's other backends keep the build at the first use.
  void PrepareIndex() const;
  // The second-level store the XMS slots are taken from.
  SecondLevelStore& second_level() { return xms_; }
  // The backend the fill chose, for a look at its own figures.
  const Backend* backend() const { return backend_.get(); }

 private:
  // The index's reads: checked as Get's are, but for the fill of the whole index, which
  // checks once when it is done.
  TPerson At(Position pos) const override { return filling_index_ ? backend_->Get(pos) : Get(pos); }
  void BuildIndex() const;
  // The first use of the index: builds it, or checks the reads of the one PrepareIndex built.
  void ReadyIndex() const;
  // The file's flag where it has one, so that a record read costs no call (`make bench`
  // shows it in "poll buffer 200 MB, 14400 senders, 14000 cached vs grep -c"), else its
  // MappingFailed.
  void CheckReadInPlace() const {
    if (!reads_in_place_) return;
    if (failed_flag_ != nullptr) {
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (failed_flag_->load(std::memory_order_relaxed)) [[unlikely]] DatabaseCut();
    } else if (file_->MappingFailed()) [[unlikely]] {
      DatabaseCut();
    }
  }
  [[noreturn]] void DatabaseCut() const;
  // Writes `p` as file record `index` (nullopt: appended) with one write call, where the
  // store writes its records; a file found shorter than the records known to be in it
  // (before or during the write) is run-time error 100 at its read (InPlaceWriter). The one
  // place where the store writes a record: Put and Append come here.
  void WriteThrough(std::optional<std::int64_t> index, const TPerson& p);

  Platform& os_;
  SecondLevelStore xms_;
  std::unique_ptr<Backend> backend_;
  File* file_ = nullptr;          // the database, where the store writes its records
  bool reads_in_place_ = false;   // and the backend is RecordsInPlace
  const std::atomic<bool>* failed_flag_ = nullptr;  // the file's MappingFailedFlag, if any
  const RecordsInPlace* in_place_ = nullptr;  // that backend, where it is the one
  std::optional<InPlaceWriter> writer_;  // its record writes, where the store writes them
  Buffering kind_ = Buffering::kNone;
  std::int64_t count_ = 0;
  bool stopped_ = false;  // a cache could not take a person; it takes no later one
  mutable bool indexed_ = false;
  mutable bool unchecked_ = false;  // PrepareIndex built it; its reads are not checked yet
  mutable bool filling_index_ = false;
  mutable PersonIndex index_{*this};
};

}  // namespace nachspur
