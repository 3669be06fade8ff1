// A fresh directory per test.
#include "testkit/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "platform/posix_platform.h"

namespace nachspur::testkit {
namespace fs = std::filesystem;

// Gives a test a directory of its own and reads, writes and lists files below it. The constructor
// fixes the path with its closing slash, and the names passed in later are appended to it as plain
// text. Put and Get go through the free functions WriteBytes and ReadBytes, which report no
// failure to the caller. The destructor deletes the tree and makes a second attempt with the
// owner's permissions restored.
TempDir::TempDir(std::string_view tag) {
  std::string tmpl = (fs::temp_directory_path() / ("nachspur-" + std::string(tag) + "-XXXXXX"))
                         .string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + tmpl + " failed");
  }
  path_ = tmpl + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // With an error_code, remove_all reports failure by returning the largest uintmax_t instead of
  // throwing.
  if (fs::remove_all(path_, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  // A test may have taken the write or search permission off a subdirectory.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so the symlink test keeps the permission change off a directory
    // outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      // This comes before the increment, which descends into the directory and needs its read and
      // search permission.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

const std::string& TestHome() {
  static const TempDir home("home");
  return home.path();
}

bool TempDir::MapsFiles() const {
  const std::string probe = *this / ".mapping-probe";
  WriteBytes(probe, "x");
  PosixPlatform os;
  auto f = os.Open(probe, OpenMode::kRead);
  f->MapForReading();
  const bool mapped = !f->Mapped().empty();
  f->Close();
  std::error_code ec;
  // The probe goes again, so that Names() of the directory does not list it afterwards.
  fs::remove(probe, ec);
  return mapped;
}

void TempDir::Put(std::string_view name, std::string_view bytes) const {
  WriteBytes(*this / name, bytes);
}

std::string TempDir::Get(std::string_view name) const { return ReadBytes(*this / name); }

bool TempDir::Has(std::string_view name) const {
  std::error_code ec;
  return fs::exists(*this / name, ec);
}

void TempDir::MakeDir(std::string_view name) const { fs::create_directories(*this / name); }

std::vector<std::string> TempDir::Names(std::string_view dir) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(*this / dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace nachspur::testkit
