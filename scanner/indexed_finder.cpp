// The program's finder: the search of SavePerson walks only the records that share the
// sender's address or its mail program and code, and the statistics visit each address
// and each code group once; both in cache order, so every result equals that of a walk
// over all records.
#include <algorithm>
#include <span>
#include <unordered_map>

#include "persondata/address.h"
#include "scanner/scanner.h"

namespace nachspur {
namespace {

// A record that matched by address or by code: under another name it is the latest conflict
// and the search goes on; under the sender's own name it identifies the sender (true).
bool Identifies(const TPerson& A, const TPerson& R, std::int64_t pos, SearchOutcome& out) {
  out.Erfasst = A.Name == R.Name;
  if (!out.Erfasst) {
    out.D2 = R;
    out.conflict = true;
    return false;
  }
  out.DBPos = pos;
  return true;
}

// Applies the search's tests to record `R` at `pos`; true when the search stops here.
bool Examine(const ScannerState& st, const TPerson& A, const TPerson& R, std::int64_t pos,
             SearchOutcome& out) {
  if (AdresseGleich(A.Adresse, R.Adresse)) {
    if (!Identifies(A, R, pos, out)) return false;
    if (st.DB.Mode == DMNone) {
      out.AdrChanged = R.Mailer != MNone && A.Mailer == MNone;
    } else {
      out.AdrChanged = A.Mailer != R.Mailer || A.MailerC != R.MailerC;
    }
    return true;
  }
  // Known under another address: the search stops, and AdrChanged stays false.
  if (A.Mailer != MNone && A.Mailer == R.Mailer && A.MailerC == R.MailerC && st.Cfg.Mailer) {
    return Identifies(A, R, pos, out);
  }
  return false;
}

// The members of a group that are partners of its heads: for the address pass those with
// another name than the group's first record, for the code pass those at another address.
using PartnerTest = bool (*)(const TPerson& first, const TPerson& r);

bool OtherName(const TPerson& first, const TPerson& r) { return r.Name != first.Name; }
bool OtherAddress(const TPerson& first, const TPerson& r) {
  return !AdresseGleich(r.Adresse, first.Adresse);
}

// The heads of a group are the members that are not partners: a head marks every later
// partner, so the next unmarked member is again one like the first. Each head lists the
// partners behind it.
class GroupWalk {
 public:
  GroupWalk(std::vector<TPerson>& recs, PartnerTest test) : recs_(recs), test_(test) {}

  // The partners of `p` as the head of its group `g`; empty when `p` heads nothing.
  std::span<const PersonIndex::Position> PartnersOf(std::int64_t p, PersonIndex::View g) {
    const std::int64_t first = g.front();
    const TPerson& f = recs_[static_cast<std::size_t>(first)];
    if (p != first && test_(f, recs_[static_cast<std::size_t>(p)])) return {};
    auto [it, fresh] = partners_.try_emplace(first);
    if (fresh) {
      for (PersonIndex::Position q : g) {
        if (test_(f, recs_[q])) it->second.push_back(q);
      }
    }
    const auto& v = it->second;
    auto from = std::upper_bound(v.begin(), v.end(), p);
    return {from, v.end()};
  }

 private:
  std::vector<TPerson>& recs_;
  PartnerTest test_;
  std::unordered_map<std::int64_t, PersonIndex::Positions> partners_;
};

void Mark(ScannerState& st, std::vector<TPerson>& recs, std::int64_t q) {
  TPerson& r = recs[static_cast<std::size_t>(q)];
  if (r.Status & 1) return;
  r.Status |= 1;
  st.DB.Put(static_cast<std::int32_t>(q), r);
}

void ClearMarks(ScannerState& st, std::vector<TPerson>& recs, std::size_t from) {
  for (std::size_t k = from; k < recs.size(); ++k) {
    if (recs[k].Status & 1) {
      recs[k].Status &= static_cast<std::uint8_t>(~1u);
      st.DB.Put(static_cast<std::int32_t>(k), recs[k]);
    }
  }
}

void AddressPass(ScannerState& st, std::vector<TPerson>& recs) {
  GroupWalk walk(recs, OtherName);
  const std::int64_t last = st.DB.i;
  for (std::int64_t p = 0; p < last; ++p) {
    const TPerson& head = recs[static_cast<std::size_t>(p)];
    const PersonIndex::View g = st.index.AtAddress(head.Adresse);
    if (g.size() < 2) continue;
    std::string s2;
    for (std::int64_t q : walk.PartnersOf(p, g)) {
      Mark(st, recs, q);
      StatistikJoin(s2, head, recs[static_cast<std::size_t>(q)]);
    }
    if (!s2.empty()) StatistikAddressLine(st, s2);
  }
}

void CodePass(ScannerState& st, std::vector<TPerson>& recs) {
  GroupWalk walk(recs, OtherAddress);
  const std::int64_t last = st.DB.i;
  for (std::int64_t p = 0; p <= last; ++p) {
    const TPerson& head = recs[static_cast<std::size_t>(p)];
    if (head.Mailer == MNone) continue;
    const PersonIndex::View g = st.index.WithCode(head);
    if (g.size() < 2) continue;
    auto partners = walk.PartnersOf(p, g);
    if (partners.empty()) continue;
    st.Ergebnisse.FakeReg = FakeMatches(st.Cfg.Fake, head);
    StatistikCodeHead(st, head, st.Ergebnisse.FakeReg);
    StatistikPersonLine(st, head);
    for (std::int64_t q : partners) {
      Mark(st, recs, q);
      StatistikPersonLine(st, recs[static_cast<std::size_t>(q)]);
    }
  }
}

class Indexed : public ConflictFinder {
 public:
  SearchOutcome Search(ScannerState& st, const TPerson& A) override {
    SearchOutcome out;
    const PersonIndex::View adr = st.index.AtAddress(A.Adresse);
    const PersonIndex::View code =
        st.Cfg.Mailer && A.Mailer != MNone ? st.index.WithCode(A) : PersonIndex::View{};
    std::size_t i = 0, j = 0;
    while (i < adr.size() || j < code.size()) {
      std::int64_t pos;
      if (j == code.size() || (i < adr.size() && adr[i] <= code[j])) {
        pos = adr[i++];
        if (j < code.size() && code[j] == pos) ++j;
      } else {
        pos = code[j++];
      }
      if (Examine(st, A, RecordAt(st, pos), pos, out)) break;
    }
    return out;
  }

  std::vector<std::int64_t> SameCode(ScannerState& st, const TPerson& A) override {
    const PersonIndex::View v = st.index.WithCode(A);
    return {v.begin(), v.end()};
  }

  void Statistik(ScannerState& st) override {
    std::vector<TPerson> recs(static_cast<std::size_t>(st.DB.count()));
    for (std::size_t k = 0; k < recs.size(); ++k) recs[k] = st.DB.Get(static_cast<std::int32_t>(k));
    ClearMarks(st, recs, 0);  // only the marks of this run count
    if (st.Cfg.Adresse) AddressPass(st, recs);
    ClearMarks(st, recs, 1);
    if (st.Cfg.Mailer) CodePass(st, recs);
  }
};

}  // namespace

ConflictFinder& IndexedFinder() {
  static Indexed finder;
  return finder;
}

}  // namespace nachspur
