// The block-buffered line reader of message buffers and the byte search it is built on.
#include "support/tfile.h"

#include <algorithm>
#include <cstring>

#include "support/console.h"
#include "support/run_error.h"

namespace nachspur {
namespace {

constexpr std::uint16_t kNotFound = 65535;

// The CR of the first CR LF within the `n` bytes at `p`, or nullptr. Both bytes must lie
// inside the range; a CR as its last byte is no line end (yet).
const unsigned char* FindCrLf(const unsigned char* p, std::size_t n) {
  const unsigned char* end = p + n;
  while (end - p >= 2) {
    auto* cr = static_cast<const unsigned char*>(std::memchr(p, '\r', (end - p) - 1));
    if (!cr) return nullptr;
    if (cr[1] == '\n') return cr;
    p = cr + 1;
  }
  return nullptr;
}

// Appends `n` bytes to the line as far as it stays within kMaxLine characters.
void AppendCapped(std::string& s, const unsigned char* p, std::size_t n) {
  if (s.size() < kMaxLine) {
    s.append(reinterpret_cast<const char*>(p), std::min(n, kMaxLine - s.size()));
  }
}

}  // namespace

std::uint16_t ArrayPos(const void* buf, std::uint16_t bufsize, std::string_view substr) {
  if (substr.empty() || substr.size() > bufsize) return kNotFound;
  const auto* b = static_cast<const unsigned char*>(buf);
  const std::size_t starts = bufsize - substr.size() + 1;
  for (std::size_t i = 0; i < starts; ++i) {
    auto* hit = static_cast<const unsigned char*>(
        std::memchr(b + i, static_cast<unsigned char>(substr[0]), starts - i));
    if (!hit) break;
    i = static_cast<std::size_t>(hit - b);
    if (std::memcmp(hit + 1, substr.data() + 1, substr.size() - 1) == 0) {
      return static_cast<std::uint16_t>(i);
    }
  }
  return kNotFound;
}

TFile::~TFile() = default;  // an open file is closed by its own destructor, errors ignored

bool TFile::Reset(const std::string& name) {
  Close();
  if (os_.FreeMemory() < kArr30000Size) {
    console_.WriteLine("Nicht gen\x81gend Speicher frei um Datei zu \x94" "ffnen...");
    throw ProgramExit(1);
  }
  p_ = std::make_unique<unsigned char[]>(kArr30000Size);  // zero-filled
  charge_ = MemoryCharge(os_, kArr30000Size);
  name_ = name;
  pos_ = kArr30000Size;
  psize_ = 0;
  eof_ = false;
  f_ = os_.TryOpenRead(name);
  open_ = f_ != nullptr;
  if (!open_) {  // nothing will be read through this reader: give the buffer back
    p_.reset();
    charge_.reset();
  }
  return open_;
}

void TFile::ReloadFullBlock() {
  std::size_t n = 0;
  while (n < kArr30000Size) {
    std::size_t got = f_->Read(p_.get() + n, kArr30000Size - n);
    if (got == 0) break;
    n += got;
  }
  psize_ = n;
  pos_ = 0;
}

bool TFile::ReadLn(std::string& s) {
  if (!open_) throw RunError(103, "read " + name_);
  if (eof_) return false;  // everything has been delivered
  if (pos_ >= kArr30000Size) ReloadFullBlock();
  if (psize_ == 0) {
    eof_ = true;
    return false;
  }
  const unsigned char* line = p_.get() + pos_;
  const std::size_t avail = psize_ - pos_;
  if (const unsigned char* cr = FindCrLf(line, avail)) {
    const auto k = static_cast<std::size_t>(cr - line);
    s.assign(reinterpret_cast<const char*>(line), std::min(k, kMaxLine));
    pos_ += k + 2;  // past the LF, also when the line was cut
  } else {
    ReadAcrossBlocks(s, avail);
  }
  eof_ = psize_ < kArr30000Size && pos_ >= psize_;
  return true;
}

// The line holds the last `avail` bytes of the block and goes on in the next one. A CR at the
// block's end and an LF at the next block's start end it; a block without CR LF belongs to
// the line as a whole, and the search goes on in the block after it.
void TFile::ReadAcrossBlocks(std::string& s, std::size_t avail) {
  const unsigned char* line = p_.get() + pos_;
  s.assign(reinterpret_cast<const char*>(line), std::min(avail, kMaxLine));
  std::size_t length = avail;  // of the whole line so far, before cutting
  for (;;) {
    const bool ends_with_cr = p_[psize_ - 1] == '\r';
    ReloadFullBlock();
    if (psize_ == 0) return;  // the data ended without CR LF: this is the last line
    if (ends_with_cr && p_[0] == '\n') {
      if (length <= kMaxLine) s.pop_back();  // the CR is in the line only if it was not cut
      pos_ = 1;
      return;
    }
    if (const unsigned char* cr = FindCrLf(p_.get(), psize_)) {
      const auto k = static_cast<std::size_t>(cr - p_.get());
      AppendCapped(s, p_.get(), k);
      pos_ = k + 2;
      return;
    }
    AppendCapped(s, p_.get(), psize_);
    length += psize_;
  }
}

void TFile::Close() {
  if (!open_) return;
  open_ = false;
  std::unique_ptr<File> f = std::move(f_);
  p_.reset();
  charge_.reset();
  f->Close();
}

}  // namespace nachspur
