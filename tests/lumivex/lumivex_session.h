// A run of Lumivex on the fake platform, with the screen looked at while the
// program runs (the end restores the text mode, which clears it), and helpers
// that read the monitor screen by meaning.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/fake/fake_platform.h"
#include "programs/Lumivex/lumivex.h"

namespace lumivex_test {

using platform::Screen;
using platform::fake::FakePlatform;
using platform::fake::FakeTimeout;
using platform::fake::kMs;
using platform::fake::RowText;

// The announcement pauses two seconds; the loop's first pass starts then.
inline constexpr uint64_t kLoopStartMs = 2000;

inline constexpr int kOutputPanelRow = 9;
inline constexpr int kInputPanelRow = 16;
inline constexpr int kMessageRow = 22;

inline constexpr uint8_t kYellow = 14, kBlue = 1, kRed = 4, kBlack = 0, kLightRed = 12,
                         kDarkGrey = 8;
inline constexpr uint8_t kBlock = 219;

// An extended key as the PC gives it: 0, then the scan code.
inline std::string Ext(int code) {
  return std::string{'\0', static_cast<char>(code)};
}
inline std::string F(int n) {
  return Ext(58 + n);
}
inline std::string ShiftF(int n) {
  return Ext(83 + n);
}
inline std::string CtrlF(int n) {
  return Ext(93 + n);
}
inline std::string AltF(int n) {
  return Ext(103 + n);
}

// The panel of bit `bit` starts at this column: bit 7 at 1, bit 0 at 71.
inline int PanelColumn(int bit) {
  return 10 * (8 - bit) - 9;
}

// The pin label under a panel: the cells from its bottom-left that are no block.
inline std::string PinLabel(const Screen& s, int panel_row, int bit) {
  std::string label;
  const int column = PanelColumn(bit);
  for (int c = column; c < column + 8 && s.At(c, panel_row + 4).ch != kBlock; ++c) {
    label += static_cast<char>(s.At(c, panel_row + 4).ch);
  }
  return label;
}

// "lit" or "dark" when every cell of the panel is as it must be (blocks, bit
// number, pin label in the label colours), else what is wrong.
inline std::string PanelLook(const Screen& s, int panel_row, int bit) {
  const int column = PanelColumn(bit);
  const platform::Cell top = s.At(column, panel_row);
  if (top.ch != '0' + bit) return "top label is not the bit number";
  if (top.fg != kYellow) return "top label is not yellow";
  const bool lit = top.bg == kRed;
  if (!lit && top.bg != kBlack) return "top label background is neither red nor black";
  const size_t pin_label = PinLabel(s, panel_row, bit).size();
  for (int r = panel_row; r < panel_row + 5; ++r) {
    for (int c = column; c < column + 8; ++c) {
      const platform::Cell cell = s.At(c, r);
      const bool label = (r == panel_row && c == column) ||
                         (r == panel_row + 4 && c < column + static_cast<int>(pin_label));
      if (label) {
        if (cell.fg != kYellow || cell.bg != top.bg) return "a label cell has other colours";
      } else if (cell.ch != kBlock || cell.fg != (lit ? kLightRed : kDarkGrey) ||
                 cell.bg != kBlue) {
        return "block at column " + std::to_string(c) + ", row " + std::to_string(r) +
               " does not match the label";
      }
    }
  }
  return lit ? "lit" : "dark";
}

// The eight panels of a section, bit 7 first: '1' lit, '0' dark, '?' broken.
inline std::string Panels(const Screen& s, int panel_row) {
  std::string bits;
  for (int bit = 7; bit >= 0; --bit) {
    const std::string look = PanelLook(s, panel_row, bit);
    bits += look == "lit" ? '1' : look == "dark" ? '0' : '?';
  }
  return bits;
}

inline std::string Bits(uint8_t value) {
  std::string bits;
  for (int bit = 7; bit >= 0; --bit) bits += (value >> bit) & 1 ? '1' : '0';
  return bits;
}

// Whether `length` cells of a row from `column` are yellow on blue.
inline bool YellowOnBlue(const Screen& s, int row, int column, int length) {
  for (int c = column; c < column + length; ++c) {
    if (s.At(c, row).fg != kYellow || s.At(c, row).bg != kBlue) return false;
  }
  return true;
}

class Session {
 public:
  Session() {
    std::function<void()> present = f.clock.before_wait;
    f.clock.before_wait = [this, present] {
      present();
      RunHooks();
    };
  }

  Session& Key(uint64_t at_ms, std::string_view chars) {
    f.Key(at_ms, chars);
    return *this;
  }
  Session& Ground(uint64_t at_ms, uint8_t grounded) {
    f.Ground(at_ms, grounded);
    return *this;
  }
  // Runs `fn` at the program's first wait (a pause or a key test) at or after `at_ms`.
  Session& At(uint64_t at_ms, std::function<void()> fn) {
    hooks_.emplace(at_ms * kMs, std::move(fn));
    return *this;
  }
  // Keeps the screen as it stands at the first wait at or after `at_ms`.
  Session& SnapAt(uint64_t at_ms) {
    return At(at_ms, [this, at_ms] { snaps_[at_ms] = f.screen(); });
  }
  const Screen& Snap(uint64_t at_ms) const { return snaps_.at(at_ms); }

  // Marks the header's first cell, which only a redraw writes back; call
  // Redrawn() afterwards to see whether one came.
  Session& MarkAt(uint64_t at_ms) {
    return At(at_ms, [this] {
      platform::Console& c = f.console;
      const int column = c.CursorColumn(), row = c.CursorRow();
      c.MoveCursor(1, 1);
      c.Write("#");
      c.MoveCursor(column, row);
    });
  }
  bool Redrawn() const { return f.screen().At(1, 1).ch == 'B'; }

  // Runs the program up to virtual millisecond `until_ms` (or its end) and
  // leaves the screen as it then stands. Gives how the run stopped: "ended",
  // or the fake's reason ("virtual time limit passed", "waiting for a key ...").
  std::string RunUntil(uint64_t until_ms) {
    f.clock.limit_us = until_ms * kMs;
    try {
      exit_code = f.Run(LumivexMain);
      return "ended";
    } catch (const FakeTimeout& timeout) {
      return timeout.what();
    }
  }

  const Screen& screen() const { return f.screen(); }
  std::string Row(int row, int column = 1, int length = platform::kColumns) const {
    return platform::fake::RowText(f.screen(), row, column, length);
  }
  // The data register's writes after the start-up's ClearOutputs.
  std::vector<uint8_t> OutputWrites() const {
    std::vector<uint8_t> writes = f.port.DataWrites();
    if (!writes.empty()) writes.erase(writes.begin());
    return writes;
  }

  FakePlatform f;
  int exit_code = -1;

 private:
  void RunHooks() {
    while (!hooks_.empty() && hooks_.begin()->first <= f.clock.NowUs()) {
      auto fn = std::move(hooks_.begin()->second);
      hooks_.erase(hooks_.begin());
      fn();
    }
  }

  std::multimap<uint64_t, std::function<void()>> hooks_;
  std::map<uint64_t, Screen> snaps_;
};

}  // namespace lumivex_test
