// The operations the units and programs need from the machine. Units and programs
// include this header (and console.h, runtime.h), never an OS header. Which
// implementation stands behind it is chosen by the target that is linked: the
// Linux platform for the programs, the fake platform for the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Port I/O at absolute addresses, as the PC's IN and OUT instructions.
class Port {
 public:
  virtual ~Port() = default;
  // The base address the program chose. Called once, after the choice is
  // announced and before the first access; the backend opens the port here and
  // may end the program (status 2) when an explicitly chosen backend cannot be had.
  virtual void Attach(uint16_t base) = 0;
  virtual void PortOut(uint16_t address, uint8_t value) = 0;
  virtual uint8_t PortIn(uint16_t address) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Blocks for at least `ms` milliseconds. The console is brought up to date first.
  virtual void PauseMs(uint16_t ms) = 0;
  // As PauseMs, for the edges of a rhythm that must come on time (a blink):
  // it ends as close to its deadline as the machine can, for a little
  // processor time at its end. Where pauses end exactly, it is PauseMs.
  virtual void PauseOnTimeMs(uint16_t ms) { PauseMs(ms); }
  // Microseconds since the program started, on a monotonic clock.
  virtual uint64_t NowUs() const = 0;
};

// Keys as the PC gives them: a character code, or 0 followed by the scan code.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Whether a character is waiting, without taking it. Brings the console up to date.
  virtual bool KeyWaiting() = 0;
  // Waits for and takes one character.
  virtual uint8_t NextKey() = 0;
  // Sleeps until KeyWaiting would answer true, without taking the key.
  virtual void WaitForKey() = 0;

  // A left click of the mouse on a cell of the screen (1-based).
  struct Click {
    int column;
    int row;
    friend bool operator==(const Click&, const Click&) = default;
  };
  // Asks the terminal to report clicks, or to stop, where it can report them
  // (elsewhere nothing happens). Reporting also stops at every ending.
  virtual void ReportClicks(bool on) { (void)on; }
  // The oldest click not yet taken that KeyWaiting, NextKey or WaitForKey
  // came across while reporting was on.
  virtual std::optional<Click> TakeClick() { return std::nullopt; }
};

class Speaker {
 public:
  virtual ~Speaker() = default;
  // Starts a continuous tone, replacing any tone that sounds.
  virtual void ToneOn(uint16_t hz) = 0;
  virtual void ToneOff() = 0;
};

// Environment, command line and the error stream.
class System {
 public:
  virtual ~System() = default;
  // The variable's value, everything after its "=", empty when absent. The
  // name is looked up in upper case.
  virtual std::string EnvValue(std::string_view name) = 0;
  // The blank-separated command-line parameters, counted from 1, without quoting.
  virtual int ArgCount() = 0;
  virtual std::string ArgText(int index) = 0;
  // One line on the error stream (stderr on Linux), for run-time errors and notices.
  virtual void ErrorLine(std::string_view text) = 0;
};

// Finding and running another program, as the DOS loader does.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // `name` as it stands when found from the current directory, else the first
  // directory of `list` that holds it joined with it; empty when found nowhere.
  // Directories are skipped.
  virtual std::string FindOnPath(std::string_view name, std::string_view list) = 0;
  // Runs the file with the command tail and waits for it.
  virtual void RunProgram(std::string_view path, std::string_view tail) = 0;
  // 0, or the DOS code of why the last RunProgram could not start the program:
  // 2 file not found, 3 path not found, 5 access denied, 8 not enough memory,
  // 10 bad environment, 11 bad format.
  virtual int LaunchError() = 0;
  // Exit code in the low 8 bits, how the program ended in the high 8 bits.
  virtual uint16_t ExitCodeOf() = 0;
};

// A text file bound to a DOS name ("d:\oneline.txt"), as Pascal's Text.
class TextFile {
 public:
  virtual ~TextFile() = default;
  // Closes the file when open, then creates it anew, empty, for output.
  // Returns 0, or the I/O error's number when it cannot be created.
  virtual int Rewrite() = 0;
  // Writes text; a failure is a run-time error (105 when not open for output).
  virtual void Write(std::string_view text) = 0;
  // Closes the file when open; a failure is a run-time error.
  virtual void Close() = 0;
};

class Files {
 public:
  virtual ~Files() = default;
  virtual std::unique_ptr<TextFile> Assign(std::string_view dos_name) = 0;
};

class Console;

// Everything a program's main block is given.
struct Platform {
  Port& port;
  Clock& clock;
  Console& console;
  Keyboard& keyboard;
  Speaker& speaker;
  System& system;
  Launcher& launcher;
  Files& files;
};

}  // namespace platform
