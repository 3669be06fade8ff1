// The lines the statistics print, on the console and in the report body, whichever finder
// found what they show.
#pragma once

#include <string>
#include <string_view>

#include "persondata/person.h"

namespace nachspur {

class Console;
class ReportFiles;

// Behind a code that matches a FAKE statement, in the scan's findings and the statistics.
inline constexpr std::string_view kFakeSuffix = " / Bekannte FAKE-Reg.!";

// Where the statistics write their lines: the console and the report body.
struct StatistikOut {
  Console& console;
  ReportFiles& body;
};

// The same-address text after partner `partner` joined the group of `head`.
void StatistikJoin(std::string& s2, const TPerson& head, const TPerson& partner);
// "Gleiche Adresse: " + s2, on the console and in the body.
void StatistikAddressLine(const StatistikOut& out, const std::string& s2);
// The head line of a code group: its mail program and code, and whether a FAKE matches it.
void StatistikCodeHead(const StatistikOut& out, const TPerson& head, bool fake);
// One member of a code group: three blanks, its name as stored and its address.
void StatistikPersonLine(const StatistikOut& out, const TPerson& p);

}  // namespace nachspur
