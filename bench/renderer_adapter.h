// The kit's renderer as the terminal benchmark drives it: one screen in, the
// bytes it would send the terminal out.
#pragma once

#include <memory>
#include <string>

#include "platform/console.h"

namespace bench {

class RendererAdapter {
 public:
  RendererAdapter();
  ~RendererAdapter();
  std::string Frame(const platform::Screen& screen);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bench
