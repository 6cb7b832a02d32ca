// Placeholder port until the backends land: writes are dropped, reads give 0xFF.
#include "platform/linux/linux_parts.h"

namespace platform::linux_os {
namespace {
class NullPort : public Port {
 public:
  void Attach(uint16_t) override {}
  void PortOut(uint16_t, uint8_t) override {}
  uint8_t PortIn(uint16_t) override { return 0xFF; }
};
}  // namespace

std::unique_ptr<Port> MakePort(const Settings&, NoticeFn) {
  return std::make_unique<NullPort>();
}
std::unique_ptr<Trace> MakeTrace(const Settings&, const Clock&, NoticeFn) {
  return nullptr;
}

}  // namespace platform::linux_os
