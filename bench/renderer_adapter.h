// The kit's renderer as the terminal benchmark drives it: one screen in, the
// bytes it would send the terminal out.
#pragma once

#include <memory>
#include <string>

#include "platform/console.h"

namespace bench {

class RendererAdapter {
 public:
  // `bce`: as the terminal's terminfo entry says (TermBce).
  explicit RendererAdapter(bool bce);
  ~RendererAdapter();
  std::string Frame(const platform::Screen& screen);
  // Whether the terminfo entry of `term` has bce, as the kit decides it.
  static bool TermBce(const std::string& term);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bench
