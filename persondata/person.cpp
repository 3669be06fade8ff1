// The person record's 41-byte codec, the mail-program display texts and the version record.
#include "persondata/person.h"

#include <algorithm>
#include <array>

namespace nachspur {
namespace {

// Shifts instead of a memory copy keep the file's byte order on any host: 0xF00D is stored as 0D
// F0.
void PutWord(unsigned char* out, std::uint16_t w) {
  out[0] = static_cast<unsigned char>(w & 0xFF);
  out[1] = static_cast<unsigned char>(w >> 8);
}

std::uint16_t GetWord(const unsigned char* in) {
  return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

// Indexed by the TMailer value, so the order must follow the enumeration.
constexpr std::array<std::string_view, 9> kMailerTexts = {
    "-", "XP", "GED2/3", "TerMail", "FIPS/32", "SQED/32", "O/T+", "MM", "GED386",
};

TPerson MakeVersionRecord() {
  TPerson p;
  p.Adresse = {2, 1, 0, 0};
  // The name has exactly the 20 characters of the field; a longer one would write past it.
  std::ranges::copy(kVersionName, p.Name.begin());
  return p;
}

}  // namespace

// The caller provides 41 bytes at out. Fields go to fixed offsets one by one, so padding in
// TPerson cannot reach the file.
void EncodePerson(const TPerson& p, unsigned char* out) {
  PutWord(&out[0], p.Adresse.net);
  PutWord(&out[2], p.Adresse.zone);
  PutWord(&out[4], p.Adresse.box);
  PutWord(&out[6], p.Adresse.point);
  std::ranges::copy(p.Name, &out[8]);
  out[28] = p.Mailer;
  std::ranges::copy(p.MailerC, &out[29]);
  out[40] = p.Status;
}

PersonBytes EncodePerson(const TPerson& p) {
  PersonBytes out;
  EncodePerson(p, out.data());
  return out;
}

// Takes the bytes as they are, without a check, so that encoding the result gives the same 41
// bytes back.
TPerson DecodePerson(const unsigned char* in) {
  TPerson p;
  p.Adresse = {GetWord(&in[0]), GetWord(&in[2]), GetWord(&in[4]), GetWord(&in[6])};
  std::copy(&in[8], &in[8 + kNameLen], p.Name.begin());
  p.Mailer = in[28];
  std::copy(&in[29], &in[29 + kCodeLen], p.MailerC.begin());
  p.Status = in[40];
  return p;
}

std::string_view MailerText(std::uint8_t mailer) {
  // A damaged record may carry any byte here; it must not index past the table.
  return mailer < kMailerTexts.size() ? kMailerTexts[mailer] : "?";
}

const TPerson& DBVersionstext() {
  // Built on the first call and then shared, so the returned reference stays valid.
  static const TPerson kRecord = MakeVersionRecord();
  return kRecord;
}

bool IsCurrentVersionRecord(const TPerson& p) {
  return p.Name == DBVersionstext().Name && p.Adresse == DBVersionstext().Adresse;
}

}  // namespace nachspur
