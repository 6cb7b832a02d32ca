// Placeholder speaker until the sound backends land: silent.
#include "platform/linux/linux_parts.h"

namespace platform::linux_os {
namespace {
class SilentSpeaker : public Speaker {
 public:
  void ToneOn(uint16_t) override {}
  void ToneOff() override {}
};
}  // namespace

std::unique_ptr<Speaker> MakeSpeaker(const Settings&, NoticeFn) {
  return std::make_unique<SilentSpeaker>();
}

}  // namespace platform::linux_os
