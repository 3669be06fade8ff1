// A fresh directory per test below $TMPDIR (else /tmp), removed with everything in it when
// the object goes, and helpers to put and get the bytes of its files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nachspur::testkit {

class TempDir {
 public:
  // Creates $TMPDIR/nachspur-`tag`-XXXXXX with a name no other test can have (mkdtemp);
  // throws std::runtime_error when that fails.
  explicit TempDir(std::string_view tag = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, ending in '/'.
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + std::string(name); }

  // Writes `bytes` to the file `name` (relative to the directory), creating or emptying it.
  void Put(std::string_view name, std::string_view bytes) const;
  // The bytes of the file `name`; empty when it cannot be read.
  std::string Get(std::string_view name) const;
  // True when an entry `name` exists (a dangling link does not count).
  bool Has(std::string_view name) const;
  // Creates the subdirectory `name` and its missing parents.
  void MakeDir(std::string_view name) const;
  // The names of the entries of the subdirectory `dir` ("": the directory itself), sorted.
  std::vector<std::string> Names(std::string_view dir = "") const;
  // True when the real platform maps a file here for reading in place: a test that needs
  // the mapping skips where the file system gives none.
  bool MapsFiles() const;

 private:
  std::string path_;
};

// The home directory of the user the test stands in for: a TempDir of this test process,
// made at the first call and removed at its exit (ctest runs every test in a process of its
// own). The test kit's launcher and TestPlatform give it as HOME and as the password entry's
// home, so that nothing a test runs reaches the home of whoever runs the tests.
const std::string& TestHome();

// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadBytes(const std::string& path);
// Writes `bytes` to `path`, creating or emptying the file.
void WriteBytes(const std::string& path, std::string_view bytes);

}  // namespace nachspur::testkit
