// The findings on the console, each as it is found.
#pragma once

#include "scanner/finding.h"

namespace nachspur {

class Console;

class ConsoleSink : public FindingSink {
 public:
  explicit ConsoleSink(Console& console) : console_(console) {}
  void Add(const Finding& f, const FindingText& text) override;
  void Add(const GroupFinding& g, const FindingText& text) override;

 private:
  Console& console_;
};

}  // namespace nachspur
