// Base types of the window framework: exceptions, event closures, colours, components.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fw {

using TColor = COLORREF;  // 0xBBGGRR
constexpr TColor clBlack = 0x000000, clWhite = 0xFFFFFF, clGray = 0x808080, clNone = 0x1FFFFFFF;

// An error of the framework; shown by the application's exception display.
class Exception {
 public:
  explicit Exception(std::wstring message = {}) : message_(std::move(message)) {}
  virtual ~Exception() = default;
  const std::wstring& Message() const { return message_; }

 private:
  std::wstring message_;
};

class EResNotFound : public Exception {
  using Exception::Exception;
};
class EInvalidGraphic : public Exception {
  using Exception::Exception;
};
class EIniFileException : public Exception {
  using Exception::Exception;
};

class TObject {
 public:
  virtual ~TObject() = default;
};

// A bindable event: the code of a free function and the data it is bound with. Copy it before
// calling when the handler may rebind or unbind the event it runs from.
template <class... A>
struct TEvent {
  using Code = void (*)(void* data, A...);
  Code code = nullptr;
  void* data = nullptr;

  void Bind(Code c, void* d = nullptr) { code = c, data = d; }
  void Unbind() { code = nullptr, data = nullptr; }
  bool Bound() const { return code != nullptr; }
  explicit operator bool() const { return Bound(); }
  void operator()(A... args) const {
    TEvent copy = *this;
    if (copy.code) copy.code(copy.data, args...);
  }
};

using TNotifyEvent = TEvent<TObject*>;

enum TMouseButton { mbLeft, mbRight, mbMiddle };
using TShiftState = unsigned;  // MK_* bits of the mouse message
using TMouseEvent = TEvent<TObject*, TMouseButton, TShiftState, int, int>;
using TMouseMoveEvent = TEvent<TObject*, TShiftState, int, int>;
using TCloseQueryEvent = TEvent<TObject*, bool&>;

// Cursor values.
using TCursor = int16_t;
constexpr TCursor crDefault = 0, crArrow = -2, crCross = -3, crIBeam = -4, crSizeNESW = -6,
                  crSizeNS = -7, crSizeNWSE = -8, crSizeWE = -9, crDrag = -12, crNoDrop = -13,
                  crHourGlass = -11, crNo = -18, crHandPoint = -21, crSizeAll = -22;
HCURSOR CursorHandle(TCursor cursor);

// Owner of components: deletes what it owns, last created first.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  virtual const wchar_t* ClassName() const { return L"TComponent"; }
  std::wstring Name;
  intptr_t Tag = 0;
  const std::vector<TComponent*>& Components() const { return components_; }

 private:
  void Remove(TComponent* c);
  TComponent* owner_;
  std::vector<TComponent*> components_;
};

std::wstring Widen(const char* text);
std::string Narrow(const std::wstring& text);

}  // namespace fw
