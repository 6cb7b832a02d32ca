#include "platform/linux/linux_platform.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/console.h"
#include "platform/linux/clock.h"
#include "platform/linux/linux_parts.h"
#include "platform/linux/terminal/cp437.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/port_model.h"
#include "textconv/hex_util.h"

namespace platform {
namespace linux_os {
namespace {

class LinuxSystem : public System {
 public:
  LinuxSystem(int argc, char** argv) : utf8_(LocaleIsUtf8()) {
    // DOS hands a program one command tail; its parameters are the blank-separated words.
    std::string tail;
    for (int i = 1; i < argc; ++i) tail += std::string(i > 1 ? " " : "") + argv[i];
    tail = Typed(tail);
    std::string word;
    for (char c : tail + " ") {
      if (c == ' ' || c == '\t') {
        if (!word.empty()) args_.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
  }
  // TOLVANE is typed by the user, as the command line is; every other
  // variable (PATH, the kit's own settings) passes as its bytes, so that the
  // names it holds keep reaching the same files.
  std::string EnvValue(std::string_view name) override {
    const std::string upper = UpperText(name);
    const char* value = std::getenv(upper.c_str());
    if (value == nullptr) return "";
    return upper == "TOLVANE" ? Typed(value) : value;
  }
  int ArgCount() override { return static_cast<int>(args_.size()); }
  std::string ArgText(int index) override {
    if (index < 1 || index > ArgCount()) return {};
    return args_[static_cast<size_t>(index - 1)];
  }
  void ErrorLine(std::string_view text) override { StderrLine(VisibleText(text) + '\n'); }

 private:
  // What the user typed as the programs see it: under a UTF-8 locale each
  // character its code page 437 code (the console shows it back as typed);
  // elsewhere the bytes as they are.
  std::string Typed(std::string_view text) const {
    return utf8_ ? Utf8ToCp437(text) : std::string(text);
  }

  bool utf8_;
  std::vector<std::string> args_;
};

class TracedSpeaker : public Speaker {
 public:
  TracedSpeaker(std::unique_ptr<Speaker> inner, Trace& trace)
      : inner_(std::move(inner)), trace_(trace) {}
  void ToneOn(uint16_t hz) override {
    inner_->ToneOn(hz);
    trace_.Tone(hz);
  }
  void ToneOff() override {
    inner_->ToneOff();
    trace_.Tone(0);
  }

 private:
  std::unique_ptr<Speaker> inner_;
  Trace& trace_;
};

// The calls that block restart the clock's chain of deadlines where they
// return: the pause after a key's read or a program's run counts from then.
class ChainRestartingKeyboard : public Keyboard {
 public:
  ChainRestartingKeyboard(Keyboard& inner, LinuxClock& clock) : inner_(inner), clock_(clock) {}
  [[gnu::hot]] bool KeyWaiting() override { return inner_.KeyWaiting(); }
  uint8_t NextKey() override {
    const uint8_t key = inner_.NextKey();
    clock_.RestartChain();
    return key;
  }
  void WaitForKey() override {
    inner_.WaitForKey();
    clock_.RestartChain();
  }
  void ReportClicks(bool on) override { inner_.ReportClicks(on); }
  [[gnu::hot]] std::optional<Click> TakeClick() override { return inner_.TakeClick(); }

 private:
  Keyboard& inner_;
  LinuxClock& clock_;
};

class ChainRestartingLauncher : public Launcher {
 public:
  ChainRestartingLauncher(std::unique_ptr<Launcher> inner, LinuxClock& clock)
      : inner_(std::move(inner)), clock_(clock) {}
  std::string FindOnPath(std::string_view name, std::string_view list) override {
    return inner_->FindOnPath(name, list);
  }
  void RunProgram(std::string_view path, std::string_view tail) override {
    inner_->RunProgram(path, tail);
    clock_.RestartChain();
  }
  int LaunchError() override { return inner_->LaunchError(); }
  uint16_t ExitCodeOf() override { return inner_->ExitCodeOf(); }

 private:
  std::unique_ptr<Launcher> inner_;
  LinuxClock& clock_;
};

// Everything but the settings: its frame holds the console's screen (6 KB),
// which a start refused for a setting never pages in.
[[gnu::noinline]] int RunWith(const Settings& settings, int argc, char** argv,
                              MainBlock main_block) {
  LinuxSystem system(argc, argv);
  // A notice stands below the lines written before it: the console is brought
  // up to date first. One that comes while the full screen is up (a port that
  // fails mid-run) waits until the terminal is given back, so that it stands
  // on a line of its own below the screen rather than amid it. Made before
  // the terminal, so written after it is given back.
  struct LaterLines {
    LinuxSystem& system;
    std::vector<std::string> lines;
    ~LaterLines() {
      for (const std::string& line : lines) system.ErrorLine(line);
    }
  } later{system, {}};
  Console* shown = nullptr;
  NoticeFn notice = [&system, &shown, &later](const std::string& line) {
    if (shown && shown->FullScreen()) {
      later.lines.push_back(line);
      return;
    }
    if (shown) shown->Present();
    system.ErrorLine(line);
  };
  LinuxClock clock;
  // Made first, so that its cleanup runs last: the speaker falls silent and the
  // terminal is given back before a child of ours is given its second to end.
  ChainRestartingLauncher launcher(MakeLauncher(notice), clock);
  std::unique_ptr<Trace> trace = MakeTrace(settings, clock, notice);
  std::unique_ptr<Terminal> terminal = MakeTerminal(STDIN_FILENO, STDOUT_FILENO);
  Console console(terminal->sink());
  shown = &console;
  clock.SetConsole(&console);
  // A keyboard whose input the pauses can watch saves a call on every look.
  clock.SetInputWatch(&terminal->keyboard());
  terminal->SetConsole(console);

  std::unique_ptr<Port> port = MakePort(settings, notice);
  std::unique_ptr<Speaker> speaker = MakeSpeaker(settings, notice);
  port = MakeTracedPort(std::move(port), trace.get());
  if (trace) {
    speaker = std::make_unique<TracedSpeaker>(std::move(speaker), *trace);
  }
  ChainRestartingKeyboard keyboard(terminal->keyboard(), clock);
  std::unique_ptr<Files> files = MakeFiles(settings);

  Platform p{*port, clock, console, keyboard, *speaker, system, launcher, *files};
  return RunMain(p, main_block);
}

int Run(int argc, char** argv, MainBlock main_block) {
  Settings settings;
  if (!ReadSettingsInto(settings)) return 2;
  return RunWith(settings, argc, argv, main_block);
}

}  // namespace
}  // namespace linux_os

int RunLinux(int argc, char** argv, const linux_os::CommandInfo& info, MainBlock main_block) {
  int status = 0;
  if (linux_os::AnswerCommandInfo(argc, argv, info, status)) return status;
  try {
    return linux_os::Run(argc, argv, main_block);
  } catch (const ProgramEnd& end) {
    // A setting or a backend refused before the main block.
    return end.code;
  } catch (const RunTimeFailure& failure) {
    linux_os::StderrLine(RunTimeErrorText(failure.number) + "\n");
    return failure.number;
  }
}

}  // namespace platform
