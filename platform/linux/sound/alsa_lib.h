// libasound, loaded when the audio speaker is first opened rather than when a
// program starts: a run that sounds through the console, evdev or not at all
// maps none of it, and a machine without it still runs every program.
#pragma once

#include <alsa/asoundlib.h>

#include <optional>
#include <string>

namespace platform::linux_os {

// The calls the audio speaker makes, each as ALSA declares it.
struct AlsaLib {
  decltype(&snd_lib_error_set_handler) lib_error_set_handler;
  decltype(&snd_strerror) strerror;
  decltype(&snd_config_update_free_global) config_update_free_global;
  decltype(&snd_pcm_open) pcm_open;
  decltype(&snd_pcm_close) pcm_close;
  decltype(&snd_pcm_nonblock) pcm_nonblock;
  decltype(&snd_pcm_set_params) pcm_set_params;
  decltype(&snd_pcm_get_params) pcm_get_params;
  decltype(&snd_pcm_sw_params_malloc) pcm_sw_params_malloc;
  decltype(&snd_pcm_sw_params_free) pcm_sw_params_free;
  decltype(&snd_pcm_sw_params_current) pcm_sw_params_current;
  decltype(&snd_pcm_sw_params_set_start_threshold) pcm_sw_params_set_start_threshold;
  decltype(&snd_pcm_sw_params) pcm_sw_params;
  decltype(&snd_pcm_prepare) pcm_prepare;
  decltype(&snd_pcm_drop) pcm_drop;
  decltype(&snd_pcm_drain) pcm_drain;
  decltype(&snd_pcm_writei) pcm_writei;
  decltype(&snd_pcm_recover) pcm_recover;
  decltype(&snd_pcm_delay) pcm_delay;
};

// The library `name` (libasound.so.2) loaded, for the rest of the run, and
// its calls found; nullopt and `why` ("libasound.so.2 cannot be loaded: ...")
// when it is missing or lacks one of them.
std::optional<AlsaLib> LoadAlsa(std::string* why, const char* name);

}  // namespace platform::linux_os
