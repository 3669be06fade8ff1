// The person store: its fill, its writes to the database file and its index.
#include "scanner/person_store.h"

#include <algorithm>
#include <new>
#include <string>

#include "base/run_error.h"

#include "persondata/database.h"
#include "persondata/record_stream.h"

#include "scanner/store_backends.h"

namespace nachspur {

void PersonStore::Fill(File& f, Buffering kind, bool writes_records) {
  kind_ = kind;
  count_ = 0;
  const std::uint64_t size = f.Size();
  const std::uint64_t whole = WholeRecords(size);
  const std::uint64_t records = whole > 0 ? whole - 1 : 0;
  file_ = writes_records ? &f : nullptr;
  if (writes_records) writer_.emplace(f, size);
  const bool mapped = writes_records && f.Mapped().size() >= RecordOffset(whole);
  backend_ = MakeBackend(kind, mapped, f, records, os_, xms_);
  // A backend that reads the records in place is handed blank records; the file is not read.
  // RecordsInPlace takes them all at once, as its Append would one by one.
  const std::size_t per_read = backend_->records_per_read();
  reads_in_place_ = per_read == 0;
  failed_flag_ = reads_in_place_ ? f.MappingFailedFlag() : nullptr;
  auto* const in_place = dynamic_cast<RecordsInPlace*>(backend_.get());
  in_place_ = in_place;
  if (in_place) {
    count_ = static_cast<std::int64_t>(in_place->TakeFirst(records));
    if (static_cast<std::uint64_t>(count_) < records) throw RunError(203, "cache " + f.path());
    backend_->Filled();
    return;
  }
  std::optional<RecordReader> reader;
  if (!reads_in_place_) {
    reader.emplace(f, RecordOffset(1), records,
                   static_cast<std::size_t>(std::clamp<std::uint64_t>(records, 1, per_read)));
  }
  for (TPerson p; static_cast<std::uint64_t>(count_) < records; ++count_) {
    if (reader && !reader->Next(p)) throw RunError(100, "read " + f.path());
    if (!backend_->Append(static_cast<Position>(count_), p)) {
      throw RunError(203, "cache " + f.path());
    }
  }
  backend_->Filled();
}

const unsigned char* PersonStore::BytesAt(Position n, std::size_t count) const {
  return in_place_ ? in_place_->Bytes(n, count) : nullptr;
}

void PersonStore::BuildIndex() const {
  indexed_ = true;
  // Sized once for the persons held and some that the scan may add.
  const auto n = static_cast<std::size_t>(count_);
  if (kind_ == Buffering::kNone || n > 0) index_.Reserve(n + n / 8 + 64);
  filling_index_ = true;
  index_.Fill(n);
  filling_index_ = false;
  CheckReadInPlace();
}

void PersonStore::PrepareIndex() const {
  if (indexed_ || !in_place_ || count_ == 0) return;
  const auto n = static_cast<std::size_t>(count_);
  try {
    if (kind_ == Buffering::kNone || n > 0) index_.Reserve(n + n / 8 + 64);
  } catch (const std::bad_alloc&) {
    return;
  }
  // The records in place are bytes of the mapping, read without a call that could fail into
  // the tables just reserved; the check of those reads waits for the first use.
  filling_index_ = true;
  index_.Fill(n);
  filling_index_ = false;
  indexed_ = true;
  unchecked_ = true;
}

void PersonStore::ReadyIndex() const {
  if (!indexed_) {
    BuildIndex();
    return;
  }
  unchecked_ = false;
  CheckReadInPlace();
}

// Another program cut the database short under the run (or a page of it could not be read):
// a read error of the database, as a short read is.
void PersonStore::DatabaseCut() const { throw RunError(100, "read " + file_->path()); }

// Writes `p` as file record `index`, or behind the file's last whole record (over any bytes
// after it, which are no part of the database).
void PersonStore::WriteThrough(std::optional<std::int64_t> index, const TPerson& p) {
  if (!writer_) return;
  if (index) {
    writer_->Rewrite(*index, p);
  } else {
    writer_->Append(p);
  }
}

// The index learns the record that `p` replaces before the file is written: where the
// records are read in the file, the write replaces it there too.
void PersonStore::Put(Position n, const TPerson& p) {
  const std::optional<TPerson> before = indexed_ ? std::optional(Get(n)) : std::nullopt;
  WriteThrough(static_cast<std::int64_t>(n) + 1, p);
  backend_->Put(n, p);
  if (before) index_.Change(n, *before, p);
}

bool PersonStore::Append(const TPerson& p) {
  WriteThrough(std::nullopt, p);
  const Position n = static_cast<Position>(count_);
  if (!stopped_ && backend_->Append(n, p)) {
    ++count_;
    if (indexed_) index_.Add(n, p);
    return true;
  }
  stopped_ = true;
  return false;
}

}  // namespace nachspur
