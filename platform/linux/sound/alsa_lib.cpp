/*
 * Opens the ALSA library at run time and collects the addresses of its functions in one AlsaLib
 * table. The result is all or nothing: a library that does not load, or lacks even one of the
 * symbols, gives nullopt and a reason in `why`, which must not be null.
 */
#include "platform/linux/sound/alsa_lib.h"

#include <dlfcn.h>

namespace platform::linux_os {
namespace {

// `fn` from the library; the first symbol missing is kept in `missing`.
template <typename Fn>
void Find(void* library, const char* symbol, Fn& fn, std::string* missing) {
  // The field passed in sets the pointer type; dlsym cannot check it against the library's real
  // signature.
  fn = reinterpret_cast<Fn>(::dlsym(library, symbol));
  if (fn == nullptr && missing->empty()) *missing = symbol;
}

}  // namespace

std::optional<AlsaLib> LoadAlsa(std::string* why, const char* name) {
  // RTLD_NOW makes unresolved functions fail here rather than at a first call; RTLD_LOCAL keeps
  // the library's names from resolving symbols in libraries loaded later.
  void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // Reading dlerror also clears it, so the one result is kept for both the test and the text.
    const char* error = ::dlerror();
    *why = std::string(name) + " cannot be loaded: " + (error ? error : "not found");
    return std::nullopt;
  }
  AlsaLib lib{};
  std::string missing;
  Find(library, "snd_lib_error_set_handler", lib.lib_error_set_handler, &missing);
  Find(library, "snd_strerror", lib.strerror, &missing);
  Find(library, "snd_config_update_free_global", lib.config_update_free_global, &missing);
  Find(library, "snd_pcm_open", lib.pcm_open, &missing);
  Find(library, "snd_pcm_close", lib.pcm_close, &missing);
  Find(library, "snd_pcm_nonblock", lib.pcm_nonblock, &missing);
  Find(library, "snd_pcm_set_params", lib.pcm_set_params, &missing);
  Find(library, "snd_pcm_get_params", lib.pcm_get_params, &missing);
  Find(library, "snd_pcm_sw_params_malloc", lib.pcm_sw_params_malloc, &missing);
  Find(library, "snd_pcm_sw_params_free", lib.pcm_sw_params_free, &missing);
  Find(library, "snd_pcm_sw_params_current", lib.pcm_sw_params_current, &missing);
  Find(library, "snd_pcm_sw_params_set_start_threshold", lib.pcm_sw_params_set_start_threshold,
       &missing);
  Find(library, "snd_pcm_sw_params", lib.pcm_sw_params, &missing);
  Find(library, "snd_pcm_prepare", lib.pcm_prepare, &missing);
  Find(library, "snd_pcm_drop", lib.pcm_drop, &missing);
  Find(library, "snd_pcm_drain", lib.pcm_drain, &missing);
  Find(library, "snd_pcm_writei", lib.pcm_writei, &missing);
  Find(library, "snd_pcm_recover", lib.pcm_recover, &missing);
  Find(library, "snd_pcm_delay", lib.pcm_delay, &missing);
  // Checked once after all lookups: without snd_pcm_drop and snd_pcm_delay, the message names
  // snd_pcm_drop.
  if (!missing.empty()) {
    *why = std::string(name) + " cannot be used: it has no " + missing;
    return std::nullopt;
  }
  return lib;
}

}  // namespace platform::linux_os
