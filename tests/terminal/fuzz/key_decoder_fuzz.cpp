// Arbitrary bytes into the key decoder. The first byte chooses the terminal
// and the encoding; a pair of 0xFF bytes stands for a pause long enough for a
// timeout. Whatever comes in, the decoder must not crash, must hold nothing
// after a timeout, must give extended keys as whole pairs, and must name the
// bytes of every key.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/keyboard/key_decoder.h"

using platform::linux_os::KeyDecoder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kTerms[] = {"xterm-256color", "rxvt-unicode", "screen", "linux"};
  KeyDecoder decoder(kTerms[data[0] & 3], (data[0] & 4) == 0);
  KeyDecoder::Output out;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFF && i + 1 < size && data[i + 1] == 0xFF) {
      decoder.Timeout(out);
      ++i;
      continue;
    }
    decoder.Feed(data[i], out);
  }
  decoder.Timeout(out);
  if (decoder.Pending()) abort();
  size_t keys = 0;
  for (size_t i = 0; i < out.keys.size(); ++i, ++keys) {
    if (out.keys[i] != 0) continue;
    if (i + 1 >= out.keys.size() || out.keys[i + 1] == 0) abort();  // a 0 without its scan code
    ++i;
  }
  // Every key knows the bytes it came from, and none came from nothing.
  if (out.sources.size() != keys) abort();
  for (const std::string& source : out.sources) {
    if (source.empty()) abort();
  }
  for (const KeyDecoder::Click& c : out.clicks) {
    if (c.column < 1 || c.row < 1) abort();
  }
  return 0;
}
