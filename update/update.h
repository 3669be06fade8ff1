// The updater: converts NACHSPUR.DAT in the current directory from one of the two earlier
// layouts (version 1: 39-byte records, no version record; version 2.0: a version record and
// 40-byte records) to the current one (41-byte records behind DBVersionstext).
#pragma once

#include <cstdint>
#include <string>

#include "persondata/person.h"

namespace nachspur {

class Console;
class Platform;

// net * 1000000 + zone * 10000 + box * 100 + point. The last three terms are formed in 16-bit
// unsigned arithmetic and the whole in 32-bit signed; an overflow of either throws RunError
// 215.
std::int32_t BuildDBVersion(const TAdresse& A);

// The title line "DB-UPDATER für Nachspur V2.1" (CP437), and the text of --help.
std::string UpdateTitle();
void UpdateHelp(Console& console);

// Runs the updater in "./" and returns the exit code: 0 after a conversion, 1 when the
// database is current or its version number is unknown. File errors throw RunError.
int RunUpdate(Platform& os, Console& console);

}  // namespace nachspur
