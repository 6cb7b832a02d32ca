/*
 * Keeps one renderer, sized once to the platform's columns and rows, and passes each Frame call to
 * it. State hides the renderer's type from users of the header.
 */
#include "bench/renderer_adapter.h"

#include "platform/linux/screen/renderer.h"
#include "platform/linux/terminal/terminfo.h"

namespace bench {

struct RendererAdapter::State {
  explicit State(bool bce) : renderer(/*utf8=*/true, bce) {}
  platform::linux_os::Renderer renderer;
};

RendererAdapter::RendererAdapter(bool bce) : state_(std::make_unique<State>(bce)) {
  state_->renderer.Resize(platform::kColumns, platform::kRows);
}

// Defined here, where State is complete, as unique_ptr needs to delete it.
RendererAdapter::~RendererAdapter() = default;

std::string RendererAdapter::Frame(const platform::Screen& screen) {
  return state_->renderer.Frame(screen);
}

}  // namespace bench

namespace bench {

bool RendererAdapter::TermBce(const std::string& term) {
  return platform::linux_os::TermHasBce(term);
}

}  // namespace bench
