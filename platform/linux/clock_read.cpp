#include "platform/linux/clock_read.h"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>

#include <atomic>
#include <cstring>

namespace platform::linux_os {
namespace {

using ClockReader = int (*)(clockid_t, timespec*);

// The clock read: the C library's clock_gettime until a clock is made, then
// the kernel's own (in the vDSO) where it is found. The library's reaches it
// through its own tables and the dynamic linker's, three pages an idle pass
// would otherwise fetch on every wake-up.
std::atomic<ClockReader> g_read_clock{&::clock_gettime};

// The vDSO's clock_gettime, found in its symbol table; nullptr where there is
// none (no vDSO, as under valgrind) or where the C library's timespec is not
// the one the vDSO fills (32-bit ARM).
ClockReader VdsoClock() {
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
  constexpr char kName[] = "__vdso_clock_gettime";
#else
  constexpr char kName[] = "__kernel_clock_gettime";
#endif
  const auto base = static_cast<uintptr_t>(::getauxval(AT_SYSINFO_EHDR));
  if (base == 0) return nullptr;
  const auto* elf = reinterpret_cast<const ElfW(Ehdr)*>(base);
  if (std::memcmp(elf->e_ident, ELFMAG, SELFMAG) != 0 || elf->e_ident[EI_CLASS] != ELFCLASS64 ||
      elf->e_shentsize != sizeof(ElfW(Shdr)) || elf->e_phentsize != sizeof(ElfW(Phdr))) {
    return nullptr;
  }
  // Symbols are addresses as linked; the image lies at `base`.
  const auto* segments = reinterpret_cast<const ElfW(Phdr)*>(base + elf->e_phoff);
  uintptr_t bias = 0;
  bool loaded = false;
  for (int i = 0; i < elf->e_phnum && !loaded; ++i) {
    if (segments[i].p_type != PT_LOAD) continue;
    bias = base + segments[i].p_offset - segments[i].p_vaddr;
    loaded = true;
  }
  if (!loaded) return nullptr;
  const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(base + elf->e_shoff);
  for (int i = 0; i < elf->e_shnum; ++i) {
    const ElfW(Shdr)& table = sections[i];
    if (table.sh_type != SHT_DYNSYM || table.sh_entsize != sizeof(ElfW(Sym)) ||
        table.sh_link >= elf->e_shnum) {
      continue;
    }
    const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(base + table.sh_offset);
    const auto* names = reinterpret_cast<const char*>(base + sections[table.sh_link].sh_offset);
    const size_t names_size = sections[table.sh_link].sh_size;
    for (size_t s = 0; s < table.sh_size / sizeof(ElfW(Sym)); ++s) {
      const ElfW(Sym)& symbol = symbols[s];
      if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(symbol.st_info) != STT_FUNC ||
          symbol.st_name + sizeof kName > names_size ||
          std::strcmp(names + symbol.st_name, kName) != 0) {
        continue;
      }
      return reinterpret_cast<ClockReader>(bias + symbol.st_value);
    }
  }
#endif
  return nullptr;
}

}  // namespace

void UseVdsoClock() {
  const ClockReader vdso = VdsoClock();
  if (vdso == nullptr) return;
  timespec ts{};
  if (vdso(CLOCK_MONOTONIC, &ts) != 0) return;
  g_read_clock.store(vdso, std::memory_order_relaxed);
}

[[gnu::hot]] int64_t ClockNs(clockid_t id) {
  timespec ts{};
  g_read_clock.load(std::memory_order_relaxed)(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace platform::linux_os
