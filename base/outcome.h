// What a step of a program's start-up hands back when it may refuse: its value, or the exit
// code with which the program ends instead (0 or 1, after the step's own message). Refusals
// are ordinary endings and travel as values up to the main sequence; only run-time errors
// (RunError) are exceptions.
#pragma once

#include <utility>
#include <variant>

namespace nachspur {

// The program ends with `code`; the message that says why has been printed.
struct Exit {
  int code;
};

// The value of a step that went through, or the Exit that ends the program in its place.
template <class T>
class OrExit {
 public:
  OrExit(T value) : v_(std::move(value)) {}  // NOLINT: a step returns its value as it is
  OrExit(Exit exit) : v_(exit) {}            // NOLINT: ... or `return Exit{1};`

  bool exits() const { return std::holds_alternative<Exit>(v_); }
  int exit_code() const { return std::get<Exit>(v_).code; }

  T& operator*() { return std::get<T>(v_); }
  const T& operator*() const { return std::get<T>(v_); }
  T* operator->() { return &std::get<T>(v_); }
  const T* operator->() const { return &std::get<T>(v_); }

 private:
  std::variant<T, Exit> v_;
};

}  // namespace nachspur
