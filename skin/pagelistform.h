// The main form of a program built of pages: it makes the program's page list, lets the list answer
// window messages after the form has handled them, and deletes the list with itself.
#pragma once

#include "framework/forms.h"

// List: the program's page list, with Create() (false ends the program) and
// HandleWindowMessage(message, wParam, lParam, LRESULT& result) (true when it sets the result).
template <class List>
class TPageListForm : public fw::TForm {
public:
  // `pages` is the program's pointer to its list; it is null whenever no list exists.
  TPageListForm(fw::TComponent* owner, List*& pages) : fw::TForm(owner), pages_(pages) {}
  ~TPageListForm() override { DeletePages(); }

  void Dispatch(fw::TMessage& m) override {
    fw::TForm::Dispatch(m);
    LRESULT result = 0;
    if (pages_ && pages_->HandleWindowMessage(m.Msg, m.WParam, m.LParam, result)) m.Result = result;
  }

protected:
  // Takes the list (already pointed at this form) and creates it; a failure ends the program.
  void CreatePages(List* list) {
    pages_ = list;
    if (!list->Create()) fw::Application->Terminate();
  }
  void DeletePages() {
    delete pages_;
    pages_ = nullptr;
  }

private:
  List*& pages_;
};
