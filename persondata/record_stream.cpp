// Streams of 41-byte person records over an open file.
#include "persondata/record_stream.h"

#include <algorithm>

#include "persondata/database.h"

namespace nachspur {

RecordReader::RecordReader(File& f, std::uint64_t offset, std::uint64_t limit,
                           std::size_t block)
    : f_(&f), offset_(offset), remaining_(limit), buf_(RecordOffset(block)) {}

bool RecordReader::Refill() {
  if (remaining_ == 0) return false;
  std::uint64_t want = std::min<std::uint64_t>(remaining_, WholeRecords(buf_.size()));
  f_->Seek(offset_);
  std::size_t got = f_->Read(buf_.data(), static_cast<std::size_t>(RecordOffset(want)));
  std::size_t records = WholeRecords(got);
  if (records == 0) {
    remaining_ = 0;
    return false;
  }
  pos_ = 0;
  end_ = RecordOffset(records);
  offset_ += end_;
  remaining_ -= records;
  return true;
}

bool RecordReader::Next(TPerson& p) {
  if (pos_ == end_ && !Refill()) return false;
  p = DecodePerson(&buf_[pos_]);
  pos_ += kPersonSize;
  return true;
}

RecordWriter::RecordWriter(File& f, std::size_t block) : f_(&f), buf_(RecordOffset(block)) {}

void RecordWriter::Put(const TPerson& p) {
  // A full buffer waits for the next Put: with 100 records a block, the 101st writes the first
  // 4100 bytes. The last block therefore needs a Flush by the caller.
  if (used_ == buf_.size()) Flush();
  EncodePerson(p, &buf_[used_]);
  used_ += kPersonSize;
  ++count_;
}

void RecordWriter::Flush() {
  if (used_ == 0) return;
  f_->Write(buf_.data(), used_);
  used_ = 0;
}

}  // namespace nachspur
