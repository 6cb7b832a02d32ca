// Turns the bytes a terminal sends for keys into the PC's key codes: a
// character, or 0 followed by the scan code of an extended key. Pure: it is
// fed one byte at a time and told when no further byte came in time.
//
//   KeyDecoder d("xterm-256color");
//   KeyDecoder::Output out;
//   for (uint8_t b : {0x1b, '[', '1', ';', '2', 'P'}) d.Feed(b, out);
//   // out.keys == {0, 84}: Shift-F1
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::linux_os {

// Terminals that differ where one sequence means different keys: ESC[23~ is
// Shift-F1 on rxvt, screen and the Linux console, F11 on xterm and the rest.
enum class TermFamily { kXterm, kRxvt, kScreen, kLinux };
TermFamily FamilyOf(std::string_view term);

class KeyDecoder {
 public:
  struct Click {
    int column;  // 1-based terminal cell
    int row;
    int button = 0;  // 0 left, 1 middle, 2 right
    friend bool operator==(const Click&, const Click&) = default;
  };
  struct Output {
    std::vector<uint8_t> keys;
    std::vector<Click> clicks;  // SGR and X10 mouse reports, presses only
    // The bytes each key came from, one entry per key (a character, or 0 and
    // its scan code), so that a key never taken can be handed back as typed.
    std::vector<std::string> sources;
  };

  // `utf8`: characters beyond ASCII arrive UTF-8 encoded (else as Latin-1);
  // they become their code page 437 twins, or nothing when they have none.
  // `shift_f_tilde`: the terminal sends Shift-F3 ... Shift-F10 as ESC [ 25 ~
  // ... ESC [ 34 ~ (its terminfo's kf13 is ESC [ 25 ~); so do rxvt, the
  // Linux console and, for the rxvt outside it, screen, whatever this says.
  explicit KeyDecoder(std::string_view term, bool utf8 = true, bool shift_f_tilde = false)
      : family_(FamilyOf(term)),
        utf8_(utf8),
        shift_f_tilde_(shift_f_tilde || family_ != TermFamily::kXterm) {}

  // Strings that are the given extended keys (scan codes) whatever the
  // terminal's family says: a Linux console's own function-key strings, read
  // from its keymap. Each starts with ESC and ends with a byte that ends a
  // sequence (0x40-0x7E).
  void SetKeyStrings(std::map<std::string, uint8_t> strings) { strings_ = std::move(strings); }

  // Takes one byte; a key or click it completes goes to `out`. A sequence that
  // is unknown, or cut short by a byte that cannot continue it, is dropped
  // whole: no byte of it reaches `out.keys`. So are the strings terminals send
  // unasked (OSC, DCS, APC and PM: colour replies and the like), up to their
  // terminator (BEL, ESC \, CAN, SUB, or an ESC that starts something else).
  // ESC and a control byte is Alt with that key, never a lone ESC.
  void Feed(uint8_t byte, Output& out);
  // No further byte came in time: a lone ESC becomes 27, anything unfinished is dropped.
  void Timeout(Output& out);
  // Whether an unfinished sequence is held, so that the caller waits a little
  // for its next byte and calls Timeout when none comes.
  bool Pending() const { return state_ != State::kGround; }
  // Whether the held bytes are only ESC (or ESC ESC), the case a timeout makes a key.
  bool HoldsLoneEscape() const { return state_ == State::kEscape; }

 private:
  enum class State {
    kGround,
    kEscape,
    kCsi,
    kSs3,
    kLinuxF,
    kMouseX10,
    kUtf8,
    kString,        // inside an OSC, DCS, APC or PM string
    kStringEscape,  // an ESC inside one: ESC \ ends it, anything else starts anew
  };
  static constexpr size_t kMaxParams = 24;
  static constexpr size_t kMaxSource = 32;

  void Ground(uint8_t byte, Output& out);
  void FinishCsi(uint8_t final, Output& out);
  void FinishSs3(uint8_t final, Output& out);
  void Reset();
  // A parameter byte of a sequence; a sequence too long is read on and swallowed.
  void AddParam(uint8_t byte);
  // A byte that cannot continue the sequence: the sequence is dropped and the
  // byte read as it stands (an ESC starts the next sequence).
  void Abandon(uint8_t byte, Output& out);
  // The byte after an ESC.
  void Escaped(uint8_t byte, Output& out);
  void StartUtf8(uint8_t lead);
  // A key and the bytes it came from: a character, or 0 and a scan code.
  void Put(Output& out, uint8_t ch, std::string_view source);
  void PutExtended(Output& out, uint8_t scan, std::string_view source);

  State state_ = State::kGround;  // first: an idle keyboard's look reads it alone
  TermFamily family_;
  bool utf8_;
  std::map<std::string, uint8_t> strings_;
  bool shift_f_tilde_;
  bool alt_ = false;  // an ESC came before this sequence's ESC
  std::string params_;
  bool overlong_ = false;
  // The string's first byte came: it is no Alt key (ESC P alone is Alt-P).
  bool string_started_ = false;
  uint8_t string_intro_ = 0;
  // The character being read came right after ESC: no key of the PC's.
  bool drop_char_ = false;
  std::string source_;  // the bytes of the sequence being read
  int mouse_[3] = {0, 0, 0};
  int mouse_count_ = 0;
  char32_t code_point_ = 0;
  int utf8_left_ = 0;
};

}  // namespace platform::linux_os
