// Helpers for the database tool's tests: a fresh directory per test, database files built
// from records, and records that make equal keys common.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "persondata/person.h"

namespace nachspur::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("nachspdb-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  // The directory with a trailing '/'.
  std::string dir() const { return path_.string() + "/"; }
  std::string operator/(const std::string& name) const { return dir() + name; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
      names.push_back(e.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The version record followed by `persons`.
inline std::string DatabaseBytes(const std::vector<TPerson>& persons,
                                 const TPerson& version = DBVersionstext()) {
  auto v = EncodePerson(version);
  std::string out(v.begin(), v.end());
  for (const TPerson& p : persons) {
    auto b = EncodePerson(p);
    out.append(b.begin(), b.end());
  }
  return out;
}

inline TPerson Person(std::string_view name, TAdresse a, std::uint8_t mailer = MNone,
                      std::string_view code = "") {
  TPerson p;
  p.Adresse = a;
  std::ranges::fill(p.Name, ' ');
  std::ranges::copy(name.substr(0, kNameLen), p.Name.begin());
  p.Mailer = mailer;
  std::ranges::copy(code.substr(0, kCodeLen), p.MailerC.begin());
  return p;
}

// `n` records drawn from small pools, so that names, addresses and mail programs with codes
// repeat often; every record also carries its serial number in a field, so that two records
// with equal keys still differ in their bytes and any change of their order shows.
inline std::vector<TPerson> RecordsWithEqualKeys(std::size_t n, std::uint32_t seed) {
  static const char* const kNames[] = {"MEIER", "MEIER X", "MEIERX", "M\x9A" "LLER", "ZORN",
                                       "AB", "A B", "\x8E" "RGER", ""};
  static const TAdresse kAddresses[] = {{2, 240, 5, 1}, {2, 2400, 5, 1}, {2, 240, 5, 0},
                                        {1, 65535, 0, 0}, {65535, 0, 0, 0}};
  static const char* const kCodes[] = {"12345", "12345      ", "ABC", "", "\xFF" "1"};
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(rng); };
  std::vector<TPerson> out;
  for (std::size_t i = 0; i < n; ++i) {
    TPerson p = Person(kNames[pick(std::size(kNames))], kAddresses[pick(std::size(kAddresses))],
                       static_cast<std::uint8_t>(pick(4) == 0 ? std::size_t{MNone} : pick(9)),
                       kCodes[pick(std::size(kCodes))]);
    p.Status = static_cast<std::uint8_t>(i);
    p.Name[19] = static_cast<char>('0' + i % 7);  // a few names differ in their last byte
    if (pick(3) == 0) p.Name[19] = ' ';
    p.Adresse.point = static_cast<std::uint16_t>(p.Adresse.point + (i >> 8) % 3);
    out.push_back(p);
  }
  return out;
}

}  // namespace nachspur::testing
