// The terminal as a Screen: ncursesw with white on blue and yellow on cyan, CP437 bytes shown
// as their Unicode characters, and the cursor and control keys mapped to the control codes of
// the classic control-key layout.
#include "platform/curses_screen.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/console.h"
#include "base/cp437.h"
#include "base/run_error.h"

#include "platform/work_files.h"

// Last: the terminal description header defines lower-case macros (lines, columns, ...)
// that would rewrite the declarations of the headers above.
#include <term.h>

namespace nachspur {
namespace {

wchar_t Glyph(unsigned char c) { return static_cast<wchar_t>(Cp437GlyphCodePoint(c)); }

// Escape sequences of common terminals for keys that a terminal description may lack (tmux
// and screen describe no Ctrl+cursor keys, yet send the xterm ones).
struct KeySequence {
  const char* seq;
  int code;
};
constexpr KeySequence kSequences[] = {
    {"\033[A", keys::PfeilHoch},       {"\033OA", keys::PfeilHoch},
    {"\033[B", keys::PfeilRunter},     {"\033OB", keys::PfeilRunter},
    {"\033[C", keys::PfeilRechts},     {"\033OC", keys::PfeilRechts},
    {"\033[D", keys::PfeilLinks},      {"\033OD", keys::PfeilLinks},
    {"\033[H", keys::Pos1},            {"\033OH", keys::Pos1},
    {"\033[1~", keys::Pos1},           {"\033[7~", keys::Pos1},
    {"\033[F", keys::Ende},            {"\033OF", keys::Ende},
    {"\033[4~", keys::Ende},           {"\033[8~", keys::Ende},
    {"\033[5~", keys::BildHoch},       {"\033[6~", keys::BildRunter},
    {"\033[2~", keys::Einfg},          {"\033[3~", keys::Entf},
    {"\033[1;5D", keys::CtrlLinks},    {"\033Od", keys::CtrlLinks},
    {"\033[1;5C", keys::CtrlRechts},   {"\033Oc", keys::CtrlRechts},
    {"\033[1;5F", keys::CtrlEnde},     {"\033[4;5~", keys::CtrlEnde},
    {"\033[8^", keys::CtrlEnde},       {"\033[1;5H", keys::CtrlAnfang},
    {"\033[1;5~", keys::CtrlAnfang},   {"\033[7^", keys::CtrlAnfang},
    {"\033[6;5~", keys::CtrlBildRunter}, {"\033[6^", keys::CtrlBildRunter},
    {"\033[5;5~", keys::CtrlBildHoch}, {"\033[5^", keys::CtrlBildHoch},
};

// Terminal description names of the Ctrl+cursor keys.
constexpr KeySequence kCapabilities[] = {
    {"kLFT5", keys::CtrlLinks},      {"kRIT5", keys::CtrlRechts}, {"kEND5", keys::CtrlEnde},
    {"kHOM5", keys::CtrlAnfang},     {"kNXT5", keys::CtrlBildRunter},
    {"kPRV5", keys::CtrlBildHoch},
};

bool IsAsciiCodeset() {
  const std::string cs = nl_langinfo(CODESET);
  return cs == "ANSI_X3.4-1968" || cs == "ASCII" || cs.empty();
}

class CursesScreen : public Screen {
 public:
  ~CursesScreen() override { End(); }

  // The terminal description is loaded and dropped again, without a byte written: a type
  // that is unset, unknown or "dumb", or one that cannot place the cursor, is no screen.
  bool Usable() override {
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0' || std::string_view(term) == "dumb") return false;
    int result = 0;
    if (setupterm(term, STDOUT_FILENO, &result) != OK) return false;
    const char* cup = tigetstr("cup");
    const bool places_cursor = cup != nullptr && cup != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    return places_cursor;
  }

  void Begin() override {
    if (screen_) return;
    HandleTerminatingSignals();  // before the terminal is taken over
    std::fflush(stdout);
    saved_ctype_ = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "");
    // The C locale counts as UTF-8, as on the console.
    if (IsAsciiCodeset() && !std::setlocale(LC_CTYPE, "C.UTF-8")) {
      std::setlocale(LC_CTYPE, "C.utf8");
    }
    // A terminating signal waits until the terminal is set up, then gives it back before the
    // program ends (platform/work_files.h).
    std::lock_guard hold(WorkFileMutex());
    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_) {
      std::setlocale(LC_CTYPE, saved_ctype_.c_str());
      const char* term = std::getenv("TERM");
      throw RunError(151, std::string("terminal ") + (term ? term : ""));
    }
    set_term(screen_);
    raw();  // Ctrl+C, Ctrl+S, Ctrl+Q and the others arrive as keys
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    SetUpColours();
    SetUpKeys();
    SetTerminalRestore([] { endwin(); });
  }

  void End() override {
    if (!screen_) return;
    std::lock_guard hold(WorkFileMutex());  // a signal now waits for the terminal given back
    SetTerminalRestore({});
    flushinp();  // keys typed ahead belong to the lister, not to the shell after it
    bkgdset(' ' | A_NORMAL);
    attrset(A_NORMAL);
    erase();
    refresh();
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    std::setlocale(LC_CTYPE, saved_ctype_.c_str());
  }

  int Rows() override { return LINES; }
  int Cols() override { return COLS; }

  void Clear(ScreenColour colour) override {
    for (int row = 0; row < LINES; ++row) ClearRow(row, colour);
  }

  void ClearRow(int row, ScreenColour colour) override {
    cells_.assign(static_cast<std::size_t>(COLS), Cell(L' ', colour));
    mvadd_wchnstr(row, 0, cells_.data(), COLS);
  }

  void Put(int row, int col, std::string_view cp437, ScreenColour colour) override {
    if (row < 0 || row >= LINES || col < 0 || col >= COLS) return;
    const std::size_t room = static_cast<std::size_t>(COLS - col);
    if (cp437.size() > room) cp437 = cp437.substr(0, room);
    cells_.clear();
    for (char c : cp437) cells_.push_back(Cell(Glyph(static_cast<unsigned char>(c)), colour));
    mvadd_wchnstr(row, col, cells_.data(), static_cast<int>(cells_.size()));
  }

  void Beep() override { beep(); }
  void Refresh() override { refresh(); }

  int ReadKey() override {
    for (;;) {
      errno = 0;
      const int c = getch();
      if (c == ERR) {
        if (errno == EINTR) continue;
        return keys::Esc;  // the input has ended
      }
      if (c == KEY_RESIZE) return keys::Resize;
      if (c == 27) return AfterEscape();
      if (c < KEY_MIN) return c;
      const auto it = key_codes_.find(c);
      return it == key_codes_.end() ? 0 : it->second;
    }
  }

 private:
  cchar_t Cell(wchar_t ch, ScreenColour colour) const {
    const wchar_t text[2] = {ch, L'\0'};
    const int k = colour == ScreenColour::kText ? 0 : 1;
    cchar_t cell;
    setcchar(&cell, text, attrs_[k], static_cast<short>(pairs_[k]), nullptr);
    return cell;
  }

  void SetUpColours() {
    if (!has_colors()) {
      attrs_[0] = A_NORMAL;
      attrs_[1] = A_REVERSE;
      return;
    }
    start_color();
    // Bright white and bright yellow; where the terminal has only eight colours, bold gives
    // the bright ones.
    const bool bright = COLORS >= 16;
    init_pair(1, static_cast<short>(COLOR_WHITE + (bright ? 8 : 0)), COLOR_BLUE);
    init_pair(2, static_cast<short>(COLOR_YELLOW + (bright ? 8 : 0)), COLOR_CYAN);
    pairs_[0] = 1;
    pairs_[1] = 2;
    attrs_[0] = attrs_[1] = bright ? A_NORMAL : A_BOLD;
  }

  void SetUpKeys() {
    key_codes_ = {
        {KEY_HOME, keys::Pos1},         {KEY_A1, keys::Pos1},
        {KEY_FIND, keys::Pos1},         {KEY_UP, keys::PfeilHoch},
        {KEY_PPAGE, keys::BildHoch},    {KEY_A3, keys::BildHoch},
        {KEY_LEFT, keys::PfeilLinks},   {KEY_RIGHT, keys::PfeilRechts},
        {KEY_END, keys::Ende},          {KEY_C1, keys::Ende},
        {KEY_SELECT, keys::Ende},       {KEY_DOWN, keys::PfeilRunter},
        {KEY_NPAGE, keys::BildRunter},  {KEY_C3, keys::BildRunter},
        {KEY_IC, keys::Einfg},          {KEY_DC, keys::Entf},
    };
    for (const KeySequence& k : kCapabilities) {
      const char* seq = tigetstr(k.seq);
      if (seq == nullptr || seq == reinterpret_cast<char*>(-1)) continue;
      const int code = key_defined(seq);
      if (code > 0) key_codes_.emplace(code, k.code);
    }
    int own_code = KEY_MAX + 1;
    for (const KeySequence& k : kSequences) {
      int code = key_defined(k.seq);
      if (code == 0 && define_key(k.seq, own_code) == OK) code = own_code++;
      if (code > 0) key_codes_.emplace(code, k.code);
    }
  }

  // After an Esc byte: a lone Esc, or the rest of a sequence no key is known for (or an Alt
  // combination), which is swallowed as "any other key". A second Esc with it (some
  // terminals send two at once) is no sequence start: the two are Esc.
  int AfterEscape() {
    nodelay(stdscr, TRUE);
    int c = getch();
    if (c == 27) c = ERR;
    if (c == '[' || c == 'O') {
      // Parameters and intermediates up to the final byte.
      for (int n = 0; n < 16; ++n) {
        c = getch();
        if (c == ERR || (c >= 0x40 && c <= 0x7E)) break;
      }
      c = 0;
    }
    nodelay(stdscr, FALSE);
    return c == ERR ? keys::Esc : 0;
  }

  SCREEN* screen_ = nullptr;
  std::string saved_ctype_;
  attr_t attrs_[2] = {A_NORMAL, A_NORMAL};
  int pairs_[2] = {0, 0};
  std::unordered_map<int, int> key_codes_;
  std::vector<cchar_t> cells_;
};

}  // namespace

std::unique_ptr<Screen> MakeCursesScreen() { return std::make_unique<CursesScreen>(); }

}  // namespace nachspur
