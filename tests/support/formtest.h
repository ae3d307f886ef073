// A fixture for in-process window tests: a shown borderless form of 400 x 300 client pixels at
// (100, 100), made for each test and deleted after it.
#pragma once

#include <gtest/gtest.h>

#include "framework/forms.h"

class FormTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { fw::Application->Initialize(); }
  void SetUp() override {
    form = new fw::TForm(fw::Application);
    form->SetBorderStyle(fw::bsNone);
    form->SetBounds(100, 100, 0, 0);
    form->SetClientSize(400, 300);
    form->Show();
  }
  void TearDown() override { delete form; }
  fw::TForm* form = nullptr;
};
