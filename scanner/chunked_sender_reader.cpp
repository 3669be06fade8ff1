// The senders of a large buffer, read in chunks by several threads and joined in order.
#include "scanner/chunked_sender_reader.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "scanner/header_keys.h"

namespace nachspur {

void ChunkedSenderReader::Chunk::Clear() {
  mailers_before.clear();
  has_sender_line = false;
  senders.clear();
  tail_recognized = false;
  messages = 0;
  error = nullptr;
}

ChunkedSenderReader::Worker::Worker(Platform& os, const std::vector<TMusterList>& muster)
    : file(os, console), memo(muster, os.MemoWarmUp()), senders(os.MemoWarmUp()) {}

ChunkedSenderReader::ChunkedSenderReader(Platform& os, TFile& f, const TPerson& start,
                                         const std::vector<TMusterList>& muster,
                                         unsigned threads, std::uint64_t chunk_size)
    : file_(f.file()),
      f_(f),
      chunk_size_(std::max<std::uint64_t>(chunk_size, 1)),
      size_(file_.Size()),
      chunks_(std::max<std::uint64_t>((size_ + chunk_size_ - 1) / chunk_size_, 1)),
      memo_(muster, os.MemoWarmUp()),
      absender_(start),
      claim_end_(chunks_) {
  threads = std::max(threads, 1u);
  slots_.resize(std::size_t{threads} * kChunksAheadPerThread);
  for (unsigned t = 0; t < threads; ++t) {
    auto w = std::make_unique<Worker>(os, muster);
    Worker* self = w.get();
    w->file.OpenRanges([this, self](void* buf, std::size_t n, std::uint64_t pos) {
      if (self->fence && pos >= self->fence_from) std::rethrow_exception(self->fence);
      return file_.ReadAt(buf, n, pos);
    });
    workers_.push_back(std::move(w));
  }
  for (auto& w : workers_) {
    try {
      threads_.push_back(os.StartThread([this, self = w.get()] { Work(*self); }));
    } catch (const std::system_error&) {
      if (threads_.empty()) throw;
      break;  // the threads there are read every chunk between them
    }
  }
}

ChunkedSenderReader::~ChunkedSenderReader() {
  {
    std::lock_guard lock(m_);
    cancel_ = true;
  }
  to_workers_.notify_all();
  for (auto& t : threads_) t->Join();
}

void ChunkedSenderReader::Work(Worker& w) {
  for (;;) {
    std::uint64_t k = 0;
    {
      std::unique_lock lock(m_);
      to_workers_.wait(lock, [&] {
        return cancel_ || next_claim_ >= claim_end_ || next_claim_ < taken_ + slots_.size();
      });
      if (cancel_ || next_claim_ >= claim_end_) return;
      k = next_claim_++;
    }
    // The slot is this thread's alone until it is marked ready: the chunk it held before
    // has been handed out whole.
    Chunk& c = slots_[k % slots_.size()];
    c.Clear();
    try {
      ReadChunk(w, k, c);
    } catch (...) {
      c.error = std::current_exception();
    }
    {
      std::lock_guard lock(m_);
      c.ready = true;
      if (c.error) claim_end_ = std::min(claim_end_, k + 1);
    }
    to_caller_.notify_one();
  }
}

std::uint64_t ChunkedSenderReader::LineStartIn(Worker& w, std::uint64_t from,
                                               std::uint64_t limit, std::uint64_t& failed_at) {
  // A line start i needs a CR at i - 2 and an LF at i - 1: the bytes are read from the CR
  // of a line start at `from` on, in pieces that grow to a block and never cross one.
  std::uint64_t pos = from >= 2 ? from - 2 : 0;
  std::size_t piece = 512;
  bool cr_before = false;  // the byte before pos is a CR
  w.scan.resize(kBlockSize);
  while (pos + 1 < limit) {
    const std::uint64_t block_end = (pos / kBlockSize + 1) * kBlockSize;
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>({piece, block_end - pos, limit - pos}));
    failed_at = pos / kBlockSize * kBlockSize;
    const std::size_t got = file_.ReadAt(w.scan.data(), n, pos);
    if (got == 0) break;
    const unsigned char* const p = w.scan.data();
    if (cr_before && p[0] == '\n' && pos + 1 >= from && pos + 1 < limit) return pos + 1;
    for (const unsigned char* lf = p + 1; lf < p + got; ++lf) {
      lf = static_cast<const unsigned char*>(
          std::memchr(lf, '\n', got - static_cast<std::size_t>(lf - p)));
      if (lf == nullptr) break;
      const std::uint64_t start = pos + static_cast<std::uint64_t>(lf - p) + 1;
      if (lf[-1] == '\r' && start >= from && start < limit) return start;
    }
    cr_before = p[got - 1] == '\r';
    pos += got;
    piece = std::min(piece * 2, kBlockSize);
  }
  return TFile::kToEnd;
}

void ChunkedSenderReader::ReadChunk(Worker& w, std::uint64_t k, Chunk& c) {
  w.fence = nullptr;
  std::uint64_t failed_at = 0;
  std::uint64_t first = 0;
  if (k > 0) {
    first = LineStartIn(w, k * chunk_size_, std::min((k + 1) * chunk_size_, size_), failed_at);
    if (first == TFile::kToEnd) return;  // no line starts here: the chunk is empty
  }
  std::uint64_t end = TFile::kToEnd;
  if (k + 1 < chunks_) {
    try {
      end = LineStartIn(w, (k + 1) * chunk_size_, size_, failed_at);
    } catch (...) {
      // The lines are read up to the block where the search failed, and fail there.
      w.fence = std::current_exception();
      w.fence_from = failed_at;
    }
  }
  w.file.ReadRange(first, end);
  std::string_view line;
  bool recognized = false;
  while (!w.file.eof() && w.file.ReadLineStartingWith(line, kSenderKey, kMailerKey)) {
    if (line.starts_with(kSenderKey)) {
      if (recognized) c.senders.push_back(w.current);
      c.has_sender_line = true;
      ++c.messages;
      recognized = w.senders.Parse(line.substr(kSenderKey.size()), w.current);
    } else if (c.has_sender_line) {
      w.memo.IsMailer(line, w.current);
    } else {
      c.mailers_before.emplace_back(line);
    }
  }
  c.tail = w.current;
  c.tail_recognized = recognized;
}

ChunkedSenderReader::Chunk& ChunkedSenderReader::Take() {
  std::unique_lock lock(m_);
  Chunk& c = slots_[taken_ % slots_.size()];
  to_caller_.wait(lock, [&] { return c.ready; });
  return c;
}

void ChunkedSenderReader::Release() {
  {
    std::lock_guard lock(m_);
    current_->ready = false;
    ++taken_;
  }
  current_ = nullptr;
  to_workers_.notify_all();
}

const TPerson* ChunkedSenderReader::Next() {
  while (!done_) {
    if (current_ != nullptr) {
      if (next_ < current_->senders.size()) return &current_->senders[next_++];
      // The chunk is handed out: its end state is the buffer's so far.
      if (current_->has_sender_line) {
        absender_ = current_->tail;
        recognized_ = current_->tail_recognized;
      }
      messages_ += current_->messages;
      if (current_->error) {
        done_ = true;
        std::rethrow_exception(std::exchange(current_->error, nullptr));
      }
      Release();
    }
    if (taken_ == chunks_) {
      done_ = true;
      for (const auto& w : workers_) f_.CountBytesReadBy(w->file);
      if (!recognized_) return nullptr;
      sender_ = absender_;
      return &sender_;
    }
    current_ = &Take();
    next_ = 0;
    for (const std::string& l : current_->mailers_before) memo_.IsMailer(l, absender_);
    // The chunk's first "ABS:" line completes the sender the chunks before left.
    if (current_->has_sender_line && recognized_) {
      sender_ = absender_;
      return &sender_;
    }
  }
  return nullptr;
}

}  // namespace nachspur
