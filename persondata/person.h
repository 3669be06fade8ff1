// The person record TPerson, its mail-program enumeration and display texts, and its 41-byte
// codec; record 0 of every database is the version record DBVersionstext.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace nachspur {

struct TAdresse {
  std::uint16_t net = 0, zone = 0, box = 0, point = 0;
  bool operator==(const TAdresse&) const = default;
};

// Stored in one byte; a byte read from a file may hold any value.
enum TMailer : std::uint8_t {
  MNone = 0, MXP = 1, MGEDx = 2, MTerMail = 3, MFIPS32 = 4, MSQED32 = 5, MOT = 6, MMM = 7,
  MGED386 = 8,
};

inline constexpr std::size_t kNameLen = 20;
inline constexpr std::size_t kCodeLen = 11;
inline constexpr std::size_t kPersonSize = 41;

struct TPerson {
  TAdresse Adresse;
  std::array<char, kNameLen> Name{};     // blank-filled, no terminator
  std::uint8_t Mailer = MNone;           // a TMailer value
  std::array<char, kCodeLen> MailerC{};  // code then NUL fill (scanner) or blank fill (import)
  std::uint8_t Status = 0;               // bit 0: the statistics' listed mark
  bool operator==(const TPerson&) const = default;
};

using PersonBytes = std::array<unsigned char, kPersonSize>;

// The record: little-endian words at 0..7, Name at 8, Mailer at 28, MailerC at 29, Status
// at 40. EncodePerson and DecodePerson below; the record as an array:
PersonBytes EncodePerson(const TPerson& p);

// True where a TPerson lies in memory as its record lies in the file (a little-endian
// machine, no padding but the byte behind Status): there the codec is one copy of 41 bytes.
// The scan decodes a record for every candidate it examines.
inline constexpr bool kRecordLayoutInMemory =
    std::endian::native == std::endian::little && offsetof(TPerson, Adresse) == 0 &&
    offsetof(TAdresse, net) == 0 && offsetof(TAdresse, zone) == 2 &&
    offsetof(TAdresse, box) == 4 && offsetof(TAdresse, point) == 6 &&
    offsetof(TPerson, Name) == 8 && offsetof(TPerson, Mailer) == 28 &&
    offsetof(TPerson, MailerC) == 29 && offsetof(TPerson, Status) == 40;

// The field-by-field codec, for any machine.
void EncodePersonFields(const TPerson& p, unsigned char* out);
TPerson DecodePersonFields(const unsigned char* in);

inline void EncodePerson(const TPerson& p, unsigned char* out) {
  if constexpr (kRecordLayoutInMemory) {
    std::memcpy(out, &p, kPersonSize);
  } else {
    EncodePersonFields(p, out);
  }
}

inline TPerson DecodePerson(const unsigned char* in) {
  if constexpr (kRecordLayoutInMemory) {
    static_assert(std::is_trivially_copyable_v<TPerson>);
    TPerson p;  // the byte behind Status stays as it was made
    std::memcpy(static_cast<void*>(&p), in, kPersonSize);
    return p;
  } else {
    return DecodePersonFields(in);
  }
}

// "-", "XP", "GED2/3", "TerMail", "FIPS/32", "SQED/32", "O/T+", "MM", "GED386"; "?" for a
// byte outside the enumeration.
std::string_view MailerText(std::uint8_t mailer);

// The Name field and the MailerC field as texts of their full width.
inline std::string_view NameText(const TPerson& p) { return {p.Name.data(), p.Name.size()}; }
inline std::string_view CodeText(const TPerson& p) {
  return {p.MailerC.data(), p.MailerC.size()};
}

// Address 2:1/0.0, name "VERSIONSVERWALTUNG  ", everything else zero.
const TPerson& DBVersionstext();
inline constexpr std::string_view kVersionName = "VERSIONSVERWALTUNG  ";

// The programs' name and version, as banners, titles and the report's MAILER line show it.
inline constexpr std::string_view kProgramVersion = "Nachspur V2.1";

// The version test of the start-up: the 20 name bytes and the four address words.
bool IsCurrentVersionRecord(const TPerson& p);

}  // namespace nachspur
