// SavePerson: a sender is checked against the EXCLUDE and FAKE lists and the database,
// findings are reported on the console and in the report body, and the person is appended
// or its record rewritten.
#include "scanner/save_person.h"

#include <string>

#include "persondata/address.h"
#include "scanner/conflict_finder.h"
#include "scanner/scanner_state.h"
#include "scanner/statistik_lines.h"
#include "scanner/store_lines.h"
#include "base/console.h"
#include "base/run_error.h"
#include "base/text.h"

namespace nachspur {
namespace {

// "NAME@address  Mailer (code)", the code as its 11 bytes.
std::string SenderText(const TPerson& A) {
  return Trimmed(std::string(NameText(A))) + "@" + AdrString(A.Adresse) + "  " +
         std::string(MailerText(A.Mailer)) + " (" + std::string(CodeText(A)) + ")";
}

void ReportSameAddress(ScannerState& st, const TPerson& A, const TPerson& D2) {
  const std::string x = Trimmed(std::string(NameText(D2))) + " & " +
                        Trimmed(std::string(NameText(A))) + " (" + AdrString(D2.Adresse) + ")";
  st.console.WriteLine("Gleiche Adresse: " + x);
  st.Message.WriteLine("*Gleiche Adresse:* " + x);
  st.Message.WriteLine("");
}

// `fake`: A's code matches a FAKE statement.
void ReportSameCode(ScannerState& st, const TPerson& A, bool fake, ConflictFinder& finder) {
  std::string y = Cap(Trimmed(SenderText(A)), 255);
  if (fake) y = Cap(y + std::string(kFakeSuffix), 255);
  st.console.WriteLine("Reg.Nr.mehrfach: " + y);
  std::string z = Trimmed("Registrierung f\x81r " + std::string(MailerText(A.Mailer)) +
                          " mit Nr. " + std::string(CodeText(A)));
  if (fake) z += kFakeSuffix;
  st.Message.WriteLine("*" + z + "*");
  // The earlier holders of the code are listed from a cache only.
  if (st.store.is_cache()) {
    for (std::int64_t n : finder.SameCode(st.store, A)) {
      const TPerson r = st.store.Get(static_cast<PersonStore::Position>(n));
      st.Message.WriteLine("   " + std::string(NameText(r)) + AdrString(r.Adresse));
    }
  }
  st.Message.WriteLine(">  " + std::string(NameText(A)) + AdrString(A.Adresse));
  st.Message.WriteLine("");
}

void ReportKnownFake(ScannerState& st, const TPerson& A) {
  const std::string w = SenderText(A);
  st.console.WriteLine("Bekannte FAKE-Reg : " + w);
  st.Message.WriteLine("*Bekannte FAKE-Reg* : " + w);
  st.Message.WriteLine("");
}

// A new sender is appended, a known one whose record changed rewritten; the store writes the
// record to the database file as well. False where a cache could not take the new sender.
bool Store(ScannerState& st, const TPerson& A, const SearchOutcome& s) {
  if (!s.Erfasst) return st.store.Append(A);
  if (s.AdrChanged) st.store.Put(static_cast<PersonStore::Position>(s.DBPos), A);
  return true;
}

}  // namespace

void SavePerson(ScannerState& st, TPerson A, ConflictFinder& finder) {
  if (ExcludeMatches(st.Cfg.Exclude, A)) return;
  const bool fake = A.Mailer != MNone && FakeMatches(st.Cfg.Fake, A);
  const SearchOutcome s = finder.Search(st.store, st.Cfg, A);
  // A conflicting record or a FAKE match, reported where the sender is new or changed.
  const bool faker = fake || s.conflict;
  if (faker && (!s.Erfasst || s.AdrChanged)) {
    // The line of a shared code names a FAKE match itself; otherwise it has a report of its own.
    if (st.Cfg.Adresse && s.conflict && AdresseGleich(A.Adresse, s.D2.Adresse)) {
      ReportSameAddress(st, A, s.D2);
      if (fake) ReportKnownFake(st, A);
    } else if (st.Cfg.Mailer && s.conflict && A.Mailer != MNone && SameCode(A, s.D2)) {
      ReportSameCode(st, A, fake, finder);
    } else if (fake) {
      ReportKnownFake(st, A);
    }
  }
  // The findings reach the body file before the person is stored: a rerun after a crash
  // knows the person, so this body is the only place its findings are still found. The two
  // are one step for a terminating signal, which therefore never leaves a finding whose
  // person was not stored (the rerun would find it again); the console lines came before.
  // A sender without findings needs no step: its record write is one by itself.
  bool taken;
  if (!st.Message.has_lines()) {
    taken = Store(st, A, s);
  } else {
    const SignalStep step(st.os);
    const std::uint64_t before = st.Message.written();
    st.Message.WriteThrough();
    try {
      taken = Store(st, A, s);
    } catch (const RunError&) {
      st.Message.CutBack(before);
      throw;
    }
  }
  if (!taken) ReportCacheFull(st.console);
}

}  // namespace nachspur
