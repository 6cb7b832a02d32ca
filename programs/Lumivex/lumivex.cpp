/*
 * Runs a full-screen loop that shows the eight output and eight input bits of a parallel port and
 * changes the outputs from keys and mouse clicks. Each pass reads the inputs, redraws if something
 * changed, then carries out the waiting clicks and at most one key. A click on an output panel is
 * turned into a function key's code, so mouse and keys share one table. Both are handled after the
 * draw, so they ask for a redraw and the panels follow on the next pass. Messages rely on the
 * cursor the last redraw left on row 22.
 */
#include "programs/Lumivex/lumivex.h"

#include <string_view>

#include "textconv/hex_util.h"
#include "tolvane/tolvane.h"

namespace {

// The address handed to Tolvane in LumivexMain; the help text calls it LPT1.
constexpr uint16_t DefaultPortAddress = 0x378;

constexpr int kYellow = 14;
constexpr int kBlue = 1;
constexpr int kLightRed = 12;
constexpr int kDarkGrey = 8;
constexpr char kFullBlock = '\xDB';

constexpr std::string_view kBanner =
    "Lumivex bit monitor: outputs on pins 2-9, inputs on pins 10-17, ESC quits";

constexpr std::string_view kHeader =
    "Brindlecove Gearlab:   \"Lumivex\"      CONTROLS AND MONITORS PARALLEL PORT BITS";
constexpr std::string_view kLegend[] = {
    "      F1 to F8   SETs      Bits 7..0       \"ESC\" TO QUIT                  ",
    "  ALT-F1 to F8 RESETs      Bits 7..0       \"?\" HELP                       ",
    "SHIFT-F1 to F8 Fast Blinks Bits 7..0       \"R\" RESETS, \"S\" SETS ALL BITS  ",
    " CTRL-F1 to F8 Slow Blinks Bits 7..0       \"P\" SHOWS/HIDES PIN INFORMATION",
};
constexpr std::string_view kOutputHeading = "O U T P U T  B I T S ";
constexpr std::string_view kInputHeading = "I N P U T  B I T S  ";
constexpr std::string_view kInputNote = "          (NOTE: BIT IS ON WHEN INPUT PIN IS GROUNDED)";
constexpr std::string_view kGroundNote =
    "                              (NOTE: PINS 18 thru 25 ARE GROUND)";
constexpr std::string_view kTitleFirst = "Lumivex  V:1.040 [01/30/05:  ] ";
constexpr std::string_view kTitleCredit = "parallel-port kit 2026";
constexpr std::string_view kTitleLast = "   Port Address = X";

// Texts are redrawn in place without clearing, so their widths are checked at build time. At 78
// characters the header ends before column 80, and its line end leads to row 2, not row 3.
static_assert(kHeader.size() == 78);
static_assert(kInputNote.size() == 54 && kGroundNote.size() == 64);
// The 4 is the room for the port address written last: from column 2, 76 characters end at column
// 77.
static_assert(kTitleFirst.size() + kTitleCredit.size() + kTitleLast.size() + 4 == 76);
static_assert(kTitleCredit.size() == 22);

constexpr std::string_view kHelpLines[] = {
    "********** Lumivex HELP SCREEN *************  (Hit Any Key to RETURN)",
    "GENERAL INFO: Lumivex uses a \"Printer Port\" (often called a \"Parallel Port\")",
    "Lumivex runs under DOS on any IBM-compatible computer. OLD XT or AT type ",
    "machines are good, cost about $00 these days, and you can dedicate it to",
    "controlling projects, equipment or your home. ",
    "Lumivex is the simplest, beginning software to use to start. ALL it does is ",
    "allow you to turn 8 OUTPUT bits ON and OFF, and sense the state (ON or OFF) of",
    "8 INPUT Bits. Later, you may want to SEQUENCE things, and perform LOGIC  to be",
    "able to make decisions. For this you will need to write software of your own, ",
    "or use a Sequencing program such as QUORVEL.",
    "",
    "OUTPUT PORT: Lumivex uses output bits of a printer port for OUTPUTS to control",
    "External devices such as LED lights, beepers, relays or transistors.",
    "Pins 2 thru 9 on the printer port are used. The BIT numbers and PIN numbers",
    "Will appear on the Lumivex screen bits if you push \"P\"",
    "INPUT PORT: Lumivex uses bits from two funny input ports on the printer port",
    "and \"fixes and unscrambles\" them so that Pins 10 thru 17 on the printer port",
    "appear as 8 available bits. NOTE: Bits 1 and 2 often \"float\" down (ON).  ",
    "OUTPUT CONNECTIONS are from Pins 2  thru 9  to GROUND (Use any Pin 18 thru 25).",
    " INPUT CONNECTIONS are from pins 10 thru 17 to GROUND (Use any pin 18 thru 25).",
    "PORT ADDRESSES: Lumivex uses LPT1 (address x0378) UNLESS you make it use",
    "LPT2 (Address x0278) or LPTM (Address x03BC) when you start it, like this:",
    "\"Lumivex LPT2\" or \"Lumivex LPTM\" will use the other ports. Check what your",
    "computer has! We STRONGLY suggest you put in or use an older PRINTER PORT card.",
};
// Twenty-four lines, each with its line end, leave the cursor on row 25, so on a 25-row screen the
// first line does not scroll away.
static_assert(std::size(kHelpLines) == 24);

// Every command message is 16 characters wide, so that each covers the one before.
constexpr std::string_view kBlinkDone = "   ...Done      ";
constexpr std::string_view kResetAllMessage = "RESET           ";
constexpr std::string_view kSetAllMessage = "SET             ";
static_assert(kBlinkDone.size() == 16 && kResetAllMessage.size() == 16 &&
              kSetAllMessage.size() == 16);

enum class BitCommand { kSet, kReset, kFastBlink, kSlowBlink };
enum class PlainCommand { kResetAll, kSetAll, kPins, kHelp };

// Extended keys: 0, then a scan code from `first` to `first` + 7, which acts on
// bit 7 - (code - `first`): F1 and its modified twins on bit 7, F8 on bit 0.
// Tested in this order; the ranges do not overlap.
struct FunctionKeys {
  uint8_t first;
  BitCommand command;
  std::string_view message;  // 15 characters; the bit's digit follows
};
constexpr FunctionKeys kFunctionKeys[] = {
    {59, BitCommand::kSet, "Turned ON  Bit "},        // F1 ... F8
    {104, BitCommand::kReset, "Turned OFF Bit "},     // Alt-F1 ... Alt-F8
    {84, BitCommand::kFastBlink, "Fast Blink Bit "},  // Shift-F1 ... Shift-F8
    {94, BitCommand::kSlowBlink, "Slow Blink Bit "},  // Ctrl-F1 ... Ctrl-F8
};

// Plain keys, tested in this order. Their codes reach only this table, never
// the one above: F5 (63) is no "?", the Up arrow (72) no "H".
struct PlainKey {
  // Any one of these characters triggers the command. No character stands in two rows, so
  // reordering the rows would not change the result.
  std::string_view chars;
  PlainCommand command;
};
constexpr PlainKey kPlainKeys[] = {
    {"Rr", PlainCommand::kResetAll},
    {"Ss", PlainCommand::kSetAll},
    {"Pp", PlainCommand::kPins},
    {"hH?", PlainCommand::kHelp},
};

// A blink lasts `count` times `period_ms`; both go unchanged to BlinkBit.
struct Blink {
  int16_t count;
  int16_t period_ms;
};
constexpr Blink kFastBlink{20, 200};  // 4 seconds
constexpr Blink kSlowBlink{5, 1000};  // 5 seconds

constexpr uint8_t kEsc = 27;

// Owns neither the platform nor the Tolvane, so both must outlive it.
class Monitor {
 public:
  Monitor(platform::Platform& p, Tolvane& tolvane)
      : p_(p), console_(p.console), tolvane_(tolvane) {}

  int Run();

 private:
  void Pass();
  void HandleExtended(uint8_t code);
  void HandlePlain(uint8_t ch);
  void HandleClick(const platform::Keyboard::Click& click);
  void MessageLine(std::string_view message);
  void BlinkWithMessage(int bit, std::string_view message, Blink blink);
  void DrawMonitorScreen();
  void DrawPanels(uint8_t bits, uint8_t row, int pin_of_panel_one);
  void ShowHelpScreen();

  platform::Platform& p_;
  platform::Console& console_;
  Tolvane& tolvane_;

  bool QuitRequested = false;
  // Raised by an input change, a key or a click, and lowered by Pass once the screen is drawn.
  bool RedrawNeeded = true;
  bool ShowPins = false;
  // The inputs as the previous pass read them, kept to notice a change.
  uint16_t LastInputs = 0;
};

// Kept out of line, so that the pass stays with the rest of the idle pass's
// code rather than with the start-up's.
[[gnu::hot, gnu::noinline]] int Monitor::Run() {
  console_.WriteLine(kBanner);
  QuitRequested = false;
  RedrawNeeded = true;
  ShowPins = false;
  LastInputs = 0;
  // Outputs start dark, so the first screen and the port begin from the same known state.
  tolvane_.ClearOutputs();
  // Yellow on blue is the state DrawBitPanel returns to after each panel, so the other drawing
  // code sets no colours.
  console_.SetBackground(kBlue);
  console_.SetForeground(kYellow);
  console_.ClearScreen();
  p_.keyboard.ReportClicks(true);

  // The flag is tested after a whole pass, so ESC ends the loop without another redraw.
  do {
    Pass();
  } while (!QuitRequested);

  p_.keyboard.ReportClicks(false);
  console_.RestoreTextMode();
  return 0;
}

[[gnu::hot]] void Monitor::Pass() {
  tolvane_.ReadInputs();
  if (tolvane_.InputBits() != LastInputs) RedrawNeeded = true;
  LastInputs = tolvane_.InputBits();

  // Keeps the idle loop from spinning at full speed, at the cost of a millisecond per pass.
  p_.clock.PauseMs(1);

  if (RedrawNeeded) {
    DrawMonitorScreen();
    RedrawNeeded = false;
  }

  // Asked before the clicks are taken, because KeyWaiting is what comes across them. The answer is
  // kept so that clicks run first and the key after them.
  const bool key_waiting = p_.keyboard.KeyWaiting();
  while (const auto click = p_.keyboard.TakeClick()) HandleClick(*click);
  if (!key_waiting) return;
  // Set for any key, even one without a command; after the help screen this is what brings the
  // monitor screen back.
  RedrawNeeded = true;
  const uint8_t ch = p_.keyboard.NextKey();
  // ESC still goes on to HandlePlain, where no table row holds it, so nothing else happens.
  if (ch == kEsc) QuitRequested = true;
  if (ch == 0) {
    // The scan code must be taken in the same pass as its 0; left behind, it would be read as a
    // plain character on the next one.
    HandleExtended(p_.keyboard.NextKey());
  } else {
    HandlePlain(ch);
  }
}

// Finds the row whose eight codes include `code`; a code outside them all is ignored. F3 sends 61:
// 61 - 59 = 2, so bit 7 - 2 = 5 and the message is "Turned ON  Bit 5".
void Monitor::HandleExtended(uint8_t code) {
  for (const FunctionKeys& keys : kFunctionKeys) {
    if (code < keys.first || code > keys.first + 7) continue;
    const uint16_t bit = static_cast<uint16_t>(7 - (code - keys.first));
    const std::string message = std::string(keys.message) + static_cast<char>('0' + bit);
    switch (keys.command) {
      case BitCommand::kSet:
        MessageLine(message);
        tolvane_.SetBit(bit);
        break;
      case BitCommand::kReset:
        MessageLine(message);
        tolvane_.ResetBit(bit);
        break;
      case BitCommand::kFastBlink:
        BlinkWithMessage(bit, message, kFastBlink);
        break;
      case BitCommand::kSlowBlink:
        BlinkWithMessage(bit, message, kSlowBlink);
        break;
    }
    return;
  }
}

// Runs the first row that holds the character and ignores one found in none. Only the set-all and
// reset-all commands write a message; the other two leave that to the redraw or the help screen.
void Monitor::HandlePlain(uint8_t ch) {
  for (const PlainKey& key : kPlainKeys) {
    if (key.chars.find(static_cast<char>(ch)) == std::string_view::npos) continue;
    switch (key.command) {
      case PlainCommand::kResetAll:
        MessageLine(kResetAllMessage);
        tolvane_.WriteOutputs(0);
        break;
      case PlainCommand::kSetAll:
        MessageLine(kSetAllMessage);
        tolvane_.WriteOutputs(255);
        break;
      case PlainCommand::kPins:
        ShowPins = !ShowPins;
        break;
      case PlainCommand::kHelp:
        ShowHelpScreen();
        break;
    }
    return;
  }
}

// A click on an output panel toggles its bit as the panel's F-key (bit off)
// or Alt-F-key (bit on) would. Clicks elsewhere do nothing.
void Monitor::HandleClick(const platform::Keyboard::Click& click) {
  // Must match the row DrawMonitorScreen gives the output panels: they fill rows 9 to 13.
  constexpr int kFirstRow = 9;
  if (click.row < kFirstRow || click.row > kFirstRow + 4) return;
  // Panels start every 10 columns and are 8 wide. Column 25 gives 24 / 10 = 2, the third panel,
  // and 24 % 10 = 4, inside it; column 9 leaves a remainder of 8 and falls in the gap.
  const int panel = (click.column - 1) / 10;  // 0 to 7, F1 to F8
  if (panel > 7 || (click.column - 1) % 10 > 7) return;
  const int bit = 7 - panel;
  const bool on = (tolvane_.OutputBits() & (1u << bit)) != 0;
  // 59 and 104 are the first codes of the set and reset rows in kFunctionKeys and must change with
  // them. The third panel sends 61 when its bit is off and 106 when it is on.
  HandleExtended(static_cast<uint8_t>((on ? 104 : 59) + panel));
  RedrawNeeded = true;
}

void Monitor::MessageLine(std::string_view message) {
  console_.WriteLine(message);
}

// The message stays on screen for the whole blink, then "...Done" covers it.
void Monitor::BlinkWithMessage(int bit, std::string_view message, Blink blink) {
  // The cursor is saved because the message is written without a line end; going back to its start
  // lets the equally wide "...Done" replace it.
  const int column = console_.CursorColumn();
  const int row = console_.CursorRow();
  console_.Write(message);
  tolvane_.BlinkBit(bit, blink.count, blink.period_ms);
  console_.MoveCursor(column, row);
  console_.WriteLine(kBlinkDone);
}

// Rewrites every text and panel over what the screen shows, clearing nothing:
// row 22 keeps the last message. Leaves the cursor at column 1 of row 22.
void Monitor::DrawMonitorScreen() {
  console_.MoveCursor(2, 24);
  console_.Write(kTitleFirst);
  console_.Write(kTitleCredit);
  console_.Write(kTitleLast);
  console_.Write(tolvane_.PortText());

  // From here the rows follow by counting line ends: header on 1, legend on 3 to 6, output heading
  // on 8. An added line would push the heading into the panels, which are placed at row 9 by
  // number.
  console_.MoveCursor(1, 1);
  console_.WriteLine(kHeader);
  console_.EndLine();
  for (std::string_view line : kLegend) {
    console_.WriteLine(line);
  }
  console_.EndLine();
  console_.WriteLine(kOutputHeading);
  DrawPanels(tolvane_.OutputBits(), 9, 9);

  console_.MoveCursor(1, 15);
  console_.Write(kInputHeading);
  // With the pins hidden, blanks of the note's own length wipe it. The temporary string lives
  // until the call returns, long enough for the view passed on.
  console_.WriteLine(ShowPins ? kInputNote : std::string(kInputNote.size(), ' '));
  DrawPanels(tolvane_.InputBits(), 16, 17);

  console_.MoveCursor(1, 21);
  console_.Write(ShowPins ? kGroundNote : std::string(kGroundNote.size(), ' '));
  // The next command message starts here.
  console_.MoveCursor(1, 22);
}

// Panel i (1 to 8 from the left) shows bit 8 - i on pin `pin_of_panel_one` + 1 - i.
void Monitor::DrawPanels(uint8_t bits, uint8_t row, int pin_of_panel_one) {
  unsigned mask = 128;
  for (int i = 1; i <= 8; ++i) {
    const bool on = (bits & mask) != 0;
    const std::string top(1, static_cast<char>('0' + 8 - i));
    const std::string bottom =
        ShowPins ? "Pin " + std::to_string(pin_of_panel_one + 1 - i) : std::string();
    // Left columns run 1, 11, up to 71. The blocks are repainted before the labels, so an empty
    // bottom label removes an old pin text.
    DrawBitPanel(console_, static_cast<uint8_t>(10 * i - 9), row, on, top, bottom);
    mask /= 2;
  }
}

// Leaves the key that ends it waiting: the loop carries it out on its next pass.
void Monitor::ShowHelpScreen() {
  // Clicks are off while the panels are hidden, so that none toggles an output the user cannot
  // see.
  p_.keyboard.ReportClicks(false);
  console_.ClearScreen();
  for (std::string_view line : kHelpLines) {
    console_.WriteLine(line);
  }
  // Since the key is only waited for, F1 pressed here also sets bit 7, and ESC also quits.
  p_.keyboard.WaitForKey();
  console_.ClearScreen();
  p_.keyboard.ReportClicks(true);
}

}  // namespace

// Paints the 40 blocks first and then writes the labels over them. Each block ends by setting
// yellow again, so the labels need only a background.
void DrawBitPanel(platform::Console& console, uint8_t column, uint8_t row, bool on,
                  std::string top_label, std::string bottom_label) {
  const int block_colour = on ? kLightRed : kDarkGrey;
  for (int r = row; r <= row + 4; ++r) {
    console.MoveCursor(column, r);
    for (int i = 0; i < 8; ++i) {
      console.SetForeground(block_colour);
      // A single char has no terminating zero, so its length is given.
      console.Write(std::string_view(&kFullBlock, 1));
      console.SetForeground(kYellow);
    }
  }
  // The background keeps the low three bits: light red gives red, dark grey black.
  console.SetBackground(block_colour);
  console.MoveCursor(column, row);
  console.Write(top_label);
  console.MoveCursor(column, row + 4);
  console.Write(bottom_label);
  console.SetBackground(kBlue);
}

// InitPort comes before Run, which starts by clearing the outputs. The monitor refers to
// `tolvane`, which is declared before it and so destroyed after it.
int LumivexMain(platform::Platform& p) {
  HexUtilStartup();
  Tolvane tolvane(p, DefaultPortAddress);
  tolvane.InitPort();
  Monitor monitor(p, tolvane);
  return monitor.Run();
}
