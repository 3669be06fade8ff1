// Realistic and adversarial test data: ZConnect message buffers and person databases in the
// exact file layouts, from a fixed seed.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "persondata/person.h"

namespace nachspur::bench {

struct Population {
  std::vector<TPerson> persons;         // name, address, mail program and code
  std::vector<std::string> mailer_lines;  // the MAILER text each person's program writes
  struct Fake {
    int mailer;
    std::string line, code;
  };
  std::vector<Fake> fakes;  // the codes the configuration lists as known fakes
};

// `n` persons with stable codes; a few percent share a code with another person, use a code
// from the fake list, or write under a second name from another person's address.
Population MakePopulation(std::size_t n, std::uint64_t seed);

// The same `n` persons, but every address and every code distinct (no shared codes, no
// fakes, no second names): the database whose index is largest for its size.
Population MakeDistinctPopulation(std::size_t n, std::uint64_t seed);

// A message buffer of about `bytes` bytes whose senders are drawn Zipf-like from `pop`
// (the first `known` of them are the ones a database of that size holds; the rest are new).
// Some messages lack a MAILER line, some body lines begin with "ABS:".
std::string MakeBuffer(const Population& pop, std::uint64_t bytes, std::uint64_t seed);

// A point's buffer of about `bytes` bytes, senders drawn as for MakeBuffer, where every
// message carries its sender's MAILER line and a sender changes to a new code of its program
// in six messages of 1000; later messages from it carry that code.
std::string MakePollBuffer(const Population& pop, std::uint64_t bytes, std::uint64_t seed);

// One message from each of the first `n` persons of `pop`, each writing its program with a
// code that is new to the database of those persons (and distinct among them where `pop`'s
// codes are): every sender rewrites its record.
std::string MakeRecodedBuffer(const Population& pop, std::size_t n);

// The same persons as MakePopulation(n, seed), most XP users writing the point software's
// own header text (which only a MUSTER line recognises) or a gateway's converted one, and a
// tenth of all writing with programs nothing recognises, in short lines and in lines too long
// for the scanner to keep their effect.
Population MakePointPopulation(std::size_t n, std::uint64_t seed);

// `count` MUSTER lines: first those for programs that write nothing in a point population's
// buffer (some of them beginning with a star, so that every line is searched), last the two
// for the point software's own header texts, so each of its lines is tried against them all.
std::string MusterLines(std::size_t count);

// A buffer of about `bytes` bytes made mostly of the longest MAILER lines that come closest
// to each built-in pattern without matching it, with a sender line now and then.
std::string MakeAdversarialBuffer(std::uint64_t bytes, std::uint64_t seed);

// The database file of the first `n` persons: the version record, then 41-byte records.
std::string MakeDatabase(const Population& pop, std::size_t n);

// A version 2.0 database (40-byte records after its version record) of `n` persons.
std::string MakeVersion20Database(const Population& pop, std::size_t n);

// A configuration that switches on the checks and caching and lists the fake codes.
std::string MakeConfig(const Population& pop, bool ram, bool xms);

}  // namespace nachspur::bench
