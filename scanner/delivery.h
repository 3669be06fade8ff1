// The delivery of a run's findings: the sequence of the left-overs and the body, copied into
// the ZConnect message <NAME>.ZER that the point software imports and into the output file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

#include "scanner/report_body.h"

namespace nachspur {

class Console;
struct ScannerConfig;

// The two fixed texts of the message header: the base of the message id (a node address
// zone:net/node) and the address replies go to (a name and a point address, user@system).
inline constexpr std::string_view kMessageIdBase = "0:0/0";
inline constexpr std::string_view kReplyAddress = "Nachspur-Betreuer@0:0/0.1";

inline constexpr std::string_view kSubjectScan = "Faker gefunden?";
inline constexpr std::string_view kSubjectStatistik = "Fakerkomplettliste";

// Header lines 1 to 8, each with CR LF, then "LEN:" without the number. A header longer
// than 255 characters (a very long board) is kept whole.
std::string ZERHeader(std::string_view brett, std::string_view subject, LocalDate date,
                      std::string_view mid_suffix);

// Whether the run delivers its findings anywhere (NACHRICHT, DATEIOUT or both). A run
// without an output leaves the left-overs of interrupted runs for one that has one.
bool HasOutput(const ScannerConfig& cfg);

// One file the sequence is delivered to. Write puts the whole sequence where the point
// software does not take it yet, Commit puts it in place, and Undo takes back whatever of
// the target is not in place (after a failure of its own or of another target).
class DeliveryTarget {
 public:
  virtual ~DeliveryTarget() = default;
  // `parts` hold `size` bytes in all.
  virtual void Write(const std::vector<SequencePart>& parts, std::uint64_t size) = 0;
  virtual void Commit() = 0;
  // Never throws: its own failure leaves the file as it is, and the error that ended the
  // delivery is the one to report.
  virtual void Undo() = 0;
};

// Delivers the body's sequence to the targets the configuration asks for and returns the
// path of the message written (empty when there is none). A run that waits for the output
// file's lock says so once on `console`.
std::string Deliver(ReportBody& body, const ScannerConfig& cfg, std::string_view subject,
                    Console& console);

}  // namespace nachspur
