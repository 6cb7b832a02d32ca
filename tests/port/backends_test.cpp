// The port backends on a fake machine: which backend each setting and each
// machine ends on, what it says, and the register accesses it makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/linux/port/backends.h"
#include "platform/linux/port/sim_port.h"
#include "platform/runtime.h"
#include "tests/port/fake_os.h"
#include "tests/port/temp_dir.h"

namespace {

using platform::linux_os::MakePortWith;
using platform::linux_os::Settings;
using platform::linux_os::SimPort;
using port_test::FakeOs;
using port_test::TempDir;
using ::testing::HasSubstr;

constexpr uint16_t kLpt1 = 0x378;

// One program on one fake machine. A test sets up os and settings first and then calls Attach,
// which builds the port from them; notices gathers the lines the port would show its user.
struct Rig {
  FakeOs os;
  TempDir dir;
  Settings settings;
  std::vector<std::string> notices;
  // Last member, so it is destroyed first: giving the port up closes and releases devices through
  // os, which must still be there.
  std::unique_ptr<platform::Port> port;

  explicit Rig(const std::string& backend = "auto") {
    settings.backend = backend;
    // Keeps the simulated port's state files in the rig's own directory, away from a real run's.
    settings.runtime_dir = dir.path();
  }
  // Attaches at `base`; the exit code when the program was ended there, else -1.
  int Attach(uint16_t base = kLpt1) {
    port = MakePortWith(
        settings, [this](const std::string& line) { notices.push_back(line); }, os);
    try {
      port->Attach(base);
    } catch (const platform::ProgramEnd& end) {
      return end.code;
    }
    // -1 is kept for a normal return, so it cannot be mistaken for an exit code such as 2.
    return -1;
  }
  // Which backend a data write reaches: "ppdev", "direct", "sim" or "none".
  std::string Backend(uint16_t base = kLpt1) {
    // Overwrites the data register with 0x5A, which the ppdev log shows in decimal as 90. The
    // whole call log is searched, so an outb made earlier, during Attach, would also give
    // "direct". Call it only after Attach has succeeded.
    port->PortOut(base, 0x5A);
    if (os.Called("PPWDATA 90")) return "ppdev";
    if (os.AnyCallStarting("outb ")) return "direct";
    // Reads the state file back through a second SimPort; it comes last, when neither real way has
    // been seen in the log.
    if (SimPort::Open(dir.path(), base)->Data() == 0x5A) return "sim";
    return "none";
  }
};

// With a backend named outright there is no fallback: in each case Attach ends the program with
// code 2 after a single line that names the obstacle.
TEST(PortBackends, ExplicitChoiceThatCannotBeHadEndsWithOneLine) {
  struct Case {
    const char* name;
    const char* backend;
    std::function<void(FakeOs&, Settings&)> machine;
    const char* line;  // part of the one line
  } cases[] = {
      {"ppdev, no port anywhere", "ppdev", [](FakeOs&, Settings&) {},
       "ppdev: no parallel port at LPT1 (0378)"},
      {"ppdev, a port elsewhere is named with the setting to use it", "ppdev",
       [](FakeOs& os, Settings&) { os.Parport(0, 0xD010); },
       "ports found: /dev/parport0 at 0xD010; set TOLVANE_LPT1=/dev/parport0 to use it"},
      {"ppdev, permission denied", "ppdev",
       [](FakeOs& os, Settings&) { os.Parport(0, 0x378).open_error = EACCES; },
       "ppdev: permission denied on /dev/parport0; join group lp"},
      {"ppdev, the device node is missing", "ppdev",
       [](FakeOs& os, Settings&) { os.Parport(0, 0x378).node = false; },
       "/dev/parport0 is missing; load the driver (sudo modprobe ppdev)"},
      {"ppdev, a named device that does not exist", "ppdev",
       [](FakeOs&, Settings& s) { s.lpt1 = "/dev/parport3"; }, "/dev/parport3 is missing"},
      {"ppdev, in use by another program of the kit", "ppdev",
       [](FakeOs& os, Settings&) { os.Parport(0, 0x378).lock_holder = 4321; },
       "/dev/parport0: port in use by process 4321; end that program first"},
      {"ppdev, in use, the holder unknown", "ppdev",
       [](FakeOs& os, Settings&) { os.Parport(0, 0x378).lock_holder = -1; },
       "/dev/parport0: port in use by another program"},
      {"ppdev, held by another driver (ENXIO)", "ppdev",
       [](FakeOs& os, Settings&) { os.Parport(0, 0x378).claim_error = ENXIO; },
       "/dev/parport0: port busy, held by another driver"},
      {"ppdev, held by another driver (EBUSY)", "ppdev",
       [](FakeOs& os, Settings&) { os.Parport(0, 0x378).claim_error = EBUSY; },
       "/dev/parport0: port busy, held by another driver"},
      {"direct, ioperm not permitted", "direct",
       [](FakeOs& os, Settings&) { os.ioperm_error = EPERM; },
       "direct: I/O ports 0378-037A refused (Operation not permitted); run as root"},
      {"direct, no I/O ports and no parallel port (ARM): the GPIO lines", "direct",
       [](FakeOs& os, Settings&) { os.ioperm_error = ENOSYS; },
       "direct: no direct I/O on this machine (Function not implemented; it needs x86 and a "
       "kernel that allows ioperm); use TOLVANE_BACKEND=gpio with TOLVANE_LPT1=gpio:CHIP:OUT:IN"},
      {"direct, no I/O ports but a port the kernel lists: ppdev", "direct",
       [](FakeOs& os, Settings&) {
         // The listed port is what changes the advice: with the same ENOSYS, the case before has
         // no port and is sent to gpio, this one to ppdev.
         os.Parport(0, 0x378);
         os.ioperm_error = ENOSYS;
       },
       "direct: no direct I/O on this machine (Function not implemented; it needs x86 and a "
       "kernel that allows ioperm); use TOLVANE_BACKEND=ppdev"},
      {"direct, a device whose address is unknown", "direct",
       [](FakeOs& os, Settings& s) {
         os.Parport(1, std::nullopt);
         s.lpt1 = "/dev/parport1";
       },
       "cannot tell the I/O address of /dev/parport1; set TOLVANE_LPT1 to its address"},
      {"ppdev, a named node with no port behind it", "ppdev",
       [](FakeOs& os, Settings& s) {
         // The port at parport0 is there only to be suggested; the named node parport3 fails to
         // open with ENXIO and is made with Node, so it does not appear among the ports found.
         os.Parport(0, 0x378);
         os.Node("/dev/parport3").open_error = ENXIO;
         s.lpt1 = "/dev/parport3";
       },
       "ppdev: /dev/parport3 is not a parallel port (No such device or address); ports found: "
       "/dev/parport0 at 0x0378; set TOLVANE_LPT1=/dev/parport0 to use it (the kernel lists "
       "them in /proc/sys/dev/parport)"},
      {"ppdev, a named node of another kind of device", "ppdev",
       [](FakeOs& os, Settings& s) {
         // Here it is the claim that fails, not the open: ENOTTY is what a device gives for an
         // ioctl it does not know. With no port listed, the line says the machine has none.
         os.Node("/dev/parport4").claim_error = ENOTTY;
         s.lpt1 = "/dev/parport4";
       },
       "ppdev: /dev/parport4 is not a parallel port (Inappropriate ioctl for device); this "
       "machine has none (the kernel lists them in /proc/sys/dev/parport)"},
      {"direct, the port's device in use by another program of the kit", "direct",
       [](FakeOs& os, Settings&) { os.Parport(0, 0x378).lock_holder = 77; },
       "port in use by process 77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.backend);
    c.machine(rig.os, rig.settings);
    EXPECT_EQ(rig.Attach(), 2);
    ASSERT_EQ(rig.notices.size(), 1u);
    EXPECT_THAT(rig.notices[0], HasSubstr(c.line));
    EXPECT_EQ(rig.os.OpenFds(), 0) << "a refused port leaves nothing open";
    EXPECT_TRUE(rig.os.granted.empty()) << "nor any I/O ports granted";
    EXPECT_FALSE(rig.os.AnyCallStarting("inb") || rig.os.AnyCallStarting("outb"));
    // The claim_error cases may reach PPCLAIM with no lock holder, so only the two conditions
    // together are wrong.
    EXPECT_FALSE(rig.os.Called("PPCLAIM") && rig.os.devices["/dev/parport0"].lock_holder)
        << "never PPCLAIM (which would wait) while another program holds the lock";
  }
}

TEST(PortBackends, PpdevReachesTheRegistersThroughTheClaimedDevice) {
  Rig rig("ppdev");
  FakeOs::Device& device = rig.os.Parport(0, 0x378);
  device.status = 0x5F;
  ASSERT_EQ(rig.Attach(), -1);
  ASSERT_EQ(rig.notices.size(), 1u);
  EXPECT_THAT(rig.notices[0], HasSubstr("pins 14, 16 and 17 cannot be read this way"));
  // ElementsAre fixes the order and allows nothing more: the lock comes before PPCLAIM, and
  // attaching makes no other logged call. It is checked before the first PortOut, which would add
  // to the log.
  EXPECT_THAT(rig.os.calls, ::testing::ElementsAre("open /dev/parport0", "lock", "PPCLAIM"));

  rig.port->PortOut(0x378, 0xA5);
  rig.port->PortOut(0x37A, 0x24);  // bit 5 would turn the data lines round
  EXPECT_EQ(rig.port->PortIn(0x379), 0x5F);
  device.status = 0xA7;  // the pins moved: every read asks the kernel
  EXPECT_EQ(rig.port->PortIn(0x379), 0xA7);
  // 0x24 is 0010 0100; without bit 5 it leaves 0x04. That is read back as written, not as the pins
  // stand, which is why the notice warns about pins 14, 16 and 17.
  EXPECT_EQ(rig.port->PortIn(0x37A), 0x04) << "the kernel's copy of bits 0-3";
  rig.port->PortOut(0x37B, 1);  // not a register of this port
  EXPECT_EQ(device.data, 0xA5);
  EXPECT_EQ(device.control, 0x04);

  rig.port.reset();
  EXPECT_FALSE(device.claimed);
  EXPECT_EQ(rig.os.OpenFds(), 0);
}

// The program goes on using 0x278; lpt2 only decides which device answers there. An address is
// matched by number against the devices' bases, 0xD010 giving parport1, while a device name is
// taken whatever its base, here 0x378.
TEST(PortBackends, TheSettingSaysWhichDeviceStandsBehindAName) {
  struct Case {
    const char* name;
    const char* setting;
    const char* device;  // the one claimed
  } cases[] = {
      {"an address finds the device with that base", "0xD010", "/dev/parport1"},
      {"in any case of hex digits", "0Xd010", "/dev/parport1"},
      {"a device is taken as it stands", "/dev/parport0", "/dev/parport0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig("ppdev");
    rig.os.Parport(0, 0x378);
    rig.os.Parport(1, 0xD010);
    rig.settings.lpt2 = c.setting;
    ASSERT_EQ(rig.Attach(0x278), -1);
    EXPECT_TRUE(rig.os.Called(std::string("open ") + c.device));
    EXPECT_EQ(rig.Backend(0x278), "ppdev");
  }
}

TEST(PortBackends, DirectGetsIopermBeforeAnyAccessAndClaimsTheDevice) {
  Rig rig("direct");
  FakeOs::Device& device = rig.os.Parport(0, 0xD010);
  rig.settings.lpt1 = "0xD010";
  ASSERT_EQ(rig.Attach(), -1);
  EXPECT_TRUE(rig.notices.empty()) << "all eight inputs: nothing to say";
  // 53264 is 0xD010, 3 the number of registers, and 1 switches access on. Being the first call in
  // the log shows that the grant comes before the device is opened and before any register is
  // touched.
  EXPECT_EQ(rig.os.calls.front(), "ioperm 53264 3 1");
  EXPECT_TRUE(device.claimed);

  rig.os.io[0xD011] = 0x78;
  // 0xC6 has bits 6 and 7 set. Since the register ends at 0x04, the control write replaces the
  // whole value and does not merge with what was there.
  rig.os.io[0xD012] = 0xC6;
  // The program's addresses are translated by offset: 0x378, 0x379 and 0x37A reach 0xD010, 0xD011
  // and 0xD012.
  rig.port->PortOut(0x378, 0x81);
  rig.port->PortOut(0x37A, 0x24);
  EXPECT_EQ(rig.port->PortIn(0x379), 0x78);
  EXPECT_EQ(rig.port->PortIn(0x37A), 0x04);
  EXPECT_EQ(rig.os.io[0xD010], 0x81);
  EXPECT_EQ(rig.os.io[0xD012], 0x04) << "control bit 5 never set";
  EXPECT_FALSE(rig.os.ungranted_access);

  rig.port.reset();
  EXPECT_TRUE(rig.os.granted.empty());
  EXPECT_FALSE(device.claimed);
  EXPECT_EQ(rig.os.OpenFds(), 0);
}

// Auto prefers direct access, but only at an address where a port is listed or which the setting
// names; ppdev follows when direct is refused, then the simulated port. Each fallback lets the
// program go on, with one line that says why.
TEST(PortBackends, AutoEndsOnTheBestPortItMayHaveAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(FakeOs&, Settings&)> machine;
    const char* backend;
    const char* notice;  // part of the one line; nullptr: no line
  } cases[] = {
      {"no port, direct I/O allowed: never pokes an empty address", [](FakeOs&, Settings&) {},
       "sim", "No parallel port at LPT1 (0378): using the simulated port"},
      {"no port, direct refused", [](FakeOs& os, Settings&) { os.ioperm_error = EPERM; }, "sim",
       "No parallel port at LPT1 (0378): using the simulated port"},
      {"a port elsewhere is named with the setting that would use it",
       [](FakeOs& os, Settings&) {
         os.Parport(0, 0xD010);
         os.ioperm_error = EPERM;
       },
       "sim", "ports found: /dev/parport0 at 0xD010; set TOLVANE_LPT1=/dev/parport0 to use it"},
      {"permission denied on the device",
       [](FakeOs& os, Settings&) {
         os.Parport(0, 0x378).open_error = EACCES;
         os.ioperm_error = EPERM;
       },
       "sim",
       "Permission denied on /dev/parport0: using the simulated port; for the real port "
       "join group lp"},
      {"the device node missing",
       [](FakeOs& os, Settings&) {
         os.Parport(0, 0x378).node = false;
         os.ioperm_error = EPERM;
       },
       "sim", "modprobe ppdev"},
      {"ppdev when direct is refused",
       [](FakeOs& os, Settings&) {
         os.Parport(0, 0x378);
         os.ioperm_error = EPERM;
       },
       "ppdev", "Port LPT1 (0378) through ppdev on /dev/parport0: pins 14, 16 and 17"},
      {"ppdev when the machine has no direct I/O",
       [](FakeOs& os, Settings&) {
         os.Parport(0, 0x378);
         os.ioperm_error = ENOSYS;
       },
       "ppdev", "pins 14, 16 and 17 cannot be read"},
      {"direct, silently, where permitted", [](FakeOs& os, Settings&) { os.Parport(0, 0x378); },
       "direct", nullptr},
      {"direct on an address the setting names", [](FakeOs&, Settings& s) { s.lpt1 = "0xD010"; },
       "direct", nullptr},
      {"an address the setting names, direct refused: the refusal, not a missing port",
       [](FakeOs& os, Settings& s) {
         // ppdev is no way out here: no device is listed with this base, so the line gives the
         // refusal and asks for a device name instead.
         s.lpt1 = "0xD010";
         os.ioperm_error = EPERM;
       },
       "sim",
       "Port LPT1 (0378, TOLVANE_LPT1=0xD010): I/O ports D010-D012 refused (Operation not "
       "permitted): using the simulated port; for the real port run as root (CAP_SYS_RAWIO), or "
       "set TOLVANE_LPT1 to its /dev/parportN for ppdev"},
      {"an address the setting names, no direct I/O on this machine",
       [](FakeOs& os, Settings& s) {
         s.lpt1 = "0xD010";
         os.ioperm_error = ENOSYS;
       },
       "sim",
       "Port LPT1 (0378, TOLVANE_LPT1=0xD010): no direct I/O on this machine (Function not "
       "implemented; it needs x86 and a kernel that allows ioperm): using the simulated port; for "
       "the real port set TOLVANE_LPT1 to its /dev/parportN for ppdev"},
      {"a named node with no port behind it",
       [](FakeOs& os, Settings& s) {
         os.Node("/dev/parport3").open_error = ENODEV;
         s.lpt1 = "/dev/parport3";
       },
       "sim",
       "/dev/parport3 is not a parallel port (No such device); this machine has none (the "
       "kernel lists them in /proc/sys/dev/parport): using the simulated port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig("auto");
    c.machine(rig.os, rig.settings);
    // A probe (tolvane info) ends where Attach will, says the same, and
    // leaves nothing claimed, granted, written or made.
    {
      // The probe works on a copy of the machine, so its calls stay out of the log that Attach and
      // Backend are checked by. The directory is shared, so the probe must come first: Backend's
      // write to a simulated port would leave the state file looked for below.
      FakeOs probed = rig.os;
      const platform::linux_os::PortProbe probe =
          platform::linux_os::ProbePort(rig.settings, kLpt1, probed);
      EXPECT_EQ(probe.backend, c.backend);
      EXPECT_FALSE(probe.refused);
      ASSERT_EQ(probe.lines.size(), c.notice ? 1u : 0u);
      if (c.notice) {
        EXPECT_THAT(probe.lines[0], HasSubstr(c.notice));
      }
      EXPECT_EQ(probed.OpenFds(), 0);
      EXPECT_TRUE(probed.granted.empty());
      EXPECT_FALSE(probed.AnyCallStarting("outb ") || probed.AnyCallStarting("PPW"));
      // Even where the simulated port is chosen, probing must not create its state file.
      EXPECT_FALSE(std::ifstream(rig.dir / "sim/0378").good());
    }
    ASSERT_EQ(rig.Attach(), -1);
    EXPECT_EQ(rig.Backend(), c.backend);
    if (c.notice) {
      ASSERT_EQ(rig.notices.size(), 1u);
      EXPECT_THAT(rig.notices[0], HasSubstr(c.notice));
    } else {
      EXPECT_TRUE(rig.notices.empty());
    }
    EXPECT_FALSE(rig.os.ungranted_access);
  }
}

// What tolvane info says of each port the kernel lists.
TEST(PortBackends, TheListOfPortsSaysWhatIsPermittedAndWhyNot) {
  FakeOs os;
  os.Parport(0, 0x378);
  os.Parport(1, 0xD010).open_error = EACCES;
  os.Parport(2, 0x278).node = false;
  // ioperm_error applies to the whole machine, so all three ports are refused direct access, even
  // the first, which ppdev may open.
  os.ioperm_error = EPERM;
  const std::vector<platform::linux_os::ParportInfo> list = platform::linux_os::ListParports(os);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].device, "/dev/parport0");
  EXPECT_EQ(list[0].base, 0x378);
  EXPECT_EQ(list[0].ppdev_refused, "");
  EXPECT_THAT(list[1].ppdev_refused, HasSubstr("permission denied; join group lp"));
  EXPECT_EQ(list[1].base, 0xD010);
  EXPECT_THAT(list[2].ppdev_refused, HasSubstr("modprobe ppdev"));
  for (const auto& port : list) EXPECT_THAT(port.direct_refused, HasSubstr("run as root"));
  EXPECT_EQ(os.OpenFds(), 0);

  // With the refusal lifted, the list still finds out by asking for the ports, so a grant that
  // succeeds has to be undone before it returns.
  os.ioperm_error = 0;
  EXPECT_EQ(platform::linux_os::ListParports(os)[0].direct_refused, "");
  EXPECT_TRUE(os.granted.empty()) << "the grant is given back";
}

TEST(PortBackends, AutoStopsAtAPortInUseInsteadOfFallingBack) {
  // Both ways in are tried: with 0 direct access is permitted, with EPERM only ppdev is left. The
  // device's lock stops either one, and a simulated port here would hide from the user that the
  // real one exists and is busy.
  for (int ioperm_error : {0, EPERM}) {
    SCOPED_TRACE(ioperm_error);
    Rig rig("auto");
    rig.os.Parport(0, 0x378).lock_holder = 999;
    rig.os.ioperm_error = ioperm_error;
    EXPECT_EQ(rig.Attach(), 2);
    ASSERT_EQ(rig.notices.size(), 1u);
    EXPECT_THAT(rig.notices[0], HasSubstr("port in use by process 999"));
  }
}

TEST(PortBackends, SimReachesTheStateFileOfTheProgramsAddress) {
  Rig rig("sim");
  rig.os.Parport(0, 0x278);
  ASSERT_EQ(rig.Attach(0x278), -1);
  EXPECT_TRUE(rig.notices.empty());
  EXPECT_EQ(rig.Backend(0x278), "sim");
  // Checked after Backend has written, so the empty log covers the data write as well as Attach.
  EXPECT_TRUE(rig.os.calls.empty()) << "the simulated port touches no real one";
}

}  // namespace
