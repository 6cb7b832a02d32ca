// The kit's programs in a real terminal: a private tmux server (its socket in
// a private directory, both removed at the end) with one pane, the kit's
// settings cleared and the simulated port chosen, keys sent with
// `tmux send-keys`, and the pane read back as text or as cells with their PC
// colours.
//
//   kit_test::TmuxSession tmux;
//   ASSERT_TRUE(tmux.Start(kit_test::Bin("hello")));
//   EXPECT_TRUE(tmux.WaitForText("Hello World."));
//   EXPECT_EQ(tmux.ExitStatus(), 0);
//
// Start runs one command as the pane's only job (its status, run time and the
// terminal modes before and after are noted); StartShell starts an
// interactive shell in which lines are typed, for job control and for keys
// that must reach the shell. Every wait has a time limit.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kit_test {

// A kit program as built.
inline std::string Bin(const std::string& name) {
  return std::string(KIT_BIN_DIR) + "/" + name;
}

inline bool Executable(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

// `text` as one word for sh.
inline std::string Quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ShellRun {
  int status = -1;  // the exit status; -1 when it did not end by itself
  std::string out;  // its standard output
};

// Runs a command line under sh, ended after `timeout_s` seconds at most.
inline ShellRun Shell(const std::string& command, int timeout_s = 20) {
  ShellRun run;
  const std::string full = "timeout " + std::to_string(timeout_s) + " sh -c " + Quoted(command);
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    run.out.append(buffer.data(), n);
  }
  const int rc = ::pclose(pipe);
  run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return run;
}

// Waits until `done` holds, polling every 20 ms, for at most `timeout_ms`.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The environment of every program a session runs: none of the kit's
// settings from outside, nor a multiplexer's (TMUX, STY), `dir` as the
// runtime directory, a UTF-8 locale, then `extra`. As a prefix for sh.
inline std::string KitEnv(const std::string& dir, const std::string& extra) {
  return "env -u TMUX -u STY -u TOLVANE -u TOLVANE_TRACE -u TOLVANE_LPT1 -u TOLVANE_LPT2 "
         "-u TOLVANE_LPTM -u TOLVANE_BACKEND -u TOLVANE_SOUND TOLVANE_RUNTIME_DIR=" +
         Quoted(dir) + " LC_ALL=C.UTF-8 LANG=C.UTF-8 " + extra + " ";
}

// Writes `dir`/run.sh, which runs `command` as a terminal's only job: the
// modes before and after it go to stty.before and stty.after, its status and
// run time in milliseconds to `status` (written whole, once it ended); then
// it sleeps, so that the terminal stays to be read.
inline void WriteRunScript(const std::string& dir, const std::string& command) {
  const std::string at = dir + "/";
  // The shell survives a Ctrl-C meant for the program (a trapped signal is
  // reset to its default in the child).
  std::ofstream(at + "run.sh") << "trap true INT\n"
                               << "stty -g > " << Quoted(at + "stty.before") << "\n"
                               << "start=$(date +%s%N)\n"
                               << command << "\n"
                               << "rc=$?\nend=$(date +%s%N)\n"
                               << "stty -g > " << Quoted(at + "stty.after") << "\n"
                               << "echo $rc $(( (end - start) / 1000000 )) > "
                               << Quoted(at + "status.tmp") << "\n"
                               << "mv " << Quoted(at + "status.tmp") << " " << Quoted(at + "status")
                               << "\n"
                               << "exec sleep 600\n";
}

// The status and run time that run.sh wrote to `dir`/status, once it ended.
inline bool ReadRunStatus(const std::string& dir, int& status, int& run_ms) {
  std::istringstream in(Slurp(dir + "/status"));
  return static_cast<bool>(in >> status >> run_ms);
}

// One cell of the pane: its character as UTF-8 and its colours as PC colour
// numbers (-1: the terminal's own, -2: beyond the 16 PC colours).
struct PaneCell {
  std::string ch = " ";
  int fg = -1;
  int bg = -1;
};
using Pane = std::vector<std::vector<PaneCell>>;

// The PC colour of an ANSI colour index 0-15.
inline int PcColour(int ansi) {
  static constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return ansi < 8 ? kPc[ansi] : 8 + kPc[ansi - 8];
}

// Parses `capture-pane -e -p -N` output into rows of `columns` cells.
inline Pane ParsePane(const std::string& text, int columns = 80) {
  Pane rows;
  std::vector<PaneCell> row;
  int fg = -1, bg = -1;
  auto finish = [&] {
    row.resize(static_cast<size_t>(columns));
    rows.push_back(row);
    row.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      finish();
      ++i;
    } else if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = i + 2;
      while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7e)) ++end;
      if (end < text.size() && text[end] == 'm') {
        std::vector<int> params;
        std::stringstream ss(text.substr(i + 2, end - i - 2));
        std::string item;
        while (std::getline(ss, item, ';')) params.push_back(item.empty() ? 0 : std::stoi(item));
        if (params.empty()) params.push_back(0);
        for (size_t k = 0; k < params.size(); ++k) {
          const int p = params[k];
          if (p == 0) fg = bg = -1;
          if (p >= 30 && p <= 37) fg = PcColour(p - 30);
          if (p >= 90 && p <= 97) fg = PcColour(p - 90 + 8);
          if (p >= 40 && p <= 47) bg = PcColour(p - 40);
          if (p >= 100 && p <= 107) bg = PcColour(p - 100 + 8);
          if (p == 39) fg = -1;
          if (p == 49) bg = -1;
          if ((p == 38 || p == 48) && k + 2 < params.size() && params[k + 1] == 5) {
            const int index = params[k + 2];
            (p == 38 ? fg : bg) = index < 16 ? PcColour(index) : -2;
            k += 2;
          }
        }
      }
      i = end + 1;
    } else {
      size_t len = 1;
      if (c >= 0xF0) {
        len = 4;
      } else if (c >= 0xE0) {
        len = 3;
      } else if (c >= 0xC0) {
        len = 2;
      }
      row.push_back(PaneCell{text.substr(i, len), fg, bg});
      i += len;
    }
  }
  if (!row.empty()) finish();
  return rows;
}

// `length` characters of a pane row from a 1-based column.
inline std::string PaneText(const Pane& pane, int row, int column, int length) {
  std::string text;
  if (row < 1 || row > static_cast<int>(pane.size())) return text;
  const auto& cells = pane[static_cast<size_t>(row - 1)];
  for (int c = column; c < column + length && c <= static_cast<int>(cells.size()); ++c) {
    text += cells[static_cast<size_t>(c - 1)].ch;
  }
  return text;
}

inline const PaneCell& PaneAt(const Pane& pane, int column, int row) {
  static const PaneCell kNone{"", -3, -3};
  if (row < 1 || row > static_cast<int>(pane.size())) return kNone;
  const auto& cells = pane[static_cast<size_t>(row - 1)];
  if (column < 1 || column > static_cast<int>(cells.size())) return kNone;
  return cells[static_cast<size_t>(column - 1)];
}

class TmuxSession {
 public:
  static bool Available() { return Shell("command -v tmux >/dev/null").status == 0; }

  explicit TmuxSession(int columns = 80, int rows = 25) : columns_(columns), rows_(rows) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kit-tmux-XXXXXX").string();
    if (::mkdtemp(pattern.data())) dir_ = pattern;
    std::ofstream(Path("tmux.conf"))
        << "set -g status off\nset -g default-size " << columns_ << "x" << rows_ << "\n";
  }
  ~TmuxSession() {
    Shell(Tmux() + " kill-server 2>/dev/null");
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // The session's private directory; it is also the programs' runtime directory.
  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string File(const std::string& name) const { return Slurp(Path(name)); }

  // The environment of every program of the session: none of the kit's
  // settings from outside, the private runtime directory, then `extra`.
  std::string Env(const std::string& extra = "TOLVANE_BACKEND=sim") const {
    return KitEnv(dir_, extra);
  }
  // A tmux command line on this session's server.
  std::string Tmux() const { return "tmux -S " + Quoted(Path("tmux.sock")); }
  // Runs a tmux command (such as "display -p '#{cursor_flag}'") and gives its output.
  std::string Command(const std::string& args) const { return Shell(Tmux() + " " + args).out; }

  // Starts `command` (a sh command line, run with Env()) as the pane's job,
  // noting the terminal's modes before and after it, its status and how long
  // it ran. The pane stays after the end, to be read.
  bool Start(const std::string& command) {
    WriteRunScript(dir_, command);
    return NewSession("sh " + Quoted(Path("run.sh")));
  }

  // Starts an interactive bash (prompt "$ ", TERM=xterm-256color, no history kept in
  // the user's home) and waits for its prompt.
  bool StartShell() {
    return NewSession("TERM=xterm-256color PS1='$ ' HISTFILE= bash --norc --noprofile -i") &&
           WaitForText("$");
  }
  // Types a line into the shell, ended with Enter.
  void TypeLine(const std::string& line) {
    Literal(line);
    Keys("Enter");
  }

  // Keys by tmux's names ("F1", "C-c", "Escape", "a b"), or bytes as they stand.
  void Keys(const std::string& names) { Command("send-keys -t main " + names); }
  void Literal(const std::string& bytes) { Command("send-keys -t main -l " + Quoted(bytes)); }

  // The pane as text, one line a row.
  std::string Text() const { return Command("capture-pane -p -t main"); }
  // One row (1-based) of the pane, without its trailing blanks.
  std::string Row(int row) const {
    std::istringstream in(Text());
    std::string line;
    for (int r = 1; std::getline(in, line); ++r) {
      if (r == row) return line.substr(0, line.find_last_not_of(' ') + 1);
    }
    return "";
  }
  // The pane as cells, colours included.
  Pane Cells() const { return ParsePane(Command("capture-pane -e -p -N -t main"), columns_); }

  // Waits until the pane satisfies `done`; last() keeps the pane last looked at.
  bool WaitFor(const std::function<bool(const Pane&)>& done, int timeout_ms = 10000) {
    return WaitUntil(
        [&] {
          last_ = Cells();
          return done(last_);
        },
        timeout_ms);
  }
  const Pane& last() const { return last_; }
  bool WaitForText(const std::string& text, int timeout_ms = 10000) {
    return WaitUntil([&] { return Text().find(text) != std::string::npos; }, timeout_ms);
  }
  bool WaitForRow(int row, const std::string& text, int timeout_ms = 10000) {
    return WaitUntil([&] { return Row(row) == text; }, timeout_ms);
  }

  // The status of Start's command once it has ended, -1 while it runs.
  int ExitStatus(int timeout_ms = 10000) { return Ended(timeout_ms) ? status_ : -1; }
  // How long Start's command ran, in milliseconds (-1 while it runs).
  int RunMs(int timeout_ms = 10000) { return Ended(timeout_ms) ? run_ms_ : -1; }

 private:
  bool NewSession(const std::string& command) {
    return Shell(Env() + Tmux() + " -f " + Quoted(Path("tmux.conf")) +
                 " new-session -d -s main -x " + std::to_string(columns_) + " -y " +
                 std::to_string(rows_) + " " + Quoted(command))
               .status == 0;
  }
  bool Ended(int timeout_ms) {
    return WaitUntil([&] { return ReadRunStatus(dir_, status_, run_ms_); }, timeout_ms);
  }

  int columns_;
  int rows_;
  std::string dir_;
  Pane last_;
  int status_ = -1;
  int run_ms_ = -1;
};

}  // namespace kit_test
