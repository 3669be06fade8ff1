// IsMailer on arbitrary header lines, with MUSTER patterns behind the built-in rows: a
// recognised program is one of the seven, its code has at most ten characters, the fill
// behind the code stays as it was, the kept effects of a run's memo equal fresh ones, and
// the one-pass preparation of a line equals its plain twin.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "scanner/mailer.h"

#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<nachspur::TMusterList> kMuster = {
      {nachspur::MXP, "PUNKTSOFTWARE * R/*"}, {nachspur::MMM, "*#*"},
      {nachspur::MFIPS32, "*[*"}, {nachspur::MOT, "?*"}};
  static nachspur::MailerMemo memo(kMuster);
  std::string line(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 255));
  nachspur::TPerson p;
  std::memset(p.MailerC.data(), 0x7F, p.MailerC.size());  // a marker the code must not pass
  p.Mailer = nachspur::MGED386;
  const nachspur::TPerson before = p;
  for (const auto& muster : {std::vector<nachspur::TMusterList>{}, kMuster}) {
    p = before;
    nachspur::IsMailer(line, p, muster);
    FUZZ_CHECK(p.Mailer <= nachspur::MMM || p == before);
    FUZZ_CHECK(p.MailerC[10] == 0x7F);
    FUZZ_CHECK(p.Adresse == before.Adresse && p.Name == before.Name && p.Status == before.Status);
    if (p.Mailer == nachspur::MNone) FUZZ_CHECK(p.MailerC == before.MailerC);
    // Applying the same line again changes nothing more.
    nachspur::TPerson again = p;
    nachspur::IsMailer(line, again, muster);
    FUZZ_CHECK(again.Mailer == p.Mailer || again.Mailer == nachspur::MNone || p == before);
  }
  nachspur::TPerson kept = before;
  memo.IsMailer(line, kept);
  FUZZ_CHECK(kept == p);
  // The one-pass preparation of a line, with both vector widths, against TRIM's steps and
  // the upper-casing one after the other.
  std::string scratch;
  const std::string_view trimmed = nachspur::TrimView(line, scratch);
  std::string want(trimmed.size(), '\0');
  nachspur::UpperInto(trimmed, want.data());
  const bool inner_nul = nachspur::StripView(line).find('\0') != std::string_view::npos;
  using nachspur::TrimUpperInto, nachspur::text_detail::TrimUpperInto16;
  for (const auto trim_upper : {&TrimUpperInto, &TrimUpperInto16}) {
    std::string out(line.size() + 16, '\0');
    const std::size_t got = trim_upper(line, out.data());
    if (inner_nul) {
      FUZZ_CHECK(got == nachspur::kInnerNul);
    } else {
      FUZZ_CHECK(got == want.size() && out.compare(0, got, want) == 0);
    }
  }
  return 0;
}
