// Forms, the application object and timers, in-process.
#include "fwtest.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class FormsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fw::Application->Initialize();
    // ApplicationWindowCarriesTheTitle looks up this exact string, including the trailing space.
    fw::Application->SetTitle(L"Framework Test ");
    // The main form lives as long as the process: closing it would end the application.
    fw::Application->CreateForm(mainForm);
  }
  // mainForm is created once for the suite and used as the application's main form, so tests that
  // bind its events must unbind them.
  static fw::TForm* mainForm;
};

// Overrides ClassName so the form's window class is registered under that name. Dispatch lets the
// base handle a message first and then reads its result.
class TTestMainForm : public fw::TForm {
 public:
  using TForm::TForm;
  const wchar_t* ClassName() const override { return L"TTestMainForm"; }
  void Dispatch(fw::TMessage& m) override {
    TForm::Dispatch(m);
    // The base leaves Result at 0 for WM_APP + 7, so after becomes 1.
    if (m.Msg == WM_APP + 7) after = m.Result + 1;  // sees the standard result first
  }
  LRESULT after = 0;
};

TEST_F(FormsTest, WindowClassIsTheFormClassAndTheHookRunsAfterDefaultHandling) {
  TTestMainForm form(fw::Application);
  form.SetBorderStyle(fw::bsNone);
  form.SetClientSize(200, 100);
  wchar_t name[64];
  GetClassNameW(form.Handle(), name, 64);
  EXPECT_STREQ(name, L"TTestMainForm");
  // bsNone gives the window the WS_POPUP style.
  EXPECT_EQ(GetWindowLongW(form.Handle(), GWL_STYLE) & WS_POPUP, WS_POPUP);
  RECT r;
  GetClientRect(form.Handle(), &r);
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(r.bottom, 100);
  SendMessageW(form.Handle(), WM_APP + 7, 0, 0);
  EXPECT_EQ(form.after, 1);
  fw::TForm dialog(fw::Application);
  GetClassNameW(dialog.Handle(), name, 64);
  EXPECT_STREQ(name, L"TForm");
}

TEST_F(FormsTest, ApplicationWindowCarriesTheTitle) {
  HWND found = FindWindowW(L"TApplication", L"Framework Test ");
  EXPECT_EQ(found, fw::Application->Handle());
  EXPECT_NE(found, nullptr);
}

fw::TForm* FormsTest::mainForm = nullptr;

// Counts each close query and answers it with allow.
struct CloseCounter {
  bool allow = false;
  int asked = 0;
  static void Query(void* self, fw::TObject*, bool& canClose) {
    auto* c = static_cast<CloseCounter*>(self);
    ++c->asked;
    canClose = c->allow;
  }
};

TEST_F(FormsTest, CloseQueryVetoesCloseAndEndSession) {
  fw::TForm form(fw::Application);
  CloseCounter counter;
  form.OnCloseQuery.Bind(CloseCounter::Query, &counter);
  form.Show();
  // The handler vetoes, so WM_CLOSE leaves the form shown. That is the first of the two queries
  // counted below.
  SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(form.Visible());
  EXPECT_TRUE(IsWindowVisible(form.Handle()));
  EXPECT_EQ(SendMessageW(form.Handle(), WM_QUERYENDSESSION, 0, 0), FALSE);
  EXPECT_EQ(counter.asked, 2);
  counter.allow = true;
  // This third query is not counted in the check above, which ran before it.
  EXPECT_EQ(SendMessageW(form.Handle(), WM_QUERYENDSESSION, 0, 0), TRUE);

  // The application window asks the main form.
  CloseCounter mainCounter;
  mainForm->OnCloseQuery.Bind(CloseCounter::Query, &mainCounter);
  // The application window answers WM_QUERYENDSESSION by asking the main form's OnCloseQuery.
  EXPECT_EQ(SendMessageW(fw::Application->Handle(), WM_QUERYENDSESSION, 0, 0), FALSE);
  mainCounter.allow = true;
  EXPECT_EQ(SendMessageW(fw::Application->Handle(), WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_EQ(mainCounter.asked, 2);
  // mainCounter lives on this test's stack, so the main form must not keep a handler pointing at
  // it.
  mainForm->OnCloseQuery.Unbind();
  // counter.allow is now true, so this close actually hides the form.
  SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(form.Visible());
  EXPECT_FALSE(IsWindowVisible(form.Handle()));
}

// Runs inside ShowModal's message loop. Step 0 records the modal depth of the outer loop, asks the
// box to close, and opens a nested modal loop on the same form. Step 1 sets mrYes, which ends that
// nested loop.
struct ModalScript {
  fw::TForm* form;
  int step = 0, inner = -1, outerDepthSeen = 0;
  fw::TTimer* timer;
  static void Tick(void* self, fw::TObject*) {
    auto* s = static_cast<ModalScript*>(self);
    // Tick unbinds first because the nested ShowModal pumps messages, and a further tick would
    // otherwise re-enter Tick before it returns.
    s->timer->OnTimer.Unbind();
    if (s->step == 0) {
      s->step = 1;
      s->outerDepthSeen = s->form->Modal();
      // A second box from inside the first box's loop: close the first, show again.
      s->form->Close();
      s->timer->OnTimer.Bind(Tick, s);
      s->inner = s->form->ShowModal();
    } else if (s->step == 1) {
      s->step = 2;
      s->form->SetModalResult(fw::mrYes);
    }
  }
};

TEST_F(FormsTest, ShowModalNestsOnTheSameForm) {
  fw::TForm owner(fw::Application);
  owner.Show();
  fw::TForm box(fw::Application);
  fw::TTimer timer(nullptr);
  timer.SetInterval(20);
  // The aggregate fills form, step, inner, outerDepthSeen and timer in declaration order.
  ModalScript script{&box, 0, -1, 0, &timer};
  timer.OnTimer.Bind(ModalScript::Tick, &script);
  int outer = box.ShowModal();
  EXPECT_EQ(script.step, 2);
  EXPECT_EQ(script.outerDepthSeen, 1);
  EXPECT_EQ(script.inner, fw::mrYes);
  // The outer loop ends because of the earlier Close, so the test only checks that some result
  // other than mrNone came back.
  EXPECT_NE(outer, fw::mrNone);
  EXPECT_FALSE(box.Visible());
  EXPECT_FALSE(box.Modal());
  EXPECT_TRUE(IsWindowEnabled(owner.Handle()));  // the other windows are enabled again
}

struct SelfUnbinding {
  fw::TTimer* timer;
  int ticks = 0;
  static void Tick(void* self, fw::TObject* sender) {
    auto* s = static_cast<SelfUnbinding*>(self);
    ++s->ticks;
    EXPECT_EQ(sender, s->timer);
    s->timer->OnTimer.Unbind();
    // Pumping here must not deliver another tick, because the handler was unbound just before.
    fw::Application->ProcessMessages();  // may pump further ticks: none may reach us
  }
};

// After the first tick, 60 ms of pumping leaves the count at 1. Rebinding resumes ticks, but
// binding a disabled timer does not restart it, so the count stays at 2.
TEST_F(FormsTest, TimerUnbindsItselfInsideItsHandlerAndCanBeBoundAgain) {
  fw::TTimer timer(nullptr);
  timer.SetInterval(10);
  SelfUnbinding s{&timer};
  timer.OnTimer.Bind(SelfUnbinding::Tick, &s);
  ASSERT_TRUE(PumpUntil([&] { return s.ticks > 0; }));
  Sleep(60);
  PumpAll();
  EXPECT_EQ(s.ticks, 1);
  timer.OnTimer.Bind(SelfUnbinding::Tick, &s);
  ASSERT_TRUE(PumpUntil([&] { return s.ticks > 1; }));
  timer.SetEnabled(false);
  timer.OnTimer.Bind(SelfUnbinding::Tick, &s);
  Sleep(60);
  PumpAll();
  EXPECT_EQ(s.ticks, 2);
}

TEST_F(FormsTest, ProcessMessagesOffTheGuiThreadDispatchesNothing) {
  fw::TForm form(fw::Application);
  struct Counter : fw::TForm {
    using TForm::TForm;
  };
  // The counter is static because the captureless lambda cannot capture it, and it is reset
  // because statics outlive each run.
  static int seen = 0;
  seen = 0;
  fw::TTimer timer(nullptr);
  timer.SetInterval(1);
  timer.OnTimer.Bind([](void*, fw::TObject*) { ++seen; }, nullptr);
  Sleep(30);
  // Pumping from a worker thread must dispatch none of the GUI thread's pending timer ticks. The
  // later PumpUntil on the GUI thread then delivers them.
  std::thread worker([] { fw::Application->ProcessMessages(); });
  worker.join();
  EXPECT_EQ(seen, 0);
  ASSERT_TRUE(PumpUntil([] { return seen > 0; }));
}

TEST_F(FormsTest, ConstraintsLimitTheTrackingSize) {
  fw::TForm form(fw::Application);
  form.Constraints.MinWidth = 600;
  form.Constraints.MinHeight = 480;
  MINMAXINFO mm = {};
  // The constraints are reported as the minimum tracking size.
  SendMessageW(form.Handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  EXPECT_EQ(mm.ptMinTrackSize.x, 600);
  EXPECT_EQ(mm.ptMinTrackSize.y, 480);
}

TEST_F(FormsTest, StayOnTopAndScreenCentre) {
  fw::TForm form(fw::Application);
  form.SetBorderStyle(fw::bsNone);
  form.SetFormStyle(fw::fsStayOnTop);
  form.SetClientSize(300, 200);
  form.Position = fw::poScreenCenter;
  form.Show();
  EXPECT_TRUE(GetWindowLongW(form.Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  RECT r;
  GetWindowRect(form.Handle(), &r);
  // With no border, the window rectangle equals the 300 x 200 client, so centring gives (screen
  // width - 300) / 2.
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - 300) / 2);
  EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - 200) / 2);
}

TEST_F(FormsTest, ExceptionsInHandlersReachTheExceptionEvent) {
  static std::wstring shown;
  fw::Application->OnException.Bind([](void*, fw::TObject*, const fw::Exception& e) { shown = e.Message(); }, nullptr);
  fw::TTimer timer(nullptr);
  timer.SetInterval(5);
  timer.OnTimer.Bind([](void*, fw::TObject* t) {
    // The timer disables itself before throwing, so only one exception reaches the event.
    static_cast<fw::TTimer*>(t)->SetEnabled(false);
    throw fw::Exception(L"boom");
  }, nullptr);
  EXPECT_TRUE(PumpUntil([] { return !shown.empty(); }));
  EXPECT_EQ(shown, L"boom");
  // OnException belongs to the shared application object, so it is unbound to keep this handler
  // out of later tests.
  fw::Application->OnException.Unbind();
}

}  // namespace
