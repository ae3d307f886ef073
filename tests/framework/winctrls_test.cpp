// Windowed controls in-process: list and combo boxes, tree view check cycling, lazy children,
// sorting, custom state lists, the drag manager and the popup menu's items.
#include "fwtest.h"

#include "framework/dragdrop.h"
#include "framework/imagelist.h"
#include "framework/menus.h"
#include "framework/stdctrls.h"
#include "framework/treeview.h"
#include "framework/winctrls.h"

#include <gtest/gtest.h>

namespace {

// Application is initialized once for the whole suite. Each test gets a new 400x300 form that is
// shown before the test body runs and deleted after it.
class WinCtrlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fw::Application->Initialize(); }
  void SetUp() override {
    form = new fw::TForm(fw::Application);
    form->SetClientSize(400, 300);
    form->Show();
  }
  void TearDown() override { delete form; }
  fw::TForm* form = nullptr;
};

TEST_F(WinCtrlsTest, ListAndComboBoxesKeepObjectsAndSelection) {
  int a = 1, b = 2;
  fw::TListBox list(form);
  list.AddItem(L"first", &a);  // before the window exists
  list.SetParent(form);
  list.AddItem(L"正體", &b);
  // LB_GETCOUNT reads the native list box, so a count of 2 shows that the item added before
  // SetParent reached the window along with the one added after.
  EXPECT_EQ(SendMessageW(list.Handle(), LB_GETCOUNT, 0, 0), 2);
  // -1 is the list box's value for no selection, and nothing is selected until SetItemIndex.
  EXPECT_EQ(list.ItemIndex(), -1);
  list.SetItemIndex(1);
  EXPECT_TRUE(list.Selected(1));
  EXPECT_EQ(list.Item(list.ItemIndex()).object, &b);
  EXPECT_EQ(list.ProbeText(), L"正體");
  // The bound lambdas capture nothing and receive only the void* context, passed as nullptr, so
  // the counters they raise have to be static.
  static int doubleClicks = 0;
  list.OnDblClick.Bind([](void*, fw::TObject*) { ++doubleClicks; }, nullptr);
  // The double-click notice is sent to the form, with the list's handle in lParam. OnDblClick
  // firing shows that the form routes WM_COMMAND to the child control.
  SendMessageW(form->Handle(), WM_COMMAND, MAKEWPARAM(0, LBN_DBLCLK), reinterpret_cast<LPARAM>(list.Handle()));
  EXPECT_EQ(doubleClicks, 1);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  // Clear empties both the wrapper's own count and the native list.
  EXPECT_EQ(SendMessageW(list.Handle(), LB_GETCOUNT, 0, 0), 0);

  fw::TComboBox combo(form);
  combo.SetParent(form);
  combo.AddItem(L"English", &a);
  combo.AddItem(L"Deutsch", &b);
  static int changes = 0;
  combo.OnChange.Bind([](void*, fw::TObject*) { ++changes; }, nullptr);
  // CB_SETCURSEL does not send CBN_SELCHANGE itself, so the notice is sent by hand and must raise
  // OnChange exactly once.
  SendMessageW(combo.Handle(), CB_SETCURSEL, 1, 0);
  SendMessageW(form->Handle(), WM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo.Handle()));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(combo.Item(combo.ItemIndex()).object, &b);
}

TEST_F(WinCtrlsTest, CheckBoxReportsItsState) {
  fw::TCheckBox check(form);
  // The state is set before the window exists and must be carried into it, which ProbeCheck
  // confirms.
  check.SetChecked(true);
  check.SetParent(form);
  EXPECT_TRUE(check.Checked());
  EXPECT_EQ(check.ProbeCheck(), 1);
  check.SetChecked(false);
  // Once the window exists, SetChecked reaches the native button, as BM_GETCHECK shows.
  EXPECT_EQ(SendMessageW(check.Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

TEST_F(WinCtrlsTest, TreeCyclesCheckStatesOnTheStateIconAndTheSpaceKey) {
  fw::TTreeView tree(form);
  tree.CheckBoxes = true;
  tree.SetBounds(0, 0, 200, 200);
  tree.SetParent(form);
  // Four blank 16x16 images serve as the state list. The expected values below show the state
  // cycling 1, 2, 3 and back to 1.
  HIMAGELIST states = ImageList_Create(16, 16, ILC_COLOR24, 4, 0);
  for (int i = 0; i < 4; ++i) ImageList_Add(states, CreateBitmap(16, 16, 1, 24, nullptr), nullptr);
  tree.SetStateImages(states);
  fw::TTreeNode* node = tree.AddChild(nullptr, L"node");
  node->SetStateIndex(1);
  static int clicks = 0;
  tree.OnClick.Bind([](void*, fw::TObject*) { ++clicks; }, nullptr);
  RECT r;
  *reinterpret_cast<HTREEITEM*>(&r) = node->ItemId();
  SendMessageW(tree.Handle(), TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r));
  // The scan starts just left of the item's text and walks left until OnStateIcon reports a hit.
  // The assert stops the test if no such x exists.
  int y = (r.top + r.bottom) / 2, x = r.left - 1;
  while (x > 0 && !tree.OnStateIcon(x, y)) --x;
  ASSERT_TRUE(tree.OnStateIcon(x, y));
  // Starting from state 1, the four clicks give 2, 3, then wrap to 1, then 2. Each click also
  // raises OnClick once, hence 4.
  for (int expected : {2, 3, 1, 2}) {
    SendMessageW(tree.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageW(tree.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    EXPECT_EQ(node->StateIndex(), expected);
  }
  EXPECT_EQ(clicks, 4);
  tree.SetSelected(node);
  // Space on the selected node advances the same cycle, 2 to 3, and counts as a fifth click.
  SendMessageW(tree.Handle(), WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_EQ(node->StateIndex(), 3);
  EXPECT_EQ(clicks, 5);
  tree.Clear();
  ImageList_Destroy(states);
}

TEST_F(WinCtrlsTest, TreeListsChildrenLazilyAndSortsByCallback) {
  fw::TTreeView tree(form);
  tree.SetBounds(0, 0, 200, 200);
  tree.SetParent(form);
  fw::TTreeNode* root = tree.AddChild(nullptr, L"root");
  // The node is marked expandable while it has no real children yet: HasChildren is true and Count
  // is 0.
  root->SetHasChildren(true);
  EXPECT_TRUE(root->HasChildren());
  EXPECT_EQ(root->Count(), 0);
  static int expansions = 0, deletions = 0;
  // The children are created only on the first expansion, then sorted with the compare callback,
  // and allow lets the expansion proceed.
  tree.OnExpanding.Bind([](void*, fw::TObject* sender, fw::TTreeNode* node, bool& allow) {
    ++expansions;
    auto* t = static_cast<fw::TTreeView*>(sender);
    for (const wchar_t* name : {L"b.txt", L"zeta", L"a.txt", L"alpha"}) t->AddChild(node, name);
    // Folders (no dot) before files, then by name.
    t->OnCompare.Bind([](void*, fw::TObject*, fw::TTreeNode* x, fw::TTreeNode* y, int& r) {
      bool fx = x->Text().find(L'.') == std::wstring::npos, fy = y->Text().find(L'.') == std::wstring::npos;
      // Trace: zeta against a.txt is folder against file, giving -1. alpha against zeta, both
      // folders, compares by name. The order comes out alpha, zeta, a.txt, b.txt.
      r = fx != fy ? (fx ? -1 : 1) : x->Text().compare(y->Text());
    }, nullptr);
    t->CustomSort(node);
    allow = true;
  }, nullptr);
  tree.OnDeletion.Bind([](void*, fw::TObject*, fw::TTreeNode*) { ++deletions; }, nullptr);
  root->Expand();
  EXPECT_EQ(expansions, 1);
  EXPECT_TRUE(root->Expanded());
  std::vector<std::wstring> names;
  for (fw::TTreeNode* c = root->FirstChild(); c; c = c->NextSibling()) names.push_back(c->Text());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"alpha", L"zeta", L"a.txt", L"b.txt"}));
  root->DeleteChildren();
  // DeleteChildren raises OnDeletion once per child, 4 in all. The root is still there, so Clear
  // adds exactly one more, giving 5.
  EXPECT_EQ(deletions, 4);
  tree.Clear();
  EXPECT_EQ(deletions, 5);
  EXPECT_EQ(tree.TopItem(), nullptr);
}

TEST_F(WinCtrlsTest, ALargeStateListIsShownThroughTheNormalList) {
  fw::TTreeView tree(form);
  tree.SetParent(form);
  // With twenty images, the tree shows its state list through the normal image slot, as
  // StateImagesAsIcons and TVM_GETIMAGELIST with TVSIL_NORMAL both confirm.
  HIMAGELIST icons = ImageList_Create(16, 16, ILC_COLOR24, 20, 0);
  for (int i = 0; i < 20; ++i) ImageList_Add(icons, CreateBitmap(16, 16, 1, 24, nullptr), nullptr);
  tree.SetStateImages(icons);
  EXPECT_TRUE(tree.StateImagesAsIcons());
  EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessageW(tree.Handle(), TVM_GETIMAGELIST, TVSIL_NORMAL, 0)), icons);
  fw::TTreeNode* node = tree.AddChild(nullptr, L"file");
  node->SetStateIndex(17);
  EXPECT_EQ(node->StateIndex(), 17);
  // A hand-made TVN_GETDISPINFOW sent to the parent form, with the node in lParam, must be
  // answered with the node's state index, 17, as its image.
  NMTVDISPINFOW di = {};
  di.hdr.hwndFrom = tree.Handle();
  di.hdr.code = TVN_GETDISPINFOW;
  di.item.mask = TVIF_IMAGE;
  di.item.lParam = reinterpret_cast<LPARAM>(node);
  SendMessageW(form->Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&di));
  EXPECT_EQ(di.item.iImage, 17);
  tree.Clear();
  // The state list is detached from the tree before this test destroys it.
  tree.SetStateImages(nullptr);
  ImageList_Destroy(icons);  // the caller's list: the tree never destroys it
}

TEST_F(WinCtrlsTest, DragManagerAsksTheTargetAndReportsTheEnd) {
  fw::TImage bin(form);
  bin.SetParent(form);
  bin.SetBounds(100, 100, 50, 50);
  fw::TLabel source(form);
  source.SetParent(form);
  source.SetBounds(0, 0, 50, 20);
  // endedOn starts at a value that no target has, so finding nullptr after Esc proves that
  // OnEndDrag ran with no target.
  static fw::TObject* endedOn = reinterpret_cast<fw::TObject*>(1);
  static int dropped = 0;
  // Accepting in OnDragOver is what lets the later drop reach OnDragDrop.
  bin.OnDragOver.Bind([](void*, fw::TObject*, fw::TObject*, int, int, bool& accept) { accept = true; }, nullptr);
  bin.OnDragDrop.Bind([](void*, fw::TObject*, fw::TObject*, int, int) { ++dropped; }, nullptr);
  source.OnEndDrag.Bind([](void*, fw::TObject*, fw::TObject* target, int, int) { endedOn = target; }, nullptr);

  fw::TDragManager::Instance().Begin(&source);
  EXPECT_TRUE(fw::TDragManager::Instance().Dragging());
  SendMessageW(form->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);  // Esc cancels
  EXPECT_FALSE(fw::TDragManager::Instance().Dragging());
  EXPECT_EQ(endedOn, nullptr);
  EXPECT_EQ(dropped, 0);

  // The drop goes to the window under the cursor: other test programs share the screen, so this
  // form stays above theirs.
  SetWindowPos(form->Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  fw::TDragManager::Instance().Begin(&source);
  // The drop target is found from the cursor's screen position, so the cursor is moved to 10,10
  // inside bin. That matches the client point 110,110 sent to the form, since bin sits at 100,100.
  POINT p = bin.ClientToScreen(POINT{10, 10});
  SetCursorPos(p.x, p.y);
  SendMessageW(form->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(110, 110));
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(endedOn, &bin);
}

// A drag looks up the window under the cursor, which may be another program's: another of our programs
// puts the same property on its windows, holding a pointer of its own.
TEST_F(WinCtrlsTest, WindowsOfAnotherProgramAreNoControls) {
  // The desktop belongs to another process. Even when it carries the property with a non-null
  // value, FromOwnHandle must return null, while the test's own form still resolves to itself.
  HWND desktop = GetDesktopWindow();
  DWORD process = 0;
  GetWindowThreadProcessId(desktop, &process);
  ASSERT_NE(process, GetCurrentProcessId());  // the desktop is the shell's
  ASSERT_TRUE(SetPropW(desktop, L"fw.object", reinterpret_cast<HANDLE>(0x10)));
  EXPECT_EQ(fw::TWinControl::FromOwnHandle(desktop), nullptr);
  RemovePropW(desktop, L"fw.object");
  EXPECT_EQ(fw::TWinControl::FromOwnHandle(form->Handle()), form);
  EXPECT_EQ(fw::TWinControl::FromOwnHandle(nullptr), nullptr);
}

TEST(PopupMenu, ItemsKeepTheirCaptionsAndVisibility) {
  fw::TPopupMenu menu(nullptr);
  fw::TMenuItem* remove = menu.Add(L"Remove Copy");
  // A hidden item still counts toward Count.
  remove->Visible = false;
  EXPECT_EQ(menu.Count(), 1u);
  EXPECT_EQ(menu.Item(0)->Caption, L"Remove Copy");
  // An index past the last item returns null.
  EXPECT_EQ(menu.Item(1), nullptr);
}

}  // namespace

namespace {

TEST(ImageList, BitmapResourcesAndTheSharedSystemList) {
  fw::TImageList states(16, 16);
  // Resource 21203 is added twice, and each add appends a new image, so four calls give a count of
  // 4. A resource that is not found returns -1.
  for (int id : {21203, 21203, 21201, 21205}) EXPECT_GE(states.AddBitmapResource(GetModuleHandleW(nullptr), id), 0);
  EXPECT_EQ(states.Count(), 4);
  EXPECT_EQ(states.AddBitmapResource(GetModuleHandleW(nullptr), 9999), -1);
  HIMAGELIST system = fw::SystemSmallIcons();
  ASSERT_NE(system, nullptr);
  // SystemSmallIcons returns the same shared handle on every call.
  EXPECT_EQ(fw::SystemSmallIcons(), system);
  EXPECT_GT(ImageList_GetImageCount(system), 0);
}

}  // namespace
