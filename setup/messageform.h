// A small borderless two-button message box. The installer creates it at start and never shows it.
#pragma once

#include <string>

#include "framework/forms.h"
#include "framework/stdctrls.h"

// A borderless two-button form built in code and draggable by its title strip. Button1Caption and
// Button2Caption are painted on the button faces, and Result gives 1 after the left button and 0
// otherwise.
class TForm_Message : public fw::TForm {
public:
  explicit TForm_Message(fw::TComponent* owner);
  const wchar_t* ClassName() const override { return L"TForm_Message"; }

  std::wstring MessageText, Button1Caption, Button2Caption;
  int Result() const { return result_; }

private:
  enum FaceState { kNormal, kHovered, kPressed };
  void FormCreate();
  void DrawFace(int face, FaceState state);

  fw::TImage* BackGroundImage = nullptr;
  fw::TImage* Image = nullptr;
  fw::TLabel* MessageLabel = nullptr;
  fw::TImage* Image_Button1 = nullptr;
  fw::TImage* Image_Button2 = nullptr;
  fw::TLabel* Label_Button1 = nullptr;
  fw::TLabel* Label_Button2 = nullptr;
  // A dragX_ of -1 means no drag is in progress.
  int dragX_ = -1, dragY_ = -1;
  int result_ = 0;
};
