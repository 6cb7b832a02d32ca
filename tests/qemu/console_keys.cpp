// The guest's tool for the Linux console test, one program for each part:
//
//   console_keys keys                the platform's keyboard: one line for each
//                                    key on descriptor 3 ("0,59", "97"); ends
//                                    after ESC; "ready" first
//   console_keys session TTY CMD...  CMD in the foreground of a new session on
//                                    TTY, as a shell with job control runs it;
//                                    "started PID", "stopped", "continued",
//                                    "exit N", "signal N" as they happen
//   console_keys job TTY CMD...      the same, CMD started in the background
//                                    (`CMD &`); SIGUSR1 brings it forward as
//                                    bash's `fg` does a running job: the
//                                    terminal is its, and no SIGCONT comes
//   console_keys user UID CMD...     CMD as user and group UID
//   console_keys mode TTY            the console's keyboard mode: unicode,
//                                    xlate, mediumraw, raw, off
//   console_keys pending TTY         how many bytes wait in the console's input
//   console_keys active              the number of the console shown
//   console_keys colours N           the colours (attribute byte, hex) in
//                                    which console N shows the first cell of
//                                    its cursor's row: 07 is the default
//   console_keys writes VCD          the data byte of every data register
//                                    write in a trace, in hex, on one line
#include <fcntl.h>
#include <grp.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/linux/linux_platform.h"

namespace {

constexpr int kReportFd = 3;

void Line(int fd, const std::string& text) {
  const std::string line = text + "\n";
  (void)!::write(fd, line.data(), line.size());
}

constexpr platform::linux_os::CommandInfo kInfo = {.name = "console_keys",
                                                   .summary = "the console's key test driver"};

int Keys(int argc, char** argv) {
  return platform::RunLinux(argc, argv, kInfo, [](platform::Platform& p) {
    Line(kReportFd, "ready");
    for (;;) {
      const uint8_t key = p.keyboard.NextKey();
      if (key == 0) {
        Line(kReportFd, "0," + std::to_string(p.keyboard.NextKey()));
        continue;
      }
      Line(kReportFd, std::to_string(key));
      if (key == 27) return 0;
    }
  });
}

volatile sig_atomic_t g_forward = 0;

int Session(const char* tty, char** command, bool background) {
  ::setsid();
  const int fd = ::open(tty, O_RDWR);
  if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) {
    Line(1, std::string("no terminal: ") + std::strerror(errno));
    return 1;
  }
  ::signal(SIGTTOU, SIG_IGN);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    if (!background) ::tcsetpgrp(fd, ::getpid());
    // As a shell with job control starts a job: the terminal's signals act
    // (a shell's `&` without it ignores SIGINT and SIGQUIT).
    for (int sig : {SIGTTOU, SIGINT, SIGQUIT}) ::signal(sig, SIG_DFL);
    for (int i = 0; i < 3; ++i) ::dup2(fd, i);
    ::close(fd);
    ::execv(command[0], command);
    ::_exit(127);
  }
  ::setpgid(child, child);
  if (!background) ::tcsetpgrp(fd, child);
  struct sigaction forward {};
  forward.sa_handler = [](int) { g_forward = 1; };
  ::sigaction(SIGUSR1, &forward, nullptr);  // no SA_RESTART: the wait below returns
  Line(1, "started " + std::to_string(child));
  for (;;) {
    int status = 0;
    if (::waitpid(child, &status, WUNTRACED | WCONTINUED) < 0) {
      if (errno != EINTR) return 1;
      if (g_forward) {
        g_forward = 0;
        ::tcsetpgrp(fd, child);
        Line(1, "forward");
      }
      continue;
    }
    if (WIFSTOPPED(status)) Line(1, "stopped");
    if (WIFCONTINUED(status)) Line(1, "continued");
    if (WIFEXITED(status)) {
      Line(1, "exit " + std::to_string(WEXITSTATUS(status)));
      return 0;
    }
    if (WIFSIGNALED(status)) {
      Line(1, "signal " + std::to_string(WTERMSIG(status)));
      return 0;
    }
  }
}

int User(const char* uid, char** command) {
  const auto id = static_cast<uid_t>(std::stoul(uid));
  if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
    Line(2, std::string("cannot become ") + uid + ": " + std::strerror(errno));
    return 1;
  }
  ::execv(command[0], command);
  return 127;
}

int Mode(const char* tty) {
  const int fd = ::open(tty, O_RDONLY | O_NOCTTY);
  int mode = -1;
  if (fd < 0 || ::ioctl(fd, KDGKBMODE, &mode) != 0) {
    Line(1, std::string("none: ") + std::strerror(errno));
    return 1;
  }
  const std::map<int, const char*> names = {{K_RAW, "raw"},
                                            {K_XLATE, "xlate"},
                                            {K_MEDIUMRAW, "mediumraw"},
                                            {K_UNICODE, "unicode"},
                                            {K_OFF, "off"}};
  const auto it = names.find(mode);
  Line(1, it != names.end() ? it->second : std::to_string(mode));
  return 0;
}

int Pending(const char* tty) {
  const int fd = ::open(tty, O_RDONLY | O_NOCTTY);
  int count = -1;
  if (fd < 0 || ::ioctl(fd, FIONREAD, &count) != 0) {
    Line(1, std::string("none: ") + std::strerror(errno));
    return 1;
  }
  Line(1, std::to_string(count));
  return 0;
}

int Active() {
  const int fd = ::open("/dev/tty0", O_RDONLY | O_NOCTTY);
  vt_stat state{};
  if (fd < 0 || ::ioctl(fd, VT_GETSTATE, &state) != 0) {
    Line(1, std::string("none: ") + std::strerror(errno));
    return 1;
  }
  Line(1, std::to_string(state.v_active));
  return 0;
}

int Colours(const char* console) {
  const std::string path = std::string("/dev/vcsa") + console;
  const int fd = ::open(path.c_str(), O_RDONLY);
  unsigned char head[4];  // rows, columns, cursor column, cursor row
  if (fd < 0 || ::read(fd, head, sizeof head) != sizeof head) {
    Line(1, std::string("none: ") + std::strerror(errno));
    return 1;
  }
  unsigned char cell[2];  // character, attribute
  const off_t at = 4 + 2 * static_cast<off_t>(head[3]) * head[1];
  if (::pread(fd, cell, sizeof cell, at) != sizeof cell) {
    Line(1, std::string("none: ") + std::strerror(errno));
    return 1;
  }
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02x", cell[1]);
  Line(1, hex);
  return 0;
}

// The data byte after each time step in which wr_data toggled.
int Writes(const char* path) {
  std::ifstream in(path);
  std::map<std::string, std::string> names;  // identifier -> name
  std::string line;
  int data = 0;
  bool written = false;
  std::string out;
  auto flush = [&] {
    if (!written) return;
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", data);
    out += out.empty() ? "" : " ";
    out += hex;
    written = false;
  };
  bool dumping = false;
  while (std::getline(in, line)) {
    if (line.rfind("$var", 0) == 0) {
      std::istringstream words(line);
      std::string var, type, size, id, name;
      words >> var >> type >> size >> id >> name;
      names[id] = name;
      continue;
    }
    if (line.rfind("$dumpvars", 0) == 0) dumping = true;
    if (line.rfind("$end", 0) == 0) dumping = false;
    if (line.empty() || line[0] == '$') continue;
    if (line[0] == '#') {
      flush();
      continue;
    }
    if (line[0] != '0' && line[0] != '1') continue;
    const std::string& name = names[line.substr(1)];
    if (name.rfind("data", 0) == 0 && name.size() == 5) {
      const int bit = name[4] - '0';
      data = line[0] == '1' ? data | (1 << bit) : data & ~(1 << bit);
    }
    if (name == "wr_data" && !dumping) written = true;
  }
  flush();
  Line(1, out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "keys") return Keys(argc - 1, argv + 1);
  if (what == "session" && argc > 3) return Session(argv[2], argv + 3, false);
  if (what == "job" && argc > 3) return Session(argv[2], argv + 3, true);
  if (what == "user" && argc > 3) return User(argv[2], argv + 3);
  if (what == "mode" && argc > 2) return Mode(argv[2]);
  if (what == "pending" && argc > 2) return Pending(argv[2]);
  if (what == "active") return Active();
  if (what == "colours" && argc > 2) return Colours(argv[2]);
  if (what == "writes" && argc > 2) return Writes(argv[2]);
  std::fprintf(stderr,
               "usage: console_keys keys|session TTY CMD...|job TTY CMD...|user UID CMD...|mode "
               "TTY|pending TTY|active|colours N|writes VCD\n");
  return 2;
}
