// The senders of a large buffer on a disk, read by several threads at once: the buffer is cut
// into chunks at line starts, each thread reads whole chunks one after another, and the
// calling thread joins their senders in the buffer's order while it registers them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/console.h"

#include "platform/platform.h"

#include "persondata/config.h"
#include "persondata/person.h"

#include "scanner/mailer.h"
#include "scanner/sender_memo.h"
#include "scanner/tfile.h"

namespace nachspur {

// The same senders, messages, end state and errors as SenderReader gives for the buffer `f`
// has open, from a reading of its chunks by several threads.
//
// Chunk k is the bytes from the first line start at or after k * chunk_size to the first
// line start at or after (k + 1) * chunk_size, both searched among the bytes the file held
// when the reader began; a chunk without a line start of its own is empty, and the last one
// with lines reads on to the end of the file (a buffer that grows meanwhile). Every thread
// finds its chunk's ends itself, so a line never crosses a chunk and the chunks' lines are
// exactly the buffer's. A thread reads through positional reads on the one open file
// (File::ReadAt), in the file's own 32768-byte blocks, so that a read fails at the block
// where a reading of the whole buffer fails; the senders before it reach the calling thread
// first, then the error.
//
// A chunk's sender state is its own from its first "ABS:" line on (a parsed sender line sets
// the whole sender); the "MAILER:" lines before that line describe the sender the chunks
// before it left, and are applied to it when the chunks are joined.
class ChunkedSenderReader {
 public:
  // The chunk of a thread's reading (`make bench`: "poll buffer ... vs grep -c", and the
  // micro-benchmark BM_ReadSendersOfPollBuffer by threads and chunk size).
  static constexpr std::uint64_t kChunkSize = std::uint64_t{1} << 20;
  // Chunks a thread may be ahead of the calling thread, read and not yet taken.
  static constexpr unsigned kChunksAheadPerThread = 2;

  // Starts `threads` reading threads through `os` (as many as the system gives, at least
  // one: std::system_error when it gives none) for the buffer `f` has open, which must be
  // able to read at positions (File::CanReadAt) and is read by this object alone until it
  // ends. `start` and `muster` as for SenderReader.
  ChunkedSenderReader(Platform& os, TFile& f, const TPerson& start,
                      const std::vector<TMusterList>& muster, unsigned threads,
                      std::uint64_t chunk_size = kChunkSize);
  // Stops the reading threads wherever they are.
  ~ChunkedSenderReader();
  ChunkedSenderReader(const ChunkedSenderReader&) = delete;
  ChunkedSenderReader& operator=(const ChunkedSenderReader&) = delete;

  // As SenderReader::Next; a reading thread's error is thrown here, in its place. After the
  // last sender the bytes the threads read count as read by `f` (read_bytes_without_cr).
  const TPerson* Next();

  std::int64_t messages() const { return messages_; }
  const TPerson& last() const { return absender_; }
  bool recognized() const { return recognized_; }
  // The reading threads started.
  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

 private:
  // What a thread read of one chunk.
  struct Chunk {
    std::vector<std::string> mailers_before;  // "MAILER:" lines before the first "ABS:" line
    bool has_sender_line = false;             // the chunk has an "ABS:" line
    std::vector<TPerson> senders;             // completed by an "ABS:" line of the chunk
    TPerson tail;                             // the sender state after its last line
    bool tail_recognized = false;
    std::int64_t messages = 0;
    std::exception_ptr error;  // the reading stopped here
    bool ready = false;        // read and not yet handed out whole; under the lock
    // Empties the chunk for the next reading, keeping its storage (and `ready`).
    void Clear();
  };
  // A reading thread's own state, kept over all its chunks (the memo warms up).
  struct Worker {
    Worker(Platform& os, const std::vector<TMusterList>& muster);
    NullConsole console;
    TFile file;
    MailerMemo memo;
    SenderMemo senders;  // the ABS: line texts this thread has read
    TPerson current;
    std::vector<unsigned char> scan;  // the bytes looked at for a chunk's ends
    // A read that failed while the chunk's end was searched: the chunk's reading fails at
    // that block (from its position on) with this error, as a whole reading would.
    std::exception_ptr fence;
    std::uint64_t fence_from = 0;
  };

  void Work(Worker& w);
  void ReadChunk(Worker& w, std::uint64_t k, Chunk& c);
  // The first line start in [from, limit) (a position behind a CR LF), or TFile::kToEnd.
  // A failed read throws, with `failed_at` the block position it read in.
  std::uint64_t LineStartIn(Worker& w, std::uint64_t from, std::uint64_t limit,
                            std::uint64_t& failed_at);
  // The calling thread: waits for the chunk to hand out next, and gives back the one before.
  Chunk& Take();
  void Release();

  File& file_;
  TFile& f_;
  const std::uint64_t chunk_size_;
  const std::uint64_t size_;    // the file's length when the reading began
  const std::uint64_t chunks_;  // chunks of that length, at least one
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Chunk> slots_;  // chunk k in slot k % slots_.size()

  // The calling thread's joining: the sender state between chunks, as SenderReader's.
  MailerMemo memo_;
  TPerson absender_;
  bool recognized_ = false;
  std::int64_t messages_ = 0;
  TPerson sender_;           // the one Next gave last, where it was no chunk's
  Chunk* current_ = nullptr;  // the chunk Next is handing out
  std::size_t next_ = 0;
  bool done_ = false;

  std::mutex m_;
  std::condition_variable to_workers_, to_caller_;
  std::uint64_t taken_ = 0;       // chunks the calling thread has handed out whole
  std::uint64_t next_claim_ = 0;  // the next chunk a thread takes up
  std::uint64_t claim_end_ = 0;   // no chunk from here on is read (one has failed)
  bool cancel_ = false;
  std::vector<std::unique_ptr<Thread>> threads_;
};

}  // namespace nachspur
