// Streams of 41-byte person records over an open file, read and written a block at a time,
// so that a pass over the database costs one system call per block instead of per record.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "platform/platform.h"

#include "persondata/person.h"

namespace nachspur {

// Reads the records of one range of a file in order. Every block is read from an explicit
// offset, so several readers may share one file. Bytes after the last whole record of the
// file are not delivered.
class RecordReader {
 public:
  // At most `limit` records from byte `offset` on, `block` records per read.
  RecordReader(File& f, std::uint64_t offset,
               std::uint64_t limit = std::numeric_limits<std::uint64_t>::max(),
               std::size_t block = 100);
  // The next record; false at the end of the range or of the file's whole records.
  bool Next(TPerson& p);

 private:
  bool Refill();

  File* f_;
  std::uint64_t offset_;     // where the next block is read from
  std::uint64_t remaining_;  // records of the range not yet read into the buffer
  std::vector<unsigned char> buf_;
  std::size_t pos_ = 0;  // next record's byte in buf_
  std::size_t end_ = 0;  // valid bytes in buf_, whole records only
};

// Writes records at the file's current position; Flush writes what is held back. Nothing is
// written on destruction, so a failed run leaves no half-noticed tail behind.
class RecordWriter {
 public:
  explicit RecordWriter(File& f, std::size_t block = 100);
  void Put(const TPerson& p);
  void Flush();
  // Records handed to Put so far.
  std::uint64_t count() const { return count_; }

 private:
  File* f_;
  std::vector<unsigned char> buf_;
  std::size_t used_ = 0;
  std::uint64_t count_ = 0;
};

}  // namespace nachspur
