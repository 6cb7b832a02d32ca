/*
 * Runs a program in a child process behind three pipes and collects its output, which buffers in
 * the pipes until the caller waits. Both waiting methods loop over one round of polling and
 * reading, and a single reaping step records the exit status and end time. The flag it sets keeps
 * later calls from signalling a pid that the kernel may have given to another process.
 */
#include "tests/qemu/guest_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace guest {

uint64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void Become(const Who& who) {
  if (who.uid == 0 || getuid() == who.uid) return;
  // The uid goes last because leaving root gives up the privilege that the two group calls need.
  if (setgroups(who.groups.size(), who.groups.data()) != 0 || setgid(who.gid) != 0 ||
      setuid(who.uid) != 0) {
    std::fprintf(stderr, "cannot become %s: %s\n", who.name, std::strerror(errno));
    _exit(120);
  }
}

namespace raw {

#if defined(__x86_64__) || defined(__i386__)
bool Open() {
  // Three ports from each base, so 0x378 covers 0x378 to 0x37A.
  return ioperm(0x278, 3, 1) == 0 && ioperm(0x378, 3, 1) == 0;
}
uint8_t In(uint16_t address) {
  return inb(address);
}
void Out(uint16_t address, uint8_t value) {
  outb(value, address);
}
void Close() {
  ioperm(0x278, 3, 0);
  ioperm(0x378, 3, 0);
}
#else
// No I/O ports off x86: the registers cannot be reached.
bool Open() {
  return false;
}
uint8_t In(uint16_t) {
  return 0xFF;
}
void Out(uint16_t, uint8_t) {}
void Close() {}
#endif

}  // namespace raw

Program::Program(const std::string& path, const std::vector<std::string>& env, const Who& who,
                 const std::vector<std::string>& args, bool one_stream) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these descriptors out of started programs; the dup2 copies on 0, 1 and 2
  // lack the flag and survive.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    err += std::string("pipe: ") + std::strerror(errno);
    ended_ = true;
    return;
  }
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  start_us_ = NowUs();
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    // With one_stream nothing writes to the error pipe, so it soon reads as ended and err stays
    // empty.
    dup2(one_stream ? out_pipe[1] : err_pipe[1], 2);
    // A user's program gets no port access it did not ask the kernel for itself.
    raw::Close();
    // An ignored signal would stay ignored across execve.
    signal(SIGPIPE, SIG_DFL);
    Become(who);
    execve(argv[0], argv.data(), envp.data());
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  // While the parent held a write end, its reads would never see end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
  err_ = err_pipe[0];
  if (pid_ < 0) ended_ = true;
}

Program::~Program() {
  if (!ended_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) close(fd);
}

double Program::Seconds() const {
  return static_cast<double>((ended_ ? end_us_ : NowUs()) - start_us_) / 1e6;
}

bool Program::Pump(int timeout_ms) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (out_ < 0 && err_ < 0) return false;
  int n = poll(fds, 2, timeout_ms);
  if (n < 0 && errno != EINTR) return false;
  for (int i = 0; i < 2; ++i) {
    // poll skips a negative descriptor and leaves its revents 0, so a closed stream is passed over
    // here.
    if (fds[i].revents == 0) continue;
    char buf[4096];
    ssize_t got = read(fds[i].fd, buf, sizeof buf);
    int& fd = i == 0 ? out_ : err_;
    if (got <= 0) {
      close(fd);
      fd = -1;
    } else {
      (i == 0 ? out : err).append(buf, static_cast<size_t>(got));
    }
  }
  return out_ >= 0 || err_ >= 0;
}

void Program::Reap(bool block) {
  if (ended_ || pid_ <= 0) return;
  int status = 0;
  pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r != pid_) return;
  ended_ = true;
  end_us_ = NowUs();
  // An exit with 3 gives 3; death by SIGTERM (15) gives 143.
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool Program::WaitForOutput(std::string_view text, int timeout_ms) {
  const uint64_t deadline = NowUs() + static_cast<uint64_t>(timeout_ms) * 1000u;
  while (out.find(text) == std::string::npos) {
    const uint64_t now = NowUs();
    if (now >= deadline) return false;
    // Rounded up: with 400 us left the division gives 0, and poll would spin without waiting.
    if (!Pump(static_cast<int>((deadline - now) / 1000u) + 1))
      return out.find(text) != std::string::npos;
  }
  return true;
}

void Program::PressKey() {
  if (in_ < 0) return;
  ssize_t ignored = write(in_, "k", 1);
  (void)ignored;
}

void Program::Type(std::string_view keys) {
  if (in_ < 0) return;
  ssize_t ignored = write(in_, keys.data(), keys.size());
  (void)ignored;
}

void Program::Signal(int signal) {
  if (!ended_ && pid_ > 0) kill(pid_, signal);
}

bool Program::Wait(int timeout_ms) {
  const uint64_t deadline = NowUs() + static_cast<uint64_t>(timeout_ms) * 1000u;
  for (;;) {
    Reap(false);
    if (ended_) {
      // Output written just before the exit may still be in the pipes, so read until both have
      // ended.
      while (Pump(50)) {
      }
      return true;
    }
    const uint64_t now = NowUs();
    if (now >= deadline) break;
    // At most 20 ms a round, so that an exit is noticed even when the pipes stay quiet.
    if (!Pump(static_cast<int>(std::min<uint64_t>((deadline - now) / 1000u + 1, 20)))) {
      // With both pipes closed Pump returns at once; the sleep keeps the loop from spinning.
      usleep(5000);
    }
  }
  kill(pid_, SIGKILL);
  Reap(true);
  // Replaces the 137 that Reap derives from SIGKILL, so a timeout reads as -1.
  exit_code = -1;
  return false;
}

}  // namespace guest
