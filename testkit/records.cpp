// Person records, database files and message buffers as bytes.
#include "testkit/records.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <stdexcept>

namespace nachspur::testkit {

// Builds person records from plain fields or from a sender's address, and turns them into the byte
// forms the tests feed in: bare records, database files and message buffers. Person and Sender
// make single records, RecordBytes encodes a list, and the two database builders put a version
// record in front of it. Records goes the other way and decodes a database. RecordsWithEqualKeys
// draws its records from small pools through Person.
TPerson Person(std::string_view name, TAdresse a, std::uint8_t mailer, std::string_view code,
               std::uint8_t status) {
  TPerson p;
  p.Adresse = a;
  // Blanks go in first, so a short name stays padded; a long one is cut to kNameLen and cannot
  // overrun the field.
  p.Name.fill(' ');
  std::ranges::copy(name.substr(0, kNameLen), p.Name.begin());
  p.Mailer = mailer;
  std::ranges::copy(code.substr(0, kCodeLen), p.MailerC.begin());
  p.Status = status;
  return p;
}

TPerson Sender(const std::string& abs, std::uint8_t mailer, std::string_view code) {
  TPerson p;
  if (!MakePerson(abs, p)) throw std::invalid_argument("no sender: " + abs);
  // Set after MakePerson, so that the caller's values replace whatever it put there.
  p.Mailer = mailer;
  std::ranges::copy(code.substr(0, kCodeLen), p.MailerC.begin());
  return p;
}

std::string RecordBytes(const std::vector<TPerson>& persons) {
  std::string out;
  out.reserve(persons.size() * kPersonSize);
  for (const TPerson& p : persons) {
    const PersonBytes b = EncodePerson(p);
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  return out;
}

std::string Database(const std::vector<TPerson>& persons, const TPerson& version) {
  return RecordBytes({version}) + RecordBytes(persons);
}

std::string Database20(const std::vector<TPerson>& persons) {
  TPerson version = DBVersionstext();
  version.Adresse = {2, 0, 0, 0};
  std::string out = RecordBytes({version}).substr(0, kPersonSize - 1);
  // The last byte is cut from each record on its own; cutting the joined string would shorten just
  // the final record.
  for (const TPerson& p : persons) out += RecordBytes({p}).substr(0, kPersonSize - 1);
  return out;
}

std::vector<TPerson> Records(std::string_view db_bytes) {
  std::vector<TPerson> v;
  // Starts behind the version record. With 41-byte records, 100 bytes give one record at offset
  // 41; the next would need 123 bytes.
  for (std::size_t off = kPersonSize; off + kPersonSize <= db_bytes.size(); off += kPersonSize) {
    v.push_back(DecodePerson(reinterpret_cast<const unsigned char*>(db_bytes.data() + off)));
  }
  return v;
}

std::vector<TPerson> RecordsWithEqualKeys(std::size_t n, std::uint32_t seed) {
  static const char* const kNames[] = {"MEIER", "MEIER X", "MEIERX", "M\x9A" "LLER", "ZORN",
                                       "AB", "A B", "\x8E" "RGER", ""};
  static const TAdresse kAddresses[] = {{2, 240, 5, 1}, {2, 2400, 5, 1}, {2, 240, 5, 0},
                                        {1, 65535, 0, 0}, {65535, 0, 0, 0}};
  // The first two codes differ only in blanks against zero bytes at the end. The literal "\xFF"
  // "1" is split because a hex escape would take in the digit 1 as well.
  static const char* const kCodes[] = {"12345", "12345      ", "ABC", "", "\xFF" "1"};
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(rng); };
  std::vector<TPerson> out;
  for (std::size_t i = 0; i < n; ++i) {
    // About one record in four gets MNone outright; the others draw a number from 0 to 8.
    TPerson p = Person(kNames[pick(std::size(kNames))], kAddresses[pick(std::size(kAddresses))],
                       static_cast<std::uint8_t>(pick(4) == 0 ? std::size_t{MNone} : pick(9)),
                       kCodes[pick(std::size(kCodes))]);
    // Holds the low byte of the serial number, so records 0 and 256 both get 0.
    p.Status = static_cast<std::uint8_t>(i);
    p.Name[19] = static_cast<char>('0' + i % 7);  // a few names differ in their last byte
    // About a third get the blank back, so that names from the same pool entry also come out
    // equal.
    if (pick(3) == 0) p.Name[19] = ' ';
    // The point rises with each block of 256 records: by 0 for 0 to 255, by 1 from 256, by 2 from
    // 512, and by 0 again from 768.
    p.Adresse.point = static_cast<std::uint16_t>(p.Adresse.point + (i >> 8) % 3);
    out.push_back(p);
  }
  return out;
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

std::string Buffer(const std::vector<TPerson>& senders) {
  std::string out;
  for (const TPerson& p : senders) {
    std::string name(NameText(p));
    // For a name of blanks alone the search returns npos, and npos + 1 is 0, so the whole string
    // is erased.
    name.erase(name.find_last_not_of(' ') + 1);
    // The code ends at its first zero byte; one that fills the field has none and is taken whole.
    const std::string_view code = CodeText(p).substr(0, CodeText(p).find('\0'));
    out += "ABS: " + name + "@" + AdrString(p.Adresse) + "\r\n";
    out += "MAILER: FIPS/32 V1.0[" + std::string(code) + "]\r\n\r\nText\r\n";
  }
  return out;
}

}  // namespace nachspur::testkit
