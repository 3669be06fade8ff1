// The statistics through the store's index. The plain walk compares every record with every
// later one; here a record meets only the members of its own address or code group.
#include "scanner/indexed_statistik.h"

#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "persondata/address.h"
#include "persondata/config.h"

#include "scanner/finding.h"
#include "scanner/person_store.h"

namespace nachspur {
namespace {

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

// The walk reads a copy of the records and writes each changed mark through to the store.
void Mark(PersonStore& store, std::vector<TPerson>& recs, std::int64_t q) {
  TPerson& r = recs[static_cast<std::size_t>(q)];
  if (r.Status & 1) return;
  r.Status |= 1;
  store.Put(static_cast<PersonStore::Position>(q), r);
}

void ClearMarks(PersonStore& store, std::vector<TPerson>& recs, std::size_t from) {
  for (std::size_t k = from; k < recs.size(); ++k) {
    if (recs[k].Status & 1) {
      recs[k].Status &= static_cast<std::uint8_t>(~1u);
      store.Put(static_cast<PersonStore::Position>(k), recs[k]);
    }
  }
}

void AddressPass(PersonStore& store, FindingSinks& out, std::vector<TPerson>& recs) {
  GroupWalk walk(recs, OtherName);
  std::vector<TPerson> members;  // the partners of the group at hand
  const std::int64_t last = store.count() - 1;
  for (std::int64_t p = 0; p < last; ++p) {
    const TPerson& head = recs[static_cast<std::size_t>(p)];
    const PersonIndex::View g = store.index().AtAddress(head.Adresse);
    if (g.size() < 2) continue;
    const auto partners = walk.PartnersOf(p, g);
    if (partners.empty()) continue;
    members.clear();
    for (std::int64_t q : partners) {
      Mark(store, recs, q);
      members.push_back(recs[static_cast<std::size_t>(q)]);
    }
    out.Add(GroupFinding{GroupFinding::Kind::kSameAddress, head, members});
  }
}

void CodePass(PersonStore& store, const ScannerConfig& cfg, FindingSinks& out,
              std::vector<TPerson>& recs) {
  GroupWalk walk(recs, OtherAddress);
  std::vector<TPerson> members;  // the partners of the group at hand
  const std::int64_t last = store.count() - 1;
  for (std::int64_t p = 0; p <= last; ++p) {
    const TPerson& head = recs[static_cast<std::size_t>(p)];
    if (head.Mailer == MNone) continue;
    const PersonIndex::View g = store.index().WithCode(head);
    if (g.size() < 2) continue;
    auto partners = walk.PartnersOf(p, g);
    if (partners.empty()) continue;
    members.clear();
    for (std::int64_t q : partners) {
      Mark(store, recs, q);
      members.push_back(recs[static_cast<std::size_t>(q)]);
    }
    out.Add(GroupFinding{GroupFinding::Kind::kSharedCode, head, members,
                         FakeMatches(cfg.Fake, head)});
  }
}

}  // namespace

void IndexedStatistik(PersonStore& store, const ScannerConfig& cfg, FindingSinks& out) {
  std::vector<TPerson> recs(static_cast<std::size_t>(store.count()));
  for (std::size_t k = 0; k < recs.size(); ++k) {
    recs[k] = store.Get(static_cast<PersonStore::Position>(k));
  }
  ClearMarks(store, recs, 0);  // only the marks of this run count
  if (cfg.Adresse) AddressPass(store, out, recs);
  ClearMarks(store, recs, 1);  // the first person is never marked: marks go to later partners
  if (cfg.Mailer) CodePass(store, cfg, out, recs);
}

}  // namespace nachspur
