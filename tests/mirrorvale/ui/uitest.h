// Helpers of the window tests that run in-process: a form to put controls on, mouse messages, and a
// script of steps run from a timer while a modal box is up.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "framework/forms.h"

#include "lib/os/langtable.h"
#include "mirrorvale/ui/winmsgdialogfun.h"

namespace uitest {

// The application, the English tables and the message form, once per process.
inline void EnsureUi() {
  static bool done = false;
  if (done) return;
  done = true;
  fw::Application->SetTitle(L"Mirrorvale2 ");
  fw::Application->Initialize();
  ASSERT_TRUE(CreateLangTables());
  SelectLangByCode("eng");
  ASSERT_TRUE(CreateMessageDialog());
}

inline void Mouse(fw::TForm* form, UINT msg, int x, int y, WPARAM keys = 0) {
  SendMessageW(form->Handle(), msg, keys, MAKELPARAM(x, y));
}

// Runs each step from a 30 ms timer, one per tick, while the caller sits in a modal loop.
class TimerScript {
public:
  explicit TimerScript(std::vector<std::function<void()>> steps) : steps_(std::move(steps)) {
    timer_.SetInterval(30);
    timer_.OnTimer.Bind(Tick, this);
  }
  size_t Done() const { return next_; }

private:
  static void Tick(void* self, fw::TObject*) {
    auto* s = static_cast<TimerScript*>(self);
    if (s->next_ >= s->steps_.size()) {
      s->timer_.SetEnabled(false);
      return;
    }
    s->timer_.OnTimer.Unbind();
    s->steps_[s->next_++]();
    s->timer_.OnTimer.Bind(Tick, s);
  }
  std::vector<std::function<void()>> steps_;
  size_t next_ = 0;
  fw::TTimer timer_{nullptr};
};

}  // namespace uitest
