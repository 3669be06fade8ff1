// The address and code index against a plain walk over the records: groups in ascending
// order, records without a mail program, code changes, and both ways of filling it.
#include "scanner/person_index.h"

#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace nachspur {
namespace {

// The records as decoded persons; with `as_bytes` also encoded one after the other, as a
// store that reads its records in place offers them, so that the index reads its keys off
// the bytes.
struct VectorRecords : PersonIndex::Records {
  TPerson At(PersonIndex::Position pos) const override { return records[pos]; }
  const unsigned char* BytesAt(PersonIndex::Position pos, std::size_t count) const override {
    if (!as_bytes) return nullptr;
    if ((pos + count) * kPersonSize > bytes.size()) ADD_FAILURE() << "bytes past the records";
    return bytes.data() + pos * kPersonSize;
  }
  void Set(std::size_t pos, const TPerson& p) {
    if (pos == records.size()) {
      records.push_back(p);
      bytes.resize(records.size() * kPersonSize);
    }
    records[pos] = p;
    EncodePerson(p, bytes.data() + pos * kPersonSize);
  }
  void Push(const TPerson& p) { Set(records.size(), p); }
  bool as_bytes = false;
  std::vector<TPerson> records;
  std::vector<unsigned char> bytes;
};

// With `spread` 1 few addresses and codes, so that most persons share them with others; with
// a larger one most keys are a group of their own, and the tables grow by rebuilds.
TPerson RandomPerson(std::mt19937& rng, unsigned spread = 1) {
  TPerson p;
  p.Adresse = {2, static_cast<std::uint16_t>(rng() % (5 * spread)),
               static_cast<std::uint16_t>(rng() % (7 * spread)), 0};
  p.Name.fill('A');
  p.Mailer = static_cast<std::uint8_t>(rng() % 4);  // MNone now and then
  p.MailerC.fill('\0');
  p.MailerC[0] = static_cast<char>('0' + rng() % 6);
  p.MailerC[1] = static_cast<char>(rng() % spread);
  p.MailerC[10] = static_cast<char>(rng() % 2);  // the last byte counts too
  return p;
}

std::vector<PersonIndex::Position> Walk(const std::vector<TPerson>& recs, bool by_code,
                                        const TPerson& q) {
  std::vector<PersonIndex::Position> out;
  for (std::size_t k = 0; k < recs.size(); ++k) {
    const TPerson& r = recs[k];
    const bool hit = by_code ? q.Mailer != MNone && r.Mailer == q.Mailer && r.MailerC == q.MailerC
                             : r.Adresse == q.Adresse;
    if (hit) out.push_back(static_cast<PersonIndex::Position>(k));
  }
  return out;
}

// Probes of keys that are there and of random ones.
void ExpectSameAsWalk(const PersonIndex& index, const std::vector<TPerson>& recs,
                      std::mt19937& rng, unsigned spread = 1) {
  for (int probe = 0; probe < 400; ++probe) {
    const TPerson q = probe % 2 ? recs[rng() % recs.size()] : RandomPerson(rng, spread);
    const auto adr = index.AtAddress(q.Adresse);
    const auto code = index.WithCode(q);
    EXPECT_EQ(std::vector<PersonIndex::Position>(adr.begin(), adr.end()), Walk(recs, false, q));
    EXPECT_EQ(std::vector<PersonIndex::Position>(code.begin(), code.end()), Walk(recs, true, q));
  }
}

// Added one by one, or filled; few keys (large groups) or many (groups of one or two, the
// tables growing by rebuilds that read each group's key, most probes passing slots whose
// hash bits agree); the keys read off the decoded records and off their bytes.
TEST(PersonIndexTest, FilledOrAddedEqualsAWalkThroughChangesAndAppends) {
  const struct {
    bool fill;
    int persons;
    unsigned spread;
  } kCases[] = {{false, 3000, 1}, {true, 3000, 1}, {true, 40000, 1},
                {false, 30000, 60}, {true, 30000, 60}};
  for (const auto& c : kCases) {
    for (const bool as_bytes : {false, true}) {
      const bool fill = c.fill;
      SCOPED_TRACE(std::string(fill ? "Fill " : "Add ") + std::to_string(c.persons) + " of " +
                   std::to_string(c.spread) + (as_bytes ? ", bytes" : ", records"));
      std::mt19937 rng(fill ? 7 : 11);
      VectorRecords store;
      store.as_bytes = as_bytes;
      PersonIndex index(store);
      for (int k = 0; k < c.persons; ++k) store.Push(RandomPerson(rng, c.spread));
      if (fill) {
        index.Reserve(store.records.size());
        index.Fill(store.records.size());
      } else {
        for (std::size_t k = 0; k < store.records.size(); ++k) {
          index.Add(static_cast<PersonIndex::Position>(k), store.records[k]);
        }
      }
      ExpectSameAsWalk(index, store.records, rng, c.spread);
      // Rewrites with another code (groups emptied and refilled), then appends beyond the
      // reserved room, which makes the tables grow.
      for (int step = 0; step < 4000; ++step) {
        if (step % 2 == 0) {
          const auto pos = static_cast<PersonIndex::Position>(rng() % store.records.size());
          const TPerson before = store.records[pos];
          TPerson after = RandomPerson(rng, c.spread);
          after.Adresse = before.Adresse;
          store.Set(pos, after);
          index.Change(pos, before, after);
        } else {
          store.Push(RandomPerson(rng, c.spread));
          index.Add(static_cast<PersonIndex::Position>(store.records.size() - 1),
                    store.records.back());
        }
      }
      ExpectSameAsWalk(index, store.records, rng, c.spread);
    }
  }
}

// Persons whose codes all differ lose theirs and take it back, or take another, many times
// over: the groups emptied leave marks that new groups reuse and rebuilds drop.
TEST(PersonIndexTest, CodesChangedBackAndForthStayFoundAsAWalkFindsThem) {
  std::mt19937 rng(5);
  VectorRecords store;
  PersonIndex index(store);
  auto with_code = [](TPerson p, unsigned code) {
    p.Mailer = MTerMail;
    p.MailerC.fill('\0');
    std::snprintf(p.MailerC.data(), p.MailerC.size(), "%06u", code);
    return p;
  };
  for (std::uint16_t k = 0; k < 2000; ++k) {
    TPerson p;
    p.Adresse = {2, static_cast<std::uint16_t>(k / 100), static_cast<std::uint16_t>(k % 100), 1};
    store.records.push_back(with_code(p, k));
  }
  index.Reserve(store.records.size());
  index.Fill(store.records.size());
  for (int step = 0; step < 60000; ++step) {
    const auto pos = static_cast<PersonIndex::Position>(rng() % store.records.size());
    const TPerson before = store.records[pos];
    TPerson after = before;
    if (before.Mailer == MNone) {
      after = with_code(before, rng() % 2 ? pos : 2000 + rng() % 4000);
    } else {
      after.Mailer = MNone;
    }
    store.records[pos] = after;
    index.Change(pos, before, after);
  }
  for (std::size_t k = 0; k < store.records.size(); ++k) {
    SCOPED_TRACE(k);
    const TPerson& p = store.records[k];
    const auto code = index.WithCode(p);
    EXPECT_EQ(std::vector<PersonIndex::Position>(code.begin(), code.end()),
              Walk(store.records, true, p));
    // The code it no longer has is found with the persons who have it, if any.
    const TPerson own = with_code(p, static_cast<unsigned>(k));
    const auto old = index.WithCode(own);
    EXPECT_EQ(std::vector<PersonIndex::Position>(old.begin(), old.end()),
              Walk(store.records, true, own));
  }
}

// Records at the highest positions a slot can name (below its two markers), kept in a map:
// groups of one and lists, a code changed, and growth whose rebuilds read those records. A
// rebuild whose read fails throws and leaves the index as it was.
TEST(PersonIndexTest, PositionsUpToTheMarkersAndAFailedRebuild) {
  struct MapRecords : PersonIndex::Records {
    TPerson At(PersonIndex::Position pos) const override {
      if (fail) throw std::runtime_error("read");
      return records.at(pos);
    }
    bool fail = false;
    std::map<PersonIndex::Position, TPerson> records;
  };
  const auto walk = [](const MapRecords& store, bool by_code, const TPerson& q) {
    std::vector<PersonIndex::Position> out;
    for (const auto& [pos, r] : store.records) {
      if (by_code ? q.Mailer != MNone && r.Mailer == q.Mailer && r.MailerC == q.MailerC
                  : r.Adresse == q.Adresse) {
        out.push_back(pos);
      }
    }
    return out;
  };
  const auto expect_walk = [&](const PersonIndex& index, const MapRecords& store) {
    for (const auto& [pos, r] : store.records) {
      const auto adr = index.AtAddress(r.Adresse);
      const auto code = index.WithCode(r);
      ASSERT_EQ(std::vector<PersonIndex::Position>(adr.begin(), adr.end()), walk(store, false, r));
      ASSERT_EQ(std::vector<PersonIndex::Position>(code.begin(), code.end()), walk(store, true, r));
    }
  };
  std::mt19937 rng(3);
  MapRecords store;
  PersonIndex index(store);
  const PersonIndex::Position last = 0xFFFFFFFD;
  for (PersonIndex::Position pos = last - 1500; pos != last + 1; ++pos) {
    TPerson p = RandomPerson(rng, 40);
    if (p.Mailer == MNone) p.Mailer = MTerMail;
    store.records[pos] = p;
    index.Add(pos, p);
  }
  expect_walk(index, store);
  TPerson before = store.records[last];
  TPerson after = store.records[last - 1];
  after.Adresse = before.Adresse;
  store.records[last] = after;
  index.Change(last, before, after);
  expect_walk(index, store);

  // Persons of new addresses, a thousand read as usual, then reads that fail: the first Add
  // that must rebuild throws.
  MapRecords grown;
  PersonIndex failing(grown);
  for (PersonIndex::Position pos = last - 5000; pos != last; ++pos) {
    TPerson p;
    p.Adresse = {1, static_cast<std::uint16_t>(pos % 100), static_cast<std::uint16_t>(pos / 100), 0};
    p.Mailer = MNone;
    grown.records[pos] = p;
    grown.fail = grown.records.size() > 1000;
    try {
      failing.Add(pos, p);
    } catch (const std::runtime_error&) {
      grown.records.erase(pos);
      break;
    }
  }
  grown.fail = false;
  ASSERT_LT(grown.records.size(), 4999u) << "no Add rebuilt";
  expect_walk(failing, grown);
}

TEST(PersonIndexTest, DistinctKeysEachHoldOnePosition) {
  VectorRecords store;
  PersonIndex index(store);
  for (std::uint16_t k = 0; k < 20000; ++k) {
    TPerson p;
    p.Adresse = {2, static_cast<std::uint16_t>(k / 100), static_cast<std::uint16_t>(k % 100), 1};
    p.Mailer = MTerMail;
    p.MailerC.fill('\0');
    std::snprintf(p.MailerC.data(), p.MailerC.size(), "%05u", k);
    store.records.push_back(p);
  }
  index.Fill(store.records.size());
  for (std::size_t k = 0; k < store.records.size(); k += 97) {
    const auto adr = index.AtAddress(store.records[k].Adresse);
    const auto code = index.WithCode(store.records[k]);
    ASSERT_EQ(adr.size(), 1u);
    ASSERT_EQ(code.size(), 1u);
    EXPECT_EQ(adr[0], k);
    EXPECT_EQ(code[0], k);
  }
  TPerson unknown = store.records[0];
  unknown.Adresse.point = 2;
  unknown.MailerC[0] = 'X';
  EXPECT_TRUE(index.AtAddress(unknown.Adresse).empty());
  EXPECT_TRUE(index.WithCode(unknown).empty());
}

}  // namespace
}  // namespace nachspur
