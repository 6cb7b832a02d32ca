/*
 * Feeds byte sequences to the key decoder and compares the PC key codes, source bytes and mouse
 * clicks that come out. Decode drives a KeyDecoder directly, byte by byte; KeyboardCodes sends the
 * same bytes through a pipe into a TerminalKeyboard, so the reading layer is covered too. Codes
 * turns either result into a comma-separated string, the form in which the case tables state what
 * they expect. An extended key is two codes, a 0 and then its scan code, so "0,72" is one key. The
 * captured sequences come from a fixture file, the rest from tables in the tests.
 */
#include "platform/linux/keyboard/key_decoder.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/keyboard/keyboard.h"

namespace {

using platform::linux_os::KeyDecoder;

// Everything the bytes decode to, with a timeout after them (as when no
// further byte comes).
KeyDecoder::Output Decode(std::string_view term, std::string_view bytes, bool timeout = true) {
  // A new decoder for each call, so bytes still held at the end of one case cannot change the
  // next.
  KeyDecoder decoder(term);
  KeyDecoder::Output out;
  // Where char is signed, a byte such as 0xC3 is negative; the cast hands it over as 195.
  for (char c : bytes) decoder.Feed(static_cast<uint8_t>(c), out);
  // Without the timeout, whatever the decoder still holds is missing from the result: a lone ESC
  // gives 27 only through this call.
  if (timeout) decoder.Timeout(out);
  return out;
}

// Writes the codes in decimal: {0, 59, 120} becomes "0,59,120". No keys give an empty string,
// which is how the tables say that nothing may come through.
std::string Codes(const std::vector<uint8_t>& keys) {
  std::string s;
  for (uint8_t k : keys) {
    if (!s.empty()) s += ',';
    s += std::to_string(k);
  }
  return s;
}

// Takes hex bytes separated by white space: "1b 5b 41" becomes ESC [ A. A word that does not start
// as a hex number makes std::stoi throw, which fails the test.
std::string FromHex(const std::string& hex) {
  std::istringstream in(hex);
  std::string bytes;
  std::string word;
  while (in >> word) bytes += static_cast<char>(std::stoi(word, nullptr, 16));
  return bytes;
}

// Empty fields between tabs are kept, but one after the last tab is lost, because getline finds
// nothing left to read: "a\t\tb" gives three fields, "a\tb\t" only two.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

// The keys the terminal keyboard reads when `bytes` arrive in one write (a
// pipe, closed after them, so that the end needs no wait).
std::string KeyboardCodes(std::string_view term, const std::string& bytes) {
  int fds[2];
  if (::pipe(fds) != 0) return "(no pipe)";
  // Nobody reads the pipe yet, so the bytes must fit into its buffer or this write would block;
  // the sequences used here are far shorter.
  const bool written =
      ::write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fds[1]);
  std::vector<uint8_t> keys;
  {
    // The inner block destroys the keyboard before the descriptor it was given is closed.
    platform::linux_os::TerminalKeyboard keyboard(fds[0], term, true);
    while (written && keyboard.KeyWaiting()) keys.push_back(keyboard.NextKey());
  }
  ::close(fds[0]);
  // Neither error text can equal a list of codes, so a failed pipe or write shows as a mismatch
  // even in a row that expects no keys.
  return written ? Codes(keys) : "(not written)";
}

// The terminal keyboard reads everything waiting into the keyboard buffer:
// Shift-F3 held down while its own command runs waits once; the other keys
// and ESC stay, in order.
TEST(TerminalKeyboard, ReadsAllThatWaitsIntoTheKeyboardBuffer) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string shift_f3 = "\x1b[1;2R";
  // An ASSERT inside this lambda leaves only the lambda: a failed write is reported, but the test
  // goes on.
  auto type = [&](const std::string& bytes) {
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  {
    platform::linux_os::TerminalKeyboard keyboard(fds[0], "xterm", true);
    type(shift_f3);
    ASSERT_TRUE(keyboard.KeyWaiting());
    // One extended key takes two calls of NextKey, the 0 first and its scan code second.
    EXPECT_EQ(keyboard.NextKey(), 0);
    EXPECT_EQ(keyboard.NextKey(), 86);  // its command runs now
    std::string held;
    // These repeats arrive after the first Shift-F3 has been taken out of the buffer, so one of
    // them may wait again.
    for (int i = 0; i < 23; ++i) held += shift_f3;
    type(held + "x" + shift_f3 + shift_f3);
    ::close(fds[1]);
    std::vector<uint8_t> keys;
    while (keyboard.KeyWaiting()) keys.push_back(keyboard.NextKey());
    // The 23 repeats shrink to one 0,86, then x gives 120, and the two after it shrink to another
    // 0,86. A repeat is dropped only while the same key is the last one waiting; x in between
    // makes room for a new one.
    EXPECT_EQ(Codes(keys), "0,86,120,0,86");
  }
  ::close(fds[0]);
}

// Test data kept in the repository.
std::string Fixture(const std::string& name) {
  return std::string(KIT_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// The sequences captured from real terminals: every row decodes to its PC code.
TEST(KeyDecoder, CapturedSequencesGiveTheirPcCodes) {
  const std::string path = Fixture("keys.tsv");
  std::ifstream in(path);
  ASSERT_TRUE(in) << "the captured key table is missing: " << path;
  std::string line;
  int rows = 0;
  // The first line that is neither blank nor a # comment holds the column names and is skipped.
  bool header = true;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (header) {
      header = false;
      continue;
    }
    const std::vector<std::string> f = Split(line);
    // Must stop the test here, since the lines below index up to f[4]. The columns used are 1 for
    // TERM, 3 for the hex bytes and 4 for the PC code; 0 and 2 only label failures.
    ASSERT_EQ(f.size(), 5u) << line;
    const std::string bytes = FromHex(f[3]);
    // The table needs a word for "no key", as Split would drop an empty last field and leave four.
    const std::string pc = f[4] == "none" ? "" : f[4];
    // The same row is decoded with a timeout, without one and through the keyboard. The run
    // without a timeout demands that a sequence be complete in itself, so a lone ESC, which needs
    // the wait, cannot be a row of this table.
    EXPECT_EQ(Codes(Decode(f[1], bytes).keys), pc)
        << f[0] << " " << f[2] << " (TERM=" << f[1] << ")";
    // Byte by byte with the end held back, or in one read, changes nothing.
    EXPECT_EQ(Codes(Decode(f[1], bytes, /*timeout=*/false).keys), pc) << f[0] << " " << f[2];
    EXPECT_EQ(KeyboardCodes(f[1], bytes), pc) << f[0] << " " << f[2] << ", in one read";
    ++rows;
  }
  // Without this, a table holding only comments and a header would pass with nothing checked.
  EXPECT_GT(rows, 0) << "no rows in " << path;
}

// Sequences that mean different keys on different terminals, and forms the
// captures do not hold.
TEST(KeyDecoder, TermDecidesAndOtherForms) {
  struct Case {
    const char* what;
    const char* term;
    // A std::string, not a char pointer, because the Ctrl-@ case is a single NUL byte, which a C
    // string would end at.
    std::string bytes;
    const char* pc;
  };
  // In xterm's forms the modifier number less one is a sum of Shift 1, Alt 2 and Ctrl 4. ESC [ 15
  // ; 6 ~ has 5, Ctrl and Shift, and gives Ctrl-F5 (98); with 7 it has 6, Ctrl and Alt, and gives
  // Alt-F5 (108). So Alt wins over Ctrl, and Ctrl over Shift.
  const Case cases[] = {
      {"rxvt Shift-F1", "rxvt-unicode", "\x1b[23~", "0,84"},
      {"rxvt Shift-F2", "rxvt", "\x1b[24~", "0,85"},
      {"screen F11", "screen-256color", "\x1b[23~", "0,133"},
      {"Linux console Shift-F1", "linux", "\x1b[23~", "0,84"},
      {"xterm F11", "xterm", "\x1b[23~", "0,133"},
      {"xterm F12", "xterm-256color", "\x1b[24~", "0,134"},
      {"tmux F11", "tmux-256color", "\x1b[23~", "0,133"},
      {"unknown TERM speaks like xterm", "", "\x1b[23~", "0,133"},
      {"rxvt Shift-F10", "rxvt", "\x1b[34~", "0,93"},
      {"rxvt Shift with $", "rxvt", "\x1b[15$", "0,88"},
      {"rxvt Ctrl-Shift is Ctrl", "rxvt", "\x1b[11@", "0,94"},
      {"rxvt Alt-Up as ESC prefix", "rxvt", "\x1b\x1b[A", "0,152"},
      {"rxvt Ctrl-Left", "rxvt", "\x1bOd", "0,115"},
      {"Linux console F1", "linux", "\x1b[[A", "0,59"},
      {"Linux console F5", "linux", "\x1b[[E", "0,63"},
      {"Home in ESC O form", "xterm", "\x1bOH", "0,71"},
      {"End in ESC O form", "xterm", "\x1bOF", "0,79"},
      {"Up in ESC O form", "xterm", "\x1bOA", "0,72"},
      {"older xterm Shift-F1", "xterm", "\x1bO2P", "0,84"},
      {"Ctrl-Shift-F5 is Ctrl", "xterm", "\x1b[15;6~", "0,98"},
      {"Alt-Ctrl-F5 is Alt", "xterm", "\x1b[15;7~", "0,108"},
      {"Ctrl-Up", "xterm", "\x1b[1;5A", "0,141"},
      {"Shift-Up is Up", "xterm", "\x1b[1;2A", "0,72"},
      {"Alt-Del", "xterm", "\x1b[3;3~", "0,163"},
      {"Shift-Tab", "xterm", "\x1b[Z", "0,15"},
      {"Alt-x as ESC x", "xterm", "\x1bx", "0,45"},
      {"lone ESC after the wait", "xterm", "\x1b", "27"},
      {"ESC ESC", "xterm", "\x1b\x1b", "27,27"},
      {"Alt-Enter as ESC Enter", "xterm", "\x1b\r", "0,28"},
      {"Alt-Tab as ESC Tab", "xterm", "\x1b\t", "0,165"},
      {"Alt-Backspace as ESC DEL", "xterm", "\x1b\x7f", "0,14"},
      {"Alt-Backspace as ESC BS", "rxvt", "\x1b\x08", "0,14"},
      {"ESC key, then Alt-Enter", "xterm", "\x1b\x1b\r", "27,0,28"},
      {"Ctrl-Alt-A as ESC and Ctrl-A is no ESC", "xterm", "\x1b\x01", ""},
      {"Ctrl-Alt-A, then a key", "xterm", "\x1b\x01x", "120"},
      {"Alt-P: ESC P with nothing after it", "rxvt", "\x1bP", "0,25"},
      {"Alt-]: ESC ] with nothing after it", "screen", "\x1b]", "0,27"},
      {"Alt-_ is Alt-minus", "xterm", "\x1b_", "0,130"},
      {"Alt-^ is Alt-6", "linux", "\x1b^", "0,125"},
      {"Alt-semicolon", "xterm", "\x1b;", "0,39"},
      {"Alt-Shift-slash is Alt-slash", "xterm", "\x1b?", "0,53"},
      {"Ctrl-S and Ctrl-Q are keys", "xterm", "\x13\x11", "19,17"},
      {"screen Shift-F12", "screen", "\x1b[24~", "0,134"},
      {"screen Ctrl-F11 in rxvt's form", "screen", "\x1b[23^", "0,137"},
      {"screen Shift-F11 in rxvt's form", "screen", "\x1b[23$", "0,135"},
      {"screen Ctrl-F12", "screen", "\x1b[24;5~", "0,138"},
      {"screen Alt-F11 as ESC prefix", "screen", "\x1b\x1b[23~", "0,139"},
      {"screen Alt-F12", "screen-256color", "\x1b[24;3~", "0,140"},
      {"Linux console Shift-F2", "linux", "\x1b[24~", "0,85"},
      {"Linux console Ctrl-Shift-F1 is Ctrl-F1", "linux", "\x1b[23^", "0,94"},
      {"rxvt Alt-Shift-F1 is Alt-F1", "rxvt", "\x1b\x1b[23~", "0,104"},
      {"Enter", "xterm", "\r", "13"},
      {"Ctrl-@ as NUL", "xterm", std::string(1, '\0'), "0,3"},
      {"Backspace as DEL", "xterm", "\x7f", "8"},
      {"Backspace as BS", "xterm", "\x08", "8"},
      {"plain letters", "xterm", "Rs?", "82,115,63"},
      {"keypad Enter in application mode", "xterm", "\x1bOM", "13"},
      {"UTF-8 e acute", "xterm", "\xc3\xa9", "130"},
      {"UTF-8 full block", "xterm", "\xe2\x96\x88", "219"},
  };
  for (const Case& c : cases) {
    // Relies on Decode's default timeout: the lone ESC, ESC P and ESC ] rows become keys only once
    // no further byte comes.
    EXPECT_EQ(Codes(Decode(c.term, c.bytes).keys), c.pc) << c.what;
  }
}

// ESC [ 25 ~ ... ESC [ 34 ~ are Shift-F3 ... Shift-F10 only where the terminal
// speaks so (its terminfo's kf13, or rxvt's family); elsewhere they are keys
// the PC lacks (xterm's Menu key is ESC [ 29 ~). Read as the terminal
// keyboard reads them, terminfo consulted.
TEST(KeyDecoder, TildeShiftFKeysOnlyWhereTheTerminalSendsThem) {
  struct Case {
    const char* term;
    const char* shift_f3;  // for ESC [ 25 ~
    const char* shift_f6;  // for ESC [ 29 ~
  };
  const Case cases[] = {
      {"xterm", "", ""},
      {"xterm-256color", "", ""},
      {"tmux-256color", "", ""},
      {"", "", ""},
      {"rxvt-unicode-256color", "0,86", "0,89"},
      {"linux", "0,86", "0,89"},
      {"putty", "0,86", "0,89"},  // not of rxvt's family: its terminfo says so
      {"vt220", "0,86", "0,89"},
      {"screen", "0,86", "0,89"},  // for an rxvt outside it
  };
  for (const Case& c : cases) {
    // Two samples, because the numbers do not run in step with the keys: from 25 to 29 is four,
    // from code 86 to 89 only three.
    EXPECT_EQ(KeyboardCodes(c.term, "\x1b[25~"), c.shift_f3) << c.term;
    EXPECT_EQ(KeyboardCodes(c.term, "\x1b[29~"), c.shift_f6) << c.term;
  }
}

// No byte of a sequence that is unknown or cut short reaches the program.
TEST(KeyDecoder, NoPartialOrUnknownSequenceLeaksAsKeys) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* pc;  // what does come through
  };
  // Several literals are split before an "a" because a hex escape takes in every hex digit after
  // it: "\x80a" would be one oversized character, not two bytes. The letter after a broken
  // sequence checks that the decoder is back to reading plain keys.
  const Case cases[] = {
      {"Shift-F1 cut before its final", "\x1b[1;2", ""},
      {"cut short, then Up", "\x1b[1;2\x1b[A", "0,72"},
      {"cut short by Enter", "\x1b[15\r", "13"},
      {"ESC O cut short", "\x1bO", ""},
      {"ESC [ cut short", "\x1b[", ""},
      {"Linux F-key cut short", "\x1b[[", ""},
      {"unknown number", "\x1b[99~", ""},
      {"unknown final", "\x1b[1;2x", ""},
      {"unknown modifier position", "\x1b[2;5A", ""},
      {"too many parameters", "\x1b[1;2;3;4;5~", ""},
      {"huge number", "\x1b[99999999999999~", ""},
      {"overlong parameters", "\x1b[" + std::string(200, '1') + "~" + "a", "97"},
      {"device attributes reply", "\x1b[?62;22c", ""},
      {"focus report", "\x1b[I", ""},
      {"intermediate byte", "\x1b[1 q", ""},
      {"SGR mouse press is no key", "\x1b[<0;10;5M", ""},
      {"SGR mouse release", "\x1b[<0;10;5m", ""},
      {"X10 mouse report", "\x1b[M !!", ""},
      {"Shift-F1 then a letter", "\x1b[1;2Px", "0,84,120"},
      {"cut UTF-8", "\xe2\x96", ""},
      {"stray continuation byte",
       "\x80"
       "a",
       "97"},
      {"character with no code page 437 twin", "\xe2\x82\xac", ""},
      {"euro sign, then a key",
       "\xe2\x82\xac"
       "a",
       "97"},
      {"check mark", "\xe2\x9c\x93", ""},
      {"focus out", "\x1b[O", ""},
      {"paste start and end markers", "\x1b[200~\x1b[201~", ""},
      {"mode report (DECRPM)", "\x1b[?2004;2$y", ""},
      {"ANSI mode report", "\x1b[20;2$y", ""},
      {"secondary device attributes", "\x1b[>0;136;0c", ""},
      {"colour reply ended by BEL", "\x1b]11;rgb:0/0/0\x07", ""},
      {"colour reply ended by ST, then S", "\x1b]11;rgb:0000/0000/0000\x1b\\S", "83"},
      {"DCS reply", "\x1bP1$r0m\x1b\\", ""},
      {"APC reply", "\x1b_Gi=1;OK\x1b\\", ""},
      {"PM string", "\x1b^privacy\x1b\\", ""},
      {"OSC with UTF-8 inside", "\x1b]2;\xe2\x9c\x93\x07", ""},
      {"OSC cut by CAN",
       "\x1b]0;ti\x18"
       "a",
       "97"},
      {"OSC cut by SUB",
       "\x1b]0;ti\x1a"
       "a",
       "97"},
      {"OSC cut by ESC and a key", "\x1b]11;rgb\x1b[A", "0,72"},
      {"OSC never ended", "\x1b]11;rgb:0/0/0", ""},
      {"DCS stalled after its first byte", "\x1bP1", ""},
      {"empty OSC",
       "\x1b]\x07"
       "r",
       "114"},
      {"ESC NUL", std::string("\x1b\0", 2), ""},
      {"ESC and a character beyond ASCII",
       "\x1b\xc3\xa9"
       "a",
       "97"},
      {"ESC and a stray continuation byte", "\x1b\x80", ""},
  };
  for (const Case& c : cases) {
    // The timeout matters here as well: rows such as ESC [ or the unended OSC still hold bytes at
    // the end, and these must be dropped, not given out as keys. ESC P alone is Alt-P, but once a
    // 1 has followed, nothing comes through.
    EXPECT_EQ(Codes(Decode("xterm", c.bytes).keys), c.pc) << c.what;
  }
}

// Each key comes with the bytes it was typed as, so that a key never taken can
// go back to the terminal; bytes that made no key belong to none.
TEST(KeyDecoder, EachKeyKeepsTheBytesItCameFrom) {
  struct Case {
    const char* what;
    std::string bytes;
    // One entry for each key, not for each code: "a", Up and "x" make four codes but three
    // sources.
    std::vector<std::string> sources;
  };
  // ESC ESC x is two keys while ESC ESC [ A is one, so the byte after the second ESC decides
  // whether the first stands alone or is an Alt prefix.
  const Case cases[] = {
      {"letters and a sequence", "a\x1b[Ax", {"a", "\x1b[A", "x"}},
      {"a sequence cut short gives only the key after it", "\x1b[15\r", {"\r"}},
      {"ESC key, then Alt-x", "\x1b\x1bx", {"\x1b", "\x1bx"}},
      {"Alt prefix on a sequence", "\x1b\x1b[A", {"\x1b\x1b[A"}},
      {"UTF-8 character", "\xc3\xa9", {"\xc3\xa9"}},
      {"a string belongs to no key", "\x1b]11;x\x07q", {"q"}},
      {"Alt-P after the wait", "\x1bP", {"\x1bP"}},
      {"lone ESC", "\x1b", {"\x1b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode("xterm", c.bytes).sources, c.sources) << c.what;
  }
}

// The SGR form carries button, column and row, ending in M for a press and m for a release. Only
// presses count: 64 in the button number marks the wheel and 32 motion, and neither gives a click.
TEST(KeyDecoder, MouseReportsBecomeClicks) {
  using Click = KeyDecoder::Click;
  EXPECT_EQ(Decode("xterm", "\x1b[<0;10;5M").clicks, (std::vector<Click>{{10, 5}}));
  EXPECT_EQ(Decode("xterm", "\x1b[<2;80;25M").clicks, (std::vector<Click>{{80, 25, 2}}));
  EXPECT_TRUE(Decode("xterm", "\x1b[<0;10;5m").clicks.empty()) << "release";
  EXPECT_TRUE(Decode("xterm", "\x1b[<64;10;5M").clicks.empty()) << "wheel";
  EXPECT_TRUE(Decode("xterm", "\x1b[<32;10;5M").clicks.empty()) << "motion";
  // The X10 form sends each value plus 32 as one character: the space (32) is button 0, * (42)
  // column 10 and % (37) row 5.
  EXPECT_EQ(Decode("xterm", "\x1b[M *%").clicks, (std::vector<Click>{{10, 5}})) << "X10 form";
}

TEST(KeyDecoder, PendingTellsTheCallerToWait) {
  KeyDecoder d("xterm");
  KeyDecoder::Output out;
  // No timeout is called in this test, so each state seen comes from the bytes alone.
  d.Feed(0x1b, out);
  EXPECT_TRUE(d.Pending());
  EXPECT_TRUE(d.HoldsLoneEscape());
  d.Feed('[', out);
  EXPECT_TRUE(d.Pending());
  EXPECT_FALSE(d.HoldsLoneEscape());
  // The final byte completes the sequence, and the key is there at once without a wait.
  d.Feed('A', out);
  EXPECT_FALSE(d.Pending());
  EXPECT_EQ(Codes(out.keys), "0,72");

  // A string is held until its end, however long.
  d.Feed(0x1b, out);
  d.Feed(']', out);
  for (char c : std::string(500, 'r')) d.Feed(static_cast<uint8_t>(c), out);
  EXPECT_TRUE(d.Pending());
  EXPECT_FALSE(d.HoldsLoneEscape());
  d.Feed(0x07, out);
  EXPECT_FALSE(d.Pending());
  // The output collects over all the calls, so the unchanged "0,72" is still the Up from before:
  // the string added no key.
  EXPECT_EQ(Codes(out.keys), "0,72");
}

}  // namespace
