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

// The vDSO's clock_gettime, found through its dynamic segment: the symbol
// table, its names and its hash table's count lie in the image's first page,
// with the function itself, where its section headers are in the last (a
// page more for every start to fetch). nullptr where there is none (no vDSO,
// as under valgrind), where the image is not as expected, or where the C
// library's timespec is not the one the vDSO fills (32-bit ARM).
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
      elf->e_phentsize != sizeof(ElfW(Phdr))) {
    return nullptr;
  }
  // Addresses are as linked; the image lies at `base`.
  const auto* segments = reinterpret_cast<const ElfW(Phdr)*>(base + elf->e_phoff);
  uintptr_t bias = 0;
  bool loaded = false;
  const ElfW(Dyn)* dynamic = nullptr;
  for (int i = 0; i < elf->e_phnum; ++i) {
    if (segments[i].p_type == PT_LOAD && !loaded) {
      bias = base + segments[i].p_offset - segments[i].p_vaddr;
      loaded = true;
    }
    if (segments[i].p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(base + segments[i].p_offset);
    }
  }
  if (!loaded || dynamic == nullptr) return nullptr;
  const ElfW(Sym)* symbols = nullptr;
  const char* names = nullptr;
  size_t names_size = 0;
  const uint32_t* hash = nullptr;
  for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_SYMTAB) symbols = reinterpret_cast<const ElfW(Sym)*>(bias + d->d_un.d_ptr);
    if (d->d_tag == DT_STRTAB) names = reinterpret_cast<const char*>(bias + d->d_un.d_ptr);
    if (d->d_tag == DT_STRSZ) names_size = d->d_un.d_val;
    if (d->d_tag == DT_HASH) hash = reinterpret_cast<const uint32_t*>(bias + d->d_un.d_ptr);
    if (d->d_tag == DT_SYMENT && d->d_un.d_val != sizeof(ElfW(Sym))) return nullptr;
  }
  if (symbols == nullptr || names == nullptr || hash == nullptr) return nullptr;
  // The hash table's second word: one chain entry a symbol.
  const uint32_t count = hash[1];
  for (uint32_t s = 0; s < count; ++s) {
    const ElfW(Sym)& symbol = symbols[s];
    if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(symbol.st_info) != STT_FUNC ||
        symbol.st_name + sizeof kName > names_size ||
        std::strcmp(names + symbol.st_name, kName) != 0) {
      continue;
    }
    return reinterpret_cast<ClockReader>(bias + symbol.st_value);
  }
#endif
  return nullptr;
}

}  // namespace

bool UseVdsoClock() {
  const ClockReader vdso = VdsoClock();
  if (vdso == nullptr) return false;
  timespec ts{};
  if (vdso(CLOCK_MONOTONIC, &ts) != 0) return false;
  g_read_clock.store(vdso, std::memory_order_relaxed);
  return true;
}

[[gnu::hot]] int64_t ClockNs(clockid_t id) {
  timespec ts{};
  g_read_clock.load(std::memory_order_relaxed)(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace platform::linux_os
