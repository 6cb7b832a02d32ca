#include "platform/runtime.h"

#include "platform/console.h"

namespace platform {

void EndProgram(int code) {
  throw ProgramEnd{code};
}

void RunTimeError(int number) {
  throw RunTimeFailure{number};
}

std::string RunTimeErrorText(int number) {
  const char* what = "I/O error";
  switch (number) {
    case 2:
      what = "file not found";
      break;
    case 3:
      what = "path not found";
      break;
    case 5:
      what = "file access denied";
      break;
    case 101:
      what = "disk write error";
      break;
    case 102:
      what = "file not assigned";
      break;
    case 103:
      what = "file not open";
      break;
    case 104:
      what = "file not open for input";
      break;
    case 105:
      what = "file not open for output";
      break;
    default:
      break;
  }
  return "Runtime error " + std::to_string(number) + ": " + what;
}

namespace {

// The speaker falls silent and the screen is shown as it stands at every end.
int Finish(Platform& p, int code) {
  p.speaker.ToneOff();
  try {
    p.console.Present();
  } catch (const RunTimeFailure& failure) {
    p.system.ErrorLine(RunTimeErrorText(failure.number));
    return failure.number;
  }
  return code;
}

}  // namespace

int RunMain(Platform& p, const MainBlock& main_block) {
  int code = 0;
  try {
    code = main_block(p);
  } catch (const ProgramEnd& end) {
    code = end.code;
  } catch (const RunTimeFailure& failure) {
    p.speaker.ToneOff();
    // The program's own lines show above the error line, in the order written.
    try {
      p.console.Close();
    } catch (const RunTimeFailure&) {
      // The console itself failed: the first error is the one to report.
    }
    p.system.ErrorLine(RunTimeErrorText(failure.number));
    return failure.number;
  }
  return Finish(p, code);
}

}  // namespace platform
