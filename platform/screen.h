// A full-screen text display with a keyboard: what the lister draws on. The curses screen
// (platform/curses_screen.h) is the real one; tests record the cells and feed keys.
#pragma once

#include <string_view>

namespace nachspur {

// The key codes ReadKey delivers. A plain character comes as itself; the cursor and control
// keys come as the control character of the classic control-key layout, so that typing
// Ctrl+E does what Up does; any other special key comes as 0.
namespace keys {
inline constexpr int Pos1 = 17;            // Home, Ctrl+Q
inline constexpr int PfeilHoch = 5;        // Up, Ctrl+E
inline constexpr int BildHoch = 18;        // PgUp, Ctrl+R
inline constexpr int PfeilLinks = 19;      // Left, Ctrl+S
inline constexpr int PfeilRechts = 4;      // Right, Ctrl+D
inline constexpr int Ende = 15;            // End, Ctrl+O
inline constexpr int PfeilRunter = 24;     // Down, Ctrl+X
inline constexpr int BildRunter = 3;       // PgDn, Ctrl+C
inline constexpr int Einfg = 22;           // Ins, Ctrl+V
inline constexpr int Entf = 7;             // Del, Ctrl+G
inline constexpr int CtrlLinks = 1;        // Ctrl+Left, Ctrl+A
inline constexpr int CtrlRechts = 6;       // Ctrl+Right, Ctrl+F
inline constexpr int CtrlEnde = 9;         // Ctrl+End, Ctrl+I (Tab)
inline constexpr int CtrlBildRunter = 2;   // Ctrl+PgDn, Ctrl+B
inline constexpr int CtrlAnfang = 21;      // Ctrl+Home, Ctrl+U
inline constexpr int CtrlBildHoch = 20;    // Ctrl+PgUp, Ctrl+T
inline constexpr int Esc = 27;
// Not a key: the terminal has changed its size; Rows and Cols tell the new one.
inline constexpr int Resize = 0x100;
}  // namespace keys

enum class ScreenColour {
  kText,    // white on blue
  kStatus,  // yellow on cyan
};

class Screen {
 public:
  virtual ~Screen() = default;

  // Takes the terminal over for full-screen drawing and key reading; End gives it back in the
  // state it was found in. End may be called more than once.
  virtual void Begin() = 0;
  virtual void End() = 0;
  // True when the terminal can be driven full-screen (its type is known and can place the
  // cursor). Asked before anything is drawn or written; draws nothing itself.
  virtual bool Usable() { return true; }

  virtual int Rows() = 0;
  virtual int Cols() = 0;
  // Fills the whole screen, or one row, with blanks of `colour`. Rows and columns count from 0.
  virtual void Clear(ScreenColour colour) = 0;
  virtual void ClearRow(int row, ScreenColour colour) = 0;
  // Writes CP437 bytes from (row, col) on; every byte shows as its CP437 character (control
  // bytes as their symbols, nothing is interpreted). What passes the right edge is cut.
  virtual void Put(int row, int col, std::string_view cp437, ScreenColour colour) = 0;
  virtual void Beep() = 0;
  // Shows what has been drawn.
  virtual void Refresh() = 0;
  // Waits for one key and returns its code (see keys).
  virtual int ReadKey() = 0;
};

// Begin on construction, End on destruction: the terminal is given back however the scope is
// left, a fatal run-time error included.
class ScreenSession {
 public:
  explicit ScreenSession(Screen& screen) : screen_(screen) { screen_.Begin(); }
  ~ScreenSession() { screen_.End(); }
  ScreenSession(const ScreenSession&) = delete;
  ScreenSession& operator=(const ScreenSession&) = delete;

 private:
  Screen& screen_;
};

}  // namespace nachspur
