// Realistic and adversarial test data from a fixed seed.
#include "bench/generator.h"

#include <algorithm>
#include <cmath>

namespace nachspur::bench {
namespace {

// \x81 and \x94 are ü and ö in the DOS code page. MakePopulation draws with % 20 from this list
// and % 24 from kLast, so a change in length must be repeated there.
const char* const kFirst[] = {"Hans",  "Eva",   "Otto",  "Anna",   "Karl",  "Maria", "Peter",
                              "Petra", "Jens",  "Heike", "Uwe",    "Sabine", "Klaus", "Ute",
                              "J\x81rgen", "Doris", "Frank", "Silke", "Dirk",  "Gabi"};
// "Schröder" is split into two literals because the d after \x94 would otherwise be read as a
// further hex digit.
const char* const kLast[] = {"Meier", "Schulz", "M\x81ller", "Schmidt", "Becker", "Wagner",
                             "Hoffmann", "Koch", "Richter", "Klein", "Wolf", "Schr\x94" "der",
                             "Neumann", "Braun", "Zimmermann", "Kr\x81ger", "Hartmann", "Lange",
                             "Werner", "Krause", "Lehmann", "K\x94hler", "Maier", "Huber"};

// Takes one draw per character. A character listed several times in `alphabet` comes up more
// often, which is how MakeBuffer gets enough spaces into its text. `alphabet` must not be empty,
// as its length is the divisor.
std::string RandomCode(std::mt19937_64& rng, std::size_t len, const char* alphabet) {
  std::string s;
  std::size_t n = std::char_traits<char>::length(alphabet);
  for (std::size_t i = 0; i < len; ++i) s.push_back(alphabet[rng() % n]);
  return s;
}

// The MAILER text and the code the scanner will read from it, for program `m`.
std::pair<std::string, std::string> MailerFor(std::mt19937_64& rng, int m) {
  const char* kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const char* kDigits = "0123456789";
  std::string code;
  switch (m) {
    // The two digits after the dash appear in the line only; the returned code ends before the
    // dash.
    case MXP: code = RandomCode(rng, 4 + rng() % 3, kAlnum);
      return {"XP 3.20 R/" + code + "-" + RandomCode(rng, 2, kDigits), code};
    case MGEDx: code = RandomCode(rng, 5, kAlnum) + "ML";
      return {"GED2 1.2.3 " + code, code};
    case MTerMail: code = RandomCode(rng, 10, kDigits);
      return {"TerMail 4/PRO " + code, code};
    case MFIPS32: code = RandomCode(rng, 5 + rng() % 6, kAlnum);
      return {"FIPS/32 V1.0[" + code + "]", code};
    case MSQED32: code = RandomCode(rng, 5 + rng() % 6, kDigits);
      return {"SQED/32 1.0/R" + code, code};
    case MOT: code = RandomCode(rng, 3 + rng() % 8, kAlnum);
      return {"O/T+ 1.2 " + code, code};
    // Four digits give just 10000 codes, so a large population repeats some of them by chance.
    default: code = RandomCode(rng, 4, kDigits);
      return {"MM V1.0 #" + code, code};
  }
}

// Clearing first leaves zeros behind a short code, and MakePopulation finds the end of a stored
// code by them. The copy checks no bound, so `code` must fit MailerC; the codes made in this file
// have at most 10 characters.
void SetCode(TPerson& p, int mailer, const std::string& code) {
  p.Mailer = static_cast<std::uint8_t>(mailer);
  p.MailerC.fill('\0');
  std::copy(code.begin(), code.end(), p.MailerC.begin());
}

void SetName(TPerson& p, const std::string& name) {
  p.Name.fill(' ');
  for (std::size_t i = 0; i < name.size() && i < kNameLen; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    // The a-z test does not cover umlauts, so ä, ö and ü of the DOS code page are mapped to their
    // capitals one by one.
    if (c == 0x84) c = 0x8E;
    if (c == 0x94) c = 0x99;
    if (c == 0x81) c = 0x9A;
    p.Name[i] = static_cast<char>(c);
  }
}

std::string Address(const TAdresse& a) {
  return std::to_string(a.net) + ":" + std::to_string(a.zone) + "/" + std::to_string(a.box) +
         "." + std::to_string(a.point);
}

// Draws indexes 0..n-1 with probability proportional to 1 / (i + 1).
class Zipf {
 public:
  // Builds running sums of the weights and divides them by the total, so the last entry is 1. For
  // n = 3 the sums 1, 1.5, 1.83 become 0.55, 0.82, 1, and a draw of u = 0.6 gives index 1.
  explicit Zipf(std::size_t n) : cdf_(n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) cdf_[i] = sum += 1.0 / static_cast<double>(i + 1);
    for (double& c : cdf_) c /= sum;
  }
  std::size_t Draw(std::mt19937_64& rng) const {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    auto it = std::lower_bound(cdf_.begin(), cdf_.end(), u);
    return std::min<std::size_t>(static_cast<std::size_t>(it - cdf_.begin()), cdf_.size() - 1);
  }

 private:
  std::vector<double> cdf_;
};

void AppendLine(std::string& out, const std::string& line) {
  out += line;
  out += "\r\n";
}

// One message from `p` with the given body, its MAILER line left out where `mailer` is null.
void AppendMessage(std::string& out, const TPerson& p, std::uint64_t mid,
                   const std::string* mailer, const std::string& body) {
  std::string name(NameText(p));
  name.erase(name.find_last_not_of(' ') + 1);
  AppendLine(out, "EMP: /Z-NETZ/ALT/TEST");
  AppendLine(out, "ABS: " + name + "@" + Address(p.Adresse));
  AppendLine(out, "BET: Re: Nachricht " + std::to_string(mid - 1));
  AppendLine(out, "EDA: 19970305123000W+1");
  AppendLine(out, "MID: " + std::to_string(mid) + "@" + Address(p.Adresse));
  AppendLine(out, "ROT: Z-NETZ!ALT!TEST");
  if (mailer != nullptr) AppendLine(out, "MAILER: " + *mailer);
  AppendLine(out, "LEN: " + std::to_string(body.size()));
  AppendLine(out, "");
  out += body;
}

}  // namespace

Population MakePopulation(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Population pop;
  // Programs 1 to 7 get one fake each, and program 1 gets a second.
  for (int k = 0; k < 8; ++k) {
    auto [line, code] = MailerFor(rng, 1 + k % 7);
    pop.fakes.push_back({1 + k % 7, line, code});
  }
  pop.persons.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    TPerson p;
    // Realistic names; the index keeps them apart the way real full names are.
    SetName(p, std::string(kFirst[rng() % 20]) + " " + kLast[rng() % 24] + " " +
                   std::to_string(i));
    p.Adresse = {static_cast<std::uint16_t>(2), static_cast<std::uint16_t>(200 + rng() % 800),
                 static_cast<std::uint16_t>(1 + rng() % 999),
                 static_cast<std::uint16_t>(rng() % 100)};
    int mailer = 1 + static_cast<int>(rng() % 7);
    auto [line, code] = MailerFor(rng, mailer);
    // Of 100 values, 0-2 share a code, 3-4 take a fake, 5-7 share an address and the other 92 keep
    // what was drawn above. Person 0 has no predecessor, so for it 0-2 also take a fake and 5-7
    // change nothing.
    int kind = static_cast<int>(rng() % 100);
    if (kind < 3 && i > 0) {  // a code shared with someone else
      std::size_t other = rng() % i;
      mailer = pop.persons[other].Mailer;
      line = pop.mailer_lines[other];
      std::string_view stored = CodeText(pop.persons[other]);
      // Cuts off the zero padding that SetCode left; without a zero, the whole field is taken.
      code = std::string(stored.substr(0, stored.find('\0')));
    } else if (kind < 5) {  // a known fake
      const Population::Fake& fake = pop.fakes[rng() % pop.fakes.size()];
      mailer = fake.mailer;
      line = fake.line;
      code = fake.code;
    } else if (kind < 8 && i > 0) {  // a second name at someone's address
      p.Adresse = pop.persons[rng() % i].Adresse;
    }
    // Program, code and line were replaced together above, so the record agrees with the MAILER
    // line stored under the same index.
    SetCode(p, mailer, code);
    pop.persons.push_back(p);
    pop.mailer_lines.push_back(line);
  }
  return pop;
}

Population MakeDistinctPopulation(std::size_t n, std::uint64_t seed) {
  // Names and most programs stay as drawn here; addresses, codes and MAILER lines are overwritten
  // below.
  Population pop = MakePopulation(n, seed);
  const char* kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const char* kDigits = "0123456789";
  // Person i's number written in `alphabet`, `width` places: distinct for distinct i.
  auto number = [](std::uint64_t i, std::size_t width, const char* alphabet) {
    const std::uint64_t base = std::char_traits<char>::length(alphabet);
    std::string s(width, alphabet[0]);
    // Fills the digits from the right. With the 36 characters of kAlnum and width 6, i = 37 gives
    // "AAAABB". Numbers repeat from base^width on, which for the five-place GED2 codes is
    // 60466176.
    for (std::size_t k = width; k-- > 0; i /= base) s[k] = alphabet[i % base];
    return s;
  };
  // 800 nets x 999 boxes x 100 points, visited in a scattered order (7919 is prime to it).
  constexpr std::uint64_t kAddresses = 800ull * 999 * 100;
  for (std::size_t i = 0; i < pop.persons.size(); ++i) {
    TPerson& p = pop.persons[i];
    const std::uint64_t a = (i * 7919 + 13) % kAddresses;
    // 99900 is 999 boxes x 100 points. For i = 13, a is 102960, which gives 2:201/31.60.
    p.Adresse = {2, static_cast<std::uint16_t>(200 + a / 99900),
                 static_cast<std::uint16_t>(1 + a / 100 % 999), static_cast<std::uint16_t>(a % 100)};
    std::string line, code;
    switch (p.Mailer) {
      case MXP: code = number(i, 6, kAlnum); line = "XP 3.20 R/" + code + "-01"; break;
      case MGEDx: code = number(i, 5, kAlnum) + "ML"; line = "GED2 1.2.3 " + code; break;
      case MFIPS32: code = number(i, 8, kAlnum); line = "FIPS/32 V1.0[" + code + "]"; break;
      case MSQED32: code = number(i, 8, kDigits); line = "SQED/32 1.0/R" + code; break;
      case MOT: code = number(i, 7, kAlnum); line = "O/T+ 1.2 " + code; break;
      default:  // four-digit codes could not all differ: these write with TerMail
        p.Mailer = MTerMail;
        code = number(i, 10, kDigits);
        line = "TerMail 4/PRO " + code;
    }
    // Must follow the switch, which may have changed p.Mailer.
    SetCode(p, p.Mailer, code);
    pop.mailer_lines[i] = line;
  }
  return pop;
}

Population MakePointPopulation(std::size_t n, std::uint64_t seed) {
  Population pop = MakePopulation(n, seed);
  std::mt19937_64 rng(seed + 7);
  const char* const kUnknown[] = {"Unbekannt 1.0", "Mailer/2 2.01", "Nachbau 0.9"};
  for (std::size_t i = 0; i < n; ++i) {
    TPerson& p = pop.persons[i];
    std::string& line = pop.mailer_lines[i];
    const int kind = static_cast<int>(rng() % 100);
    if (kind < 10) {  // a program nobody knows: the sender is recorded without one
      line = kind < 5 ? std::string(kUnknown[rng() % 3])
                      : "Mailprogramm/Linux 2." + std::to_string(rng() % 10) +
                            " (x86_64-pc-linux-gnu; Build 2026" + std::to_string(1000 + i % 9000) +
                            ") mit Gateway-Modul " + std::to_string(rng() % 100);
      p.Mailer = MNone;
      p.MailerC.fill('\0');
      continue;
    }
    if (p.Mailer != MXP) continue;
    const std::string code(CodeText(p).substr(0, CodeText(p).find('\0')));
    switch (rng() % 4) {
      case 0: line = "Punktsoftware v3.12d R/" + code; break;
      case 1: line = "PS2 v3.31.007 Beta W32 R/" + code; break;
      case 2: line = "XP v3.2 beta R/" + code + " / Fido-Gate 1.4"; break;
      default: break;  // the point software's own lines of old: "XP 3.20 R/..."
    }
  }
  return pop;
}

std::string MusterLines(std::size_t count) {
  std::string out;
  for (std::size_t k = 0; k + 2 < count; ++k) {
    const std::string n = std::to_string(k);
    switch (k % 4) {
      case 0: out += "MUSTER 1 PROGRAMM" + n + " V* R/*\r\n"; break;
      case 1: out += "MUSTER 7 Mailer" + n + " *#*\r\n"; break;
      case 2: out += "MUSTER 4 Pkt" + n + "/32 *[*]\r\n"; break;
      default: out += "MUSTER 3 *GATE" + n + " ?/PRO *\r\n"; break;  // searched through
    }
  }
  if (count >= 2) out += "MUSTER 1 Punktsoftware * R/*\r\nMUSTER 1 PS2 * R/*\r\n";
  return out;
}

std::string MakeBuffer(const Population& pop, std::uint64_t bytes, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Zipf zipf(pop.persons.size());
  std::string out;
  out.reserve(bytes + 4096);
  std::uint64_t mid = 0;
  while (out.size() < bytes) {
    std::size_t who = zipf.Draw(rng);
    const TPerson& p = pop.persons[who];
    std::string body;
    int lines = 2 + static_cast<int>(rng() % 12);
    for (int l = 0; l < lines; ++l) {
      if (rng() % 100 == 0) {
        body += "ABS: Zitat eines Absenders aus einer anderen Nachricht\r\n";
      } else {
        body += RandomCode(rng, 20 + rng() % 50, "abcdefghijklmnopqrstuvwxyz     .,") + "\r\n";
      }
    }
    const bool with_mailer = rng() % 20 != 0;
    AppendMessage(out, p, ++mid, with_mailer ? &pop.mailer_lines[who] : nullptr, body);
  }
  return out;
}

std::string MakePollBuffer(const Population& pop, std::uint64_t bytes, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Zipf zipf(pop.persons.size());
  // What each sender writes now: a new code replaces the old one for its later messages.
  std::vector<std::string> lines = pop.mailer_lines;
  std::string out;
  out.reserve(bytes + 4096);
  std::uint64_t mid = 0;
  while (out.size() < bytes) {
    const std::size_t who = zipf.Draw(rng);
    const TPerson& p = pop.persons[who];
    if (rng() % 1000 < 6) lines[who] = MailerFor(rng, p.Mailer).first;  // a new code
    std::string body;
    const int count = 2 + static_cast<int>(rng() % 7);
    for (int l = 0; l < count; ++l) {
      body += RandomCode(rng, 20 + rng() % 50, "abcdefghijklmnopqrstuvwxyz     .,") + "\r\n";
    }
    AppendMessage(out, p, ++mid, &lines[who], body);
  }
  return out;
}

std::string MakeRecodedBuffer(const Population& pop, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n && i < pop.persons.size(); ++i) {
    const TPerson& p = pop.persons[i];
    std::string name(NameText(p));
    name.erase(name.find_last_not_of(' ') + 1);
    // The code's first character in the line, changed to one that no code of a person of
    // the database begins with there.
    std::string line = pop.mailer_lines[i];
    const std::string code(CodeText(p).substr(0, CodeText(p).find('\0')));
    const std::size_t at = line.find(code);
    if (at != std::string::npos) line[at] = line[at] == '9' ? '8' : '9';
    AppendLine(out, "EMP: /Z-NETZ/ALT/TEST");
    AppendLine(out, "ABS: " + name + "@" + Address(p.Adresse));
    AppendLine(out, "BET: Neuer Code");
    AppendLine(out, "EDA: 19970305123000W+1");
    AppendLine(out, "MID: " + std::to_string(i + 1) + "@" + Address(p.Adresse));
    AppendLine(out, "ROT: Z-NETZ!ALT!TEST");
    AppendLine(out, "MAILER: " + line);
    AppendLine(out, "LEN: 6");
    AppendLine(out, "");
    AppendLine(out, "Text");
  }
  return out;
}

std::string MakeAdversarialBuffer(std::uint64_t bytes, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  // Each text runs the matcher through the longest partial matches of one pattern.
  auto fill = [](std::string head, const std::string& unit) {
    while (head.size() + unit.size() <= 247) head += unit;
    // Only whole units are added, so the texts end at 243 to 247 characters: "GEDX " takes 80
    // units of three and stops at 245.
    return head;
  };
  const std::vector<std::string> kLines = {
      fill("GED? ", ". "),        fill("GEDX ", ".. "),        fill("XP ", " R"),
      fill("FIPS/32 V", ".["),    fill("SQED/32 ", "./"),      fill("O/T+ ", ". "),
      fill("MM V", ". #"),        fill("TERMAIL ?/PRO", " "),  fill("GED1 ", "1.1.1 M"),
  };
  std::string out;
  out.reserve(bytes + 512);
  std::uint64_t n = 0;
  while (out.size() < bytes) {
    // True for the first pass, so the buffer opens with a sender line before any MAILER line.
    if (n++ % 50 == 0) AppendLine(out, "ABS: Hans Meier@2:240/" + std::to_string(rng() % 999) + ".1");
    // A varied length and a serial number make almost every line new, so nothing learnt
    // from an earlier line spares the matcher its work.
    const std::string& line = kLines[rng() % kLines.size()];
    AppendLine(out, "MAILER: " + line.substr(0, line.size() - rng() % 16) + " " +
                        std::to_string(rng() % 1000000));
  }
  return out;
}

std::string MakeDatabase(const Population& pop, std::size_t n) {
  std::string out;
  out.reserve((n + 1) * kPersonSize);
  PersonBytes bytes = EncodePerson(DBVersionstext());
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Asking for more persons than `pop` has writes just those it has; a smaller n takes the first
  // n, which leaves the rest unknown to the database.
  for (std::size_t i = 0; i < n && i < pop.persons.size(); ++i) {
    bytes = EncodePerson(pop.persons[i]);
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return out;
}

std::string MakeVersion20Database(const Population& pop, std::size_t n) {
  std::string out;
  TPerson version = DBVersionstext();
  version.Adresse = {2, 0, 0, 0};
  PersonBytes bytes = EncodePerson(version);
  // The version record is simply cut to 40 bytes, unlike the person records below, which leave out
  // byte 39 and keep byte 40.
  out.append(reinterpret_cast<const char*>(bytes.data()), 40);
  for (std::size_t i = 0; i < n && i < pop.persons.size(); ++i) {
    bytes = EncodePerson(pop.persons[i]);
    out.append(reinterpret_cast<const char*>(bytes.data()), 39);  // 10-byte code
    out.push_back(static_cast<char>(bytes[40]));                   // status
  }
  return out;
}

std::string MakeConfig(const Population& pop, bool ram, bool xms) {
  std::string cfg = "* benchmark configuration\r\nMAILER\r\nADRESSE\r\n";
  if (ram) cfg += "RAM\r\n";
  if (xms) cfg += "XMS\r\n";
  // The number and code are those MakePopulation gave to some persons, so a configuration matches
  // data only from the same population seed.
  for (const Population::Fake& f : pop.fakes) {
    cfg += "FAKE " + std::to_string(f.mailer) + " " + f.code + "\r\n";
  }
  return cfg;
}

}  // namespace nachspur::bench
