// A program run in a private tmux server on the simulated port, and the pane
// read back as cells (text and PC colours) from `capture-pane -e`.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumivex_test {

// Runs a shell command (always under a timeout) and gives its standard output.
inline std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(("timeout 10 " + command).c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int rc = pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline bool Executable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

inline std::string Quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One cell of the pane: its character as UTF-8 and its colours as PC colour
// numbers (-1: the terminal's own).
struct PaneCell {
  std::string ch = " ";
  int fg = -1;
  int bg = -1;
};

// The PC colour of an ANSI colour index 0-15.
inline int PcColour(int ansi) {
  static constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return ansi < 8 ? kPc[ansi] : 8 + kPc[ansi - 8];
}

// Parses `capture-pane -e -p -N` output into rows of 80 cells.
inline std::vector<std::vector<PaneCell>> ParsePane(const std::string& text, int columns = 80) {
  std::vector<std::vector<PaneCell>> rows;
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

// A private tmux server with one 80 by 25 pane, a private runtime directory
// and the simulated port; everything is removed at the end.
class TmuxRun {
 public:
  TmuxRun() {
    char dir[] = "/tmp/lumivex-e2e-XXXXXX";
    if (mkdtemp(dir)) dir_ = dir;
    socket_ = "lumivex-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++Serial());
    std::ofstream(dir_ + "/tmux.conf") << "set -g status off\nset -g default-size 80x25\n";
  }
  ~TmuxRun() {
    Shell("tmux -L " + socket_ + " kill-server 2>/dev/null");
    // kill-server leaves the socket file behind.
    Shell("sh -c " + Quoted("rm -f \"${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/" + socket_ + "\""));
    if (!dir_.empty()) Shell("rm -rf " + Quoted(dir_));
  }
  TmuxRun(const TmuxRun&) = delete;
  TmuxRun& operator=(const TmuxRun&) = delete;

  const std::string& dir() const { return dir_; }

  // The environment of every program of this run.
  std::string Env() const {
    return "env -u TOLVANE TOLVANE_RUNTIME_DIR=" + Quoted(dir_) +
           " TOLVANE_BACKEND=sim LC_ALL=C.UTF-8 LANG=C.UTF-8 ";
  }

  // Starts `command` in the pane under a shell that notes the terminal's
  // modes before and after it, and its exit status, in the run's directory.
  bool Start(const std::string& command) {
    // The shell survives a Ctrl-C meant for the program (a trapped signal is
    // reset to its default in the child).
    std::ofstream(dir_ + "/run.sh")
        << "trap true INT\n"
        << "stty -g > " << Quoted(dir_ + "/stty.before") << "\n"
        << Env() << command << "\n"
        << "echo $? > " << Quoted(dir_ + "/status.tmp") << "\n"
        << "stty -g > " << Quoted(dir_ + "/stty.after") << "\n"
        << "mv " << Quoted(dir_ + "/status.tmp") << " " << Quoted(dir_ + "/status") << "\n"
        << "exec sleep 600\n";
    int status = 0;
    Shell(Tmux() + " -f " + Quoted(dir_ + "/tmux.conf") + " new-session -d -x 80 -y 25 " +
              Quoted("sh " + Quoted(dir_ + "/run.sh")),
          &status);
    return status == 0;
  }

  void Keys(const std::string& keys) { Shell(Tmux() + " send-keys " + keys); }

  std::vector<std::vector<PaneCell>> Capture() {
    return ParsePane(Shell(Tmux() + " capture-pane -e -p -N"));
  }

  // Waits (up to `timeout_ms`) until the pane satisfies `done`.
  bool WaitFor(const std::function<bool(const std::vector<std::vector<PaneCell>>&)>& done,
               int timeout_ms = 8000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      last_ = Capture();
      if (done(last_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }
  const std::vector<std::vector<PaneCell>>& last() const { return last_; }

  // The program's exit status once it has ended, -1 while it runs (waits up to `timeout_ms`).
  int ExitStatus(int timeout_ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      std::ifstream in(dir_ + "/status");
      int status = -1;
      if (in >> status) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return -1;
  }
  std::string File(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  static int& Serial() {
    static int serial = 0;
    return serial;
  }
  std::string Tmux() const { return "tmux -L " + socket_; }

  std::string dir_;
  std::string socket_;
  std::vector<std::vector<PaneCell>> last_;
};

// `length` characters of a pane row from a 1-based column.
inline std::string PaneText(const std::vector<std::vector<PaneCell>>& pane, int row, int column,
                            int length) {
  std::string text;
  if (row < 1 || row > static_cast<int>(pane.size())) return text;
  for (int c = column; c < column + length && c <= 80; ++c) {
    text += pane[static_cast<size_t>(row - 1)][static_cast<size_t>(c - 1)].ch;
  }
  return text;
}

inline const PaneCell& PaneAt(const std::vector<std::vector<PaneCell>>& pane, int column, int row) {
  static const PaneCell kNone{"", -3, -3};
  if (row < 1 || row > static_cast<int>(pane.size())) return kNone;
  return pane[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)];
}

}  // namespace lumivex_test
