#include "bench/renderer_adapter.h"

#include "platform/linux/terminal/renderer.h"

namespace bench {

struct RendererAdapter::State {
  platform::linux_os::Renderer renderer{/*utf8=*/true};
};

RendererAdapter::RendererAdapter() : state_(std::make_unique<State>()) {
  state_->renderer.Resize(platform::kColumns, platform::kRows);
}

RendererAdapter::~RendererAdapter() = default;

std::string RendererAdapter::Frame(const platform::Screen& screen) {
  return state_->renderer.Frame(screen);
}

}  // namespace bench
