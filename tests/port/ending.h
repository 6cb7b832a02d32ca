// What a call that may end the program did: its exit code and its stderr.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/runtime.h"

namespace port_test {

// The exit code and the stderr of a call that may end the program; -1 when it did not.
template <typename F>
std::pair<int, std::string> Ending(F call) {
  ::testing::internal::CaptureStderr();
  int code = -1;
  try {
    call();
  } catch (const platform::ProgramEnd& end) {
    code = end.code;
  }
  return {code, ::testing::internal::GetCapturedStderr()};
}

}  // namespace port_test
