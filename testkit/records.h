// Person records, database files and message buffers as bytes, for the tests' fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "persondata/address.h"
#include "persondata/person.h"

namespace nachspur::testkit {

// A record with these fields: `name` as given, blank-filled to 20 bytes, `code` as given
// (blanks and zero bytes included), zero-filled to 11.
TPerson Person(std::string_view name, TAdresse a = {}, std::uint8_t mailer = MNone,
               std::string_view code = "", std::uint8_t status = 0);
// The person the scanner makes of the sender `abs` ("Name@zone:net/node.point", as on an
// ABS: line) with the mail program `mailer` and its `code`, zero-filled; throws
// std::invalid_argument when `abs` is no sender.
TPerson Sender(const std::string& abs, std::uint8_t mailer = MNone, std::string_view code = "");

// The 41-byte records of `persons`, one after the other.
std::string RecordBytes(const std::vector<TPerson>& persons);
// A database file: the version record, then `persons`.
std::string Database(const std::vector<TPerson>& persons,
                     const TPerson& version = DBVersionstext());
// A database file of the layout 2.0, which the updater converts: 40-byte records (the
// status byte left out), the version record's address 2:0/0.0.
std::string Database20(const std::vector<TPerson>& persons);
// The records of a database file after its version record (a cut last record is left out).
std::vector<TPerson> Records(std::string_view db_bytes);

// `n` records drawn from small pools, so that names, addresses and mail programs with codes
// repeat often (equal keys for a sort); every record also carries its serial number in a
// field, so that two records with equal keys still differ in their bytes and any change of
// their order shows.
std::vector<TPerson> RecordsWithEqualKeys(std::size_t n, std::uint32_t seed);

// Lines, each ended by CR LF.
std::string CrLf(const std::vector<std::string>& lines);
// A message buffer with one message of each of `senders`: its ABS: line, a MAILER: line of
// FIPS/32 with the sender's code, and a line of text.
std::string Buffer(const std::vector<TPerson>& senders);

}  // namespace nachspur::testkit
