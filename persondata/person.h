// The person record TPerson, its mail-program enumeration and display texts, and its 41-byte
// codec; record 0 of every database is the version record DBVersionstext.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace nachspur {

// The text form first:second/third.fourth is net:zone/box.point (`net` before the colon).
struct TAdresse {
  std::uint16_t net = 0, zone = 0, box = 0, point = 0;
  bool operator==(const TAdresse&) const = default;
};

// Stored in one byte; a byte read from a file may hold any value.
enum TMailer : std::uint8_t {
  MNone = 0, MXP = 1, MGEDx = 2, MTerMail = 3, MFIPS32 = 4, MSQED32 = 5, MOT = 6, MMM = 7,
  MGED386 = 8,
};

// The mail programs that the recognition has a rule for and a MUSTER line may name: MXP (1)
// to MMM (7). MGED386 is a value of the byte only.
inline constexpr int kMailPrograms = 7;
static_assert(MMM == kMailPrograms);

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

// Record equality by mail program and code: the same Mailer and all 11 bytes of MailerC.
inline bool SameCode(const TPerson& a, const TPerson& b) {
  return a.Mailer == b.Mailer && a.MailerC == b.MailerC;
}

using PersonBytes = std::array<unsigned char, kPersonSize>;

// Little-endian words at 0..7, Name at 8, Mailer at 28, MailerC at 29, Status at 40.
inline constexpr std::size_t kAddressBytes = 8;
inline constexpr std::size_t kNameAt = 8;
inline constexpr std::size_t kMailerAt = 28;
inline constexpr std::size_t kCodeAt = 29;
void EncodePerson(const TPerson& p, unsigned char* out);
PersonBytes EncodePerson(const TPerson& p);
TPerson DecodePerson(const unsigned char* in);
// The parts of an encoded record that a comparison needs, without decoding the rest.
inline TAdresse DecodeAdresse(const unsigned char* in) {
  if constexpr (std::endian::native == std::endian::little) {
    TAdresse a;
    static_assert(sizeof(TAdresse) == kAddressBytes);
    std::memcpy(&a, in, kAddressBytes);
    return a;
  } else {
    const auto word = [in](int i) {
      return static_cast<std::uint16_t>(in[2 * i] | in[2 * i + 1] << 8);
    };
    return {word(0), word(1), word(2), word(3)};
  }
}
inline bool NameIs(const TPerson& p, const unsigned char* in) {
  return std::memcmp(p.Name.data(), in + kNameAt, kNameLen) == 0;
}
// SameCode of `p` and the encoded record.
inline bool SameCodeAs(const TPerson& p, const unsigned char* in) {
  return p.Mailer == in[kMailerAt] && std::memcmp(p.MailerC.data(), in + kCodeAt, kCodeLen) == 0;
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
