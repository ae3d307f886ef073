// In-process drag and drop between controls: the source's window holds the mouse while the
// drag lasts; the control under the mouse is asked whether it accepts (OnDragOver), gets the
// drop (OnDragDrop), and the source learns the end (OnEndDrag, target null when cancelled or
// refused). Esc cancels.
#pragma once

#include "framework/controls.h"

namespace fw {

class TDragManager {
 public:
  static TDragManager& Instance();
  void Begin(TControl* source);
  void Cancel();
  bool Dragging() const { return source_ != nullptr; }
  TControl* Source() const { return source_; }
  // Called first by the window procedures of windows that can hold the drag; true when the
  // message was the drag's.
  bool Dispatch(TWinControl& window, TMessage& m);
  void Forget(TControl* c);  // a control that goes away

 private:
  TControl* TargetAt(POINT screen, POINT& local) const;
  void End(TControl* target, POINT local);
  TControl* source_ = nullptr;
  HWND window_ = nullptr;
  bool accepted_ = false;
};

}  // namespace fw
