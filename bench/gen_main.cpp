// Writes benchmark data from a fixed seed:
//   nachspur_gen buffer FILE BYTES PERSONS      a ZConnect buffer from PERSONS senders
//   nachspur_gen poll-buffer FILE BYTES PERSONS a buffer from PERSONS senders who keep
//                                               their programs and codes but for a few
//   nachspur_gen adversarial FILE BYTES         worst-case MAILER lines
//   nachspur_gen database FILE PERSONS          the current layout
//   nachspur_gen distinct-buffer FILE BYTES PERSONS, distinct-database FILE PERSONS
//                                               the same from persons whose addresses and
//                                               codes all differ
//   nachspur_gen recoded-buffer FILE PERSONS    one message from each of the distinct
//                                               persons, each with a code new to them
//   nachspur_gen point-buffer FILE BYTES PERSONS, point-database FILE PERSONS
//                                               the same from persons who write with the
//                                               point software's own header text, a
//                                               gateway's, or unknown programs
//   nachspur_gen database20 FILE PERSONS        the version 2.0 layout
//   nachspur_gen config FILE ram|xms|none       checks on, caching as named, the fake codes
//   nachspur_gen muster-config FILE COUNT       the ram configuration and COUNT MUSTER lines
//   nachspur_gen sortlines FILE PERSONS         each record as a line "name|hex" for sort(1)
// The population is the same for the same PERSONS in every command.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/generator.h"

namespace {

constexpr std::uint64_t kSeed = 20261222;

bool Write(const char* path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string SortLines(const nachspur::bench::Population& pop, std::size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n && i < pop.persons.size(); ++i) {
    nachspur::PersonBytes b = nachspur::EncodePerson(pop.persons[i]);
    out.append(reinterpret_cast<const char*>(b.data()) + 8, 20);
    out.push_back('|');
    for (unsigned char c : b) {
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  namespace nb = nachspur::bench;
  if (argc < 4) {
    std::fprintf(stderr, "usage: see the comment at the top of gen_main.cpp\n");
    return 2;
  }
  const std::string what = argv[1];
  const char* file = argv[2];
  const std::uint64_t n = std::strtoull(argv[3], nullptr, 10);
  std::string bytes;
  if (what == "buffer" && argc > 4) {
    bytes = nb::MakeBuffer(nb::MakePopulation(std::strtoull(argv[4], nullptr, 10), kSeed), n,
                           kSeed + 1);
  } else if (what == "poll-buffer" && argc > 4) {
    bytes = nb::MakePollBuffer(nb::MakePopulation(std::strtoull(argv[4], nullptr, 10), kSeed),
                               n, kSeed + 1);
  } else if (what == "distinct-buffer" && argc > 4) {
    bytes = nb::MakeBuffer(nb::MakeDistinctPopulation(std::strtoull(argv[4], nullptr, 10), kSeed),
                           n, kSeed + 1);
  } else if (what == "recoded-buffer") {
    bytes = nb::MakeRecodedBuffer(nb::MakeDistinctPopulation(n, kSeed), n);
  } else if (what == "point-buffer" && argc > 4) {
    bytes = nb::MakeBuffer(nb::MakePointPopulation(std::strtoull(argv[4], nullptr, 10), kSeed),
                           n, kSeed + 1);
  } else if (what == "point-database") {
    bytes = nb::MakeDatabase(nb::MakePointPopulation(n, kSeed), n);
  } else if (what == "muster-config") {
    bytes = nb::MakeConfig(nb::MakePopulation(1, kSeed), true, false) + nb::MusterLines(n);
  } else if (what == "distinct-database") {
    bytes = nb::MakeDatabase(nb::MakeDistinctPopulation(n, kSeed), n);
  } else if (what == "adversarial") {
    bytes = nb::MakeAdversarialBuffer(n, kSeed + 2);
  } else if (what == "database") {
    bytes = nb::MakeDatabase(nb::MakePopulation(n, kSeed), n);
  } else if (what == "database20") {
    bytes = nb::MakeVersion20Database(nb::MakePopulation(n, kSeed), n);
  } else if (what == "config") {
    std::string mode = argv[3];
    bytes = nb::MakeConfig(nb::MakePopulation(1, kSeed), mode == "ram", mode == "xms");
  } else if (what == "sortlines") {
    bytes = SortLines(nb::MakePopulation(n, kSeed), n);
  } else {
    std::fprintf(stderr, "unknown data kind %s\n", what.c_str());
    return 2;
  }
  return Write(file, bytes) ? 0 : 1;
}
