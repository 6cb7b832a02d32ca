// The simulated port: the pins as a program reads them through Tolvane, the
// state shared between processes, and state files that are not ours.
#include "platform/linux/port/sim_port.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/fake/fake_platform.h"
#include "platform/linux/port/backends.h"
#include "tests/port/fake_os.h"
#include "tests/port/temp_dir.h"
#include "tolvane/tolvane.h"

namespace {

using platform::linux_os::SimPort;
using port_test::TempDir;
using ::testing::HasSubstr;

// A program's Tolvane on the simulated port at 0x378, and the wiring's side of the same port.
struct SimRig {
  TempDir dir;
  port_test::FakeOs os;
  platform::fake::FakePlatform f;
  std::unique_ptr<platform::Port> port;
  std::unique_ptr<platform::Platform> p;
  std::unique_ptr<Tolvane> tolvane;
  std::unique_ptr<SimPort> wiring;

  SimRig() {
    platform::linux_os::Settings settings;
    settings.backend = "sim";
    settings.runtime_dir = dir.path();
    port = platform::linux_os::MakePortWith(
        settings, [](const std::string&) {}, os);
    p.reset(new platform::Platform{*port, f.clock, f.console, f.keyboard, f.speaker, f.system,
                                   f.launcher, f.files});
    tolvane = std::make_unique<Tolvane>(*p, 0x378);
    tolvane->InitPort();
    wiring = SimPort::Open(dir.path(), 0x378);
  }
  uint8_t Inputs() {
    tolvane->ReadInputs();
    return tolvane->InputBits();
  }
};

TEST(SimPort, EachInputPinGroundedAloneGivesItsOwnBit) {
  SimRig rig;
  EXPECT_EQ(rig.Inputs(), 0x00) << "every pin open";
  for (int n = 0; n < 8; ++n) {
    SCOPED_TRACE("pin " + std::to_string(10 + n));
    rig.wiring->SetGrounded(static_cast<uint8_t>(1 << n));
    EXPECT_EQ(rig.Inputs(), 1 << n);
  }
  rig.wiring->SetGrounded(0xFF);
  EXPECT_EQ(rig.Inputs(), 0xFF);
}

TEST(SimPort, RegistersReadAsAStandardPortsDo) {
  struct Case {
    const char* name;
    uint8_t grounded;
    uint8_t status;  // bits 3-7 as read
  } cases[] = {
      {"all open", 0x00, 0x78},     {"pin 10", 0x01, 0x38}, {"pin 11, inverted", 0x02, 0xF8},
      {"pin 12", 0x04, 0x58},       {"pin 13", 0x08, 0x68}, {"pin 15", 0x20, 0x70},
      {"all grounded", 0xFF, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimRig rig;
    rig.wiring->SetGrounded(c.grounded);
    EXPECT_EQ(rig.port->PortIn(0x379) & 0xF8, c.status);
  }
}

TEST(SimPort, ControlLinesAreOpenCollectorsReadAtThePin) {
  SimRig rig;
  rig.port->PortOut(0x37A, 0x04);
  EXPECT_EQ(rig.port->PortIn(0x37A) & 0x0F, 0x04) << "all four lines high";
  rig.wiring->SetGrounded(0x40);  // pin 16
  EXPECT_EQ(rig.port->PortIn(0x37A) & 0x0F, 0x00)
      << "a grounded pin reads low whatever was written";
  rig.wiring->SetGrounded(0x90);  // pins 14 and 17, inverted
  EXPECT_EQ(rig.port->PortIn(0x37A) & 0x0F, 0x0E);
  rig.wiring->SetGrounded(0);
  rig.port->PortOut(0x37A, 0x0B);  // the program drives 1, 14 and 17 low, 16 low
  EXPECT_EQ(rig.port->PortIn(0x37A) & 0x0F, 0x0B);
  EXPECT_EQ(rig.wiring->Control(), 0x0B) << "the last value written";
}

TEST(SimPort, FloatMakesOpenPins11And12ReadLow) {
  SimRig rig;
  rig.wiring->SetFloat(true);
  EXPECT_EQ(rig.Inputs(), 0x06);
  rig.wiring->SetGrounded(0x20);
  EXPECT_EQ(rig.Inputs(), 0x26);
  rig.wiring->SetFloat(false);
  EXPECT_EQ(rig.Inputs(), 0x20);
  EXPECT_EQ(rig.wiring->Pins().grounded, 0x20) << "the float option leaves the wiring alone";
}

TEST(SimPort, OutputsCountersAndChangesShowOnTheWiringsSide) {
  SimRig rig;
  const uint64_t changes = rig.wiring->ChangeCount();
  rig.tolvane->WriteOutputs(0xA5);
  rig.tolvane->WriteOutputs(0xA5);
  rig.tolvane->ReadInputs();
  EXPECT_EQ(rig.wiring->Data(), 0xA5);
  EXPECT_EQ(rig.wiring->ChangeCount(), changes + 2) << "the latch and the control register";
  const SimPort::Counters c = rig.wiring->Count();
  EXPECT_EQ(c.data_writes, 2u);
  EXPECT_EQ(c.control_writes, 1u);
  EXPECT_EQ(c.status_reads, 1u);
  EXPECT_EQ(c.control_reads, 1u);

  rig.wiring->SetGrounded(0x21);
  rig.wiring->Reset();
  EXPECT_EQ(rig.wiring->Data(), 0);
  EXPECT_EQ(rig.wiring->Pins().grounded, 0);
  EXPECT_EQ(rig.wiring->Count().data_writes, 0u);
  EXPECT_GT(rig.wiring->ChangeCount(), changes + 2) << "watchers still see the reset";
}

TEST(SimPort, TwoProcessesShareOnePort) {
  TempDir dir;
  std::unique_ptr<SimPort> parent = SimPort::Open(dir.path(), 0x278);
  constexpr int kWrites = 100000;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child is another program on the same port: it flips pin 15 and
    // writes, and leaves pin 15 grounded. Its exit status: pin 15 changes
    // that it saw undone.
    std::unique_ptr<SimPort> mine = SimPort::Open(dir.path(), 0x278);
    if (::write(ready[1], "r", 1) != 1) ::_exit(100);
    int lost = 0;
    for (int i = 0; i < kWrites; ++i) {
      const bool ground = i % 2 == 0;
      mine->ChangeGrounded(ground ? 0x20 : 0x00, ground ? 0x00 : 0x20);
      mine->Write(0, static_cast<uint8_t>(i % 2 ? 0xFF : 0x00));
      if (((mine->Pins().grounded & 0x20) != 0) != ground) ++lost;
    }
    mine->ChangeGrounded(0x20, 0x00);
    mine->Write(0, 0x5A);
    ::_exit(lost > 99 ? 99 : lost);
  }
  // Both sides start together, once the child has the port open.
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  // Meanwhile pin 10 is flipped here; a change of the pins made by reading
  // them and writing them back would now and then undo the other side's.
  int lost = 0;
  for (int i = 0; i < kWrites; ++i) {
    const bool ground = i % 2 == 0;
    parent->ChangeGrounded(ground ? 0x01 : 0x00, ground ? 0x00 : 0x01);
    parent->Write(0, 0x0F);
    if (((parent->Pins().grounded & 0x01) != 0) != ground) ++lost;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "pin 15 changes undone by this process";
  EXPECT_EQ(lost, 0) << "pin 10 changes undone by the other process";
  EXPECT_EQ(parent->Pins().grounded, 0x20);
  EXPECT_EQ(parent->Count().data_writes, 2u * kWrites + 1) << "no count lost between processes";
  EXPECT_EQ(SimPort::Open(dir.path(), 0x278)->Data(), parent->Data());
}

TEST(SimPort, AStateFileNotOursIsRefusedWithOneLine) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> damage;
    const char* why;
  } cases[] = {
      {"another program's file",
       [](const std::string& p) { std::ofstream(p) << std::string(72, 'z'); },
       "wrong magic number"},
      {"cut short", [](const std::string& p) { ::truncate(p.c_str(), 10); },
       "size 10, expected 72"},
      {"grown", [](const std::string& p) { ::truncate(p.c_str(), 4096); }, "size 4096"},
      {"empty", [](const std::string& p) { ::truncate(p.c_str(), 0); }, "size 0"},
      {"another version",
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY);
         const uint16_t version = 7;
         EXPECT_EQ(::pwrite(fd, &version, 2, 4), 2);
         ::close(fd);
       },
       "unknown version"},
      {"a value out of range",
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY);
         const uint32_t data = 0x1234;
         EXPECT_EQ(::pwrite(fd, &data, 4, 16), 4);
         ::close(fd);
       },
       "register values out of range"},
      {"the file of another address",
       [](const std::string& p) {
         const std::string other = p.substr(0, p.size() - 4) + "0278";
         SimPort::Open(p.substr(0, p.size() - 9), 0x278);
         ::rename(other.c_str(), p.c_str());
       },
       "made for another address"},
      {"a symbolic link",
       [](const std::string& p) {
         ::unlink(p.c_str());
         EXPECT_EQ(::symlink("/dev/zero", p.c_str()), 0);
       },
       "a symbolic link"},
      {"a directory",
       [](const std::string& p) {
         ::unlink(p.c_str());
         ::mkdir(p.c_str(), 0700);
       },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.path() + "/sim/0378";
    SimPort::Open(dir.path(), 0x378);
    c.damage(path);
    try {
      SimPort::Open(dir.path(), 0x378);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      const std::string line = e.what();
      EXPECT_THAT(line, HasSubstr(path + " is damaged or not ours"));
      EXPECT_THAT(line, HasSubstr(c.why));
      EXPECT_EQ(line.find('\n'), std::string::npos);
    }
  }
}

// `text` as a regular expression that matches it alone.
std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// What another process may do to the state file under a running program:
// each is found, and the program's next access ends it with one line and 2.
TEST(SimPort, AStateFileChangedUnderARunningProgramEndsItAtItsNextAccess) {
  auto write_at = [](const std::string& p, off_t at, uint32_t value) {
    const int fd = ::open(p.c_str(), O_WRONLY);
    EXPECT_EQ(::pwrite(fd, &value, sizeof value, at), 4);
    ::close(fd);
  };
  struct Case {
    const char* name;
    std::function<void(const TempDir& dir, const std::string& path)> change;
    const char* says;
  } cases[] = {
      {"removed", [](const TempDir&, const std::string& p) { ::unlink(p.c_str()); },
       "was removed or replaced by another process; start the program again"},
      {"removed, and a new one made",
       [](const TempDir& dir, const std::string& p) {
         ::unlink(p.c_str());
         SimPort::Open(dir.path(), 0x378);
       },
       "was removed or replaced by another process; start the program again"},
      {"replaced by a rename",
       [](const TempDir& dir, const std::string& p) {
         TempDir other;
         SimPort::Open(other.path(), 0x378);
         ::mkdir((dir / "elsewhere").c_str(), 0700);
         std::filesystem::copy_file(other / "sim/0378", dir / "elsewhere/0378");
         ::rename((dir / "elsewhere/0378").c_str(), p.c_str());
       },
       "was removed or replaced by another process; start the program again"},
      {"cut short within its page",
       [](const TempDir&, const std::string& p) { ::truncate(p.c_str(), 40); },
       "was cut short or grown by another process (size 40); remove it to start afresh"},
      {"grown", [](const TempDir&, const std::string& p) { ::truncate(p.c_str(), 4096); },
       "was cut short or grown by another process (size 4096); remove it to start afresh"},
      {"another magic", [&](const TempDir&, const std::string& p) { write_at(p, 0, 0x12345678); },
       "was damaged by another process (wrong magic number); remove it to start afresh"},
      {"a latch out of range",
       [&](const TempDir&, const std::string& p) { write_at(p, 16, 0x1FF); },
       "was damaged by another process (register values out of range); remove it to start "
       "afresh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::unique_ptr<SimPort> port = SimPort::Open(dir.path(), 0x378);
    EXPECT_FALSE(port->LookAtTheFile()) << "a file as it was made";
    const std::string path = dir / "sim/0378";
    c.change(dir, path);
    EXPECT_TRUE(port->LookAtTheFile());
    EXPECT_EXIT(port->Read(1), ::testing::ExitedWithCode(2),
                "^" + Literal("The simulated port's file " + path + " " + c.says) + "\n$");
  }
}

// The program's own accesses look at the file, at most every 250 ms: one that
// keeps touching the port, and one whose first access comes after a quiet
// longer than that, both end at it.
TEST(SimPort, TheWatchFindsARemovedFileByItself) {
  // The program's process runs the test anew. It ends inside the statement,
  // before its own directory could be removed at the scope's end: the whole
  // tree goes here, the file with it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*run)(SimPort& port);
  } cases[] = {
      {"an access every 5 ms",
       [](SimPort& port) {
         for (int i = 0; i < 400; ++i) {
           port.Write(0, static_cast<uint8_t>(i));
           ::usleep(5000);
         }
       }},
      {"one access after a quiet 300 ms",
       [](SimPort& port) {
         ::usleep(300000);
         port.Read(1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::unique_ptr<SimPort> port = SimPort::Open(dir.path(), 0x378);
    std::filesystem::remove_all(dir.path());
    EXPECT_EXIT(
        {
          c.run(*port);
          ::_exit(0);
        },
        ::testing::ExitedWithCode(2), "was removed or replaced");
  }
}

// From the first look on, the kernel tells of what happens to the file: the
// very next access after a removal ends the program, however soon it comes.
TEST(SimPort, AfterTheFirstLookARemovalEndsTheProgramAtTheNextAccess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  std::unique_ptr<SimPort> port = SimPort::Open(dir.path(), 0x378);
  EXPECT_FALSE(port->LookAtTheFile());
  EXPECT_EXIT(
      {
        std::filesystem::remove_all(dir.path());
        port->Read(1);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(2), "was removed or replaced");
}

// A write through another mapping of the file sends the kernel's watch no
// notice: the quiet looks every 250 ms read what the file holds, and the
// program's accesses end it there, after its first look as before it.
TEST(SimPort, DamageWrittenThroughAnotherMappingIsFoundByTheQuietLooks) {
  // The program's process is a fork at the statement, so that its directory
  // is this one's, removed at the scope's end however the process ends.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (bool looked_first : {false, true}) {
    SCOPED_TRACE(looked_first ? "after the first look" : "before it");
    TempDir dir;
    std::unique_ptr<SimPort> port = SimPort::Open(dir.path(), 0x378);
    if (looked_first) {
      EXPECT_FALSE(port->LookAtTheFile());
    }
    const int fd = ::open((dir / "sim/0378").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* other = ::mmap(nullptr, 72, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(other, MAP_FAILED);
    EXPECT_EXIT(
        {
          static_cast<volatile uint32_t*>(other)[0] = 0x12345678;  // the magic number
          for (int i = 0; i < 400; ++i) {
            port->Read(1);
            ::usleep(5000);
          }
          ::_exit(0);
        },
        ::testing::ExitedWithCode(2), "was damaged by another process \\(wrong magic number\\)");
    ::munmap(other, 72);
  }
}

TEST(SimPort, ADamagedFileEndsTheProgramWithOneLineAndStatus2) {
  for (const char* backend : {"sim", "auto"}) {
    SCOPED_TRACE(backend);
    TempDir dir;
    ::mkdir((dir / "sim").c_str(), 0700);
    std::ofstream(dir / "sim/0378") << "garbage";
    port_test::FakeOs os;  // no real port: auto ends on the simulated one
    platform::linux_os::Settings settings;
    settings.backend = backend;
    settings.runtime_dir = dir.path();
    std::vector<std::string> notices;
    auto port = platform::linux_os::MakePortWith(
        settings, [&](const std::string& line) { notices.push_back(line); }, os);
    try {
      port->Attach(0x378);
      ADD_FAILURE() << "attached";
    } catch (const platform::ProgramEnd& end) {
      EXPECT_EQ(end.code, 2);
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices[0], HasSubstr("damaged or not ours"));
  }
}

// A new state file is written under a temporary name of the process's own
// first. Names left there by an earlier process of the same pid, a link to
// elsewhere among them, are passed over: the file still appears whole, and
// nothing is written through the link.
TEST(SimPort, ANewStateFilePassesOverTemporaryNamesLeftBehind) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "sim").c_str(), 0700), 0);
  const std::string stale = dir / ("sim/.new-" + std::to_string(::getpid()) + "-");
  std::ofstream(stale + "0") << "left";
  const std::string elsewhere = dir / "elsewhere";
  std::ofstream(elsewhere) << "untouched";
  ASSERT_EQ(::symlink(elsewhere.c_str(), (stale + "1").c_str()), 0);

  std::unique_ptr<SimPort> port = SimPort::Open(dir.path(), 0x378);
  port->Write(0, 0x5A);
  EXPECT_EQ(SimPort::Open(dir.path(), 0x378)->Data(), 0x5A) << "one file, made whole";
  std::ifstream in(elsewhere);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched");
  EXPECT_FALSE(std::filesystem::exists(stale + "2")) << "the temporary name is gone";
}

// The line names what stands at sim/'s place.
TEST(SimPort, ASimDirectoryOfAnotherKindIsRefusedForWhatItIs) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& sim)> make;  // false: cannot be made here
    const char* says;
  } cases[] = {
      {"a symbolic link to a directory",
       [](const std::string& sim) {
         return ::mkdir((sim + ".real").c_str(), 0700) == 0 &&
                ::symlink((sim + ".real").c_str(), sim.c_str()) == 0;
       },
       "is a symbolic link, which is refused"},
      {"a file",
       [](const std::string& sim) { return static_cast<bool>(std::ofstream(sim) << "x"); },
       "is a file, not a directory"},
      {"a FIFO", [](const std::string& sim) { return ::mkfifo(sim.c_str(), 0600) == 0; },
       "is not a directory"},
      {"another user's directory",
       [](const std::string& sim) {
         return ::mkdir(sim.c_str(), 0700) == 0 && ::geteuid() == 0 &&
                ::chown(sim.c_str(), 65534, 65534) == 0;
       },
       "belongs to another user (uid 65534)"},
      {"a directory others may write",
       [](const std::string& sim) {
         return ::mkdir(sim.c_str(), 0700) == 0 && ::chmod(sim.c_str(), 0777) == 0;
       },
       "can be written by others (mode 0777; chmod 700 it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string sim = dir / "sim";
    if (!c.make(sim)) continue;  // giving a directory away needs root
    try {
      SimPort::Open(dir.path(), 0x378);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "The simulated port's directory " + sim + " " + c.says +
                                           "; remove it, or choose another TOLVANE_RUNTIME_DIR");
    }
  }
}

}  // namespace
