// Tree view over comctl32, with check-box state cycling done by the framework and lazy children.
#pragma once

#include "framework/controls.h"

#include <commctrl.h>

namespace fw {

class TTreeView;

class TTreeNode {
 public:
  TTreeView* Owner() const { return tree_; }
  HTREEITEM ItemId() const { return item_; }
  TTreeNode* Parent() const { return parent_; }
  const std::wstring& Text() const { return text_; }
  void SetText(const std::wstring& text);
  void* Data = nullptr;
  int ImageIndex() const { return image_; }
  void SetImageIndex(int i);
  int SelectedIndex() const { return selected_; }
  void SetSelectedIndex(int i);
  int StateIndex() const;  // the state image shown, read from the control
  void SetStateIndex(int i);
  bool HasChildren() const;
  void SetHasChildren(bool v);
  bool Expanded() const;
  void Expand(bool recurse = false);
  void Collapse(bool recurse = false);
  int Count() const;
  TTreeNode* FirstChild() const;
  TTreeNode* NextSibling() const;
  void Delete();
  void DeleteChildren();

 private:
  friend class TTreeView;
  TTreeNode(TTreeView* tree, TTreeNode* parent) : tree_(tree), parent_(parent) {}
  TTreeView* tree_;
  TTreeNode* parent_;
  HTREEITEM item_ = nullptr;
  std::wstring text_;
  int image_ = -1, selected_ = -1, state_ = 0;
  bool hasChildren_ = false;
};

enum TDragMode { dmManual, dmAutomatic };

class TTreeView : public TSystemControl {
 public:
  explicit TTreeView(TComponent* owner);
  ~TTreeView() override;
  const wchar_t* ClassName() const override { return L"TTreeView"; }

  TTreeNode* AddChild(TTreeNode* parent, const std::wstring& text, void* data = nullptr);
  void Clear();
  TTreeNode* TopItem() const;
  TTreeNode* Selected() const;
  void SetSelected(TTreeNode* node);
  TTreeNode* GetNodeAt(int x, int y) const;       // client coordinates
  bool OnStateIcon(int x, int y) const;           // the point is on a node's state icon
  TTreeNode* NodeOf(HTREEITEM item) const;
  void CustomSort(TTreeNode* parent);             // by OnCompare
  void AlphaSort(TTreeNode* parent);
  void BeginUpdate();
  void EndUpdate();

  // Options, applied when the window is made.
  bool ReadOnly = true, ShowRoot = true, ShowButtons = true, ShowLines = true, HideSelection = false,
       CheckBoxes = false, RowSelect = false;
  TDragMode DragMode = dmManual;
  // Image lists are the caller's: the tree never destroys them (the system list is shared).
  void SetImages(HIMAGELIST list);
  // A state list with more than 15 images (the system icon list) is shown through the normal
  // list: a node's state index then picks its icon.
  void SetStateImages(HIMAGELIST list);
  bool StateImagesAsIcons() const { return stateAsIcons_; }
  // Number of check states the state icon cycles through (1 to n) on a click or the space key.
  int CheckStates = 3;

  TEvent<TObject*, TTreeNode*, bool&> OnExpanding;
  TEvent<TObject*, TTreeNode*> OnCollapsed, OnDeletion, OnGetImageIndex, OnGetSelectedIndex;
  TEvent<TObject*, TTreeNode*, TTreeNode*, int&> OnCompare;
  // Custom draw of one node: text and background colours (clNone leaves the default).
  TEvent<TObject*, TTreeNode*, bool /*selected*/, TColor&, TColor&> OnCustomDrawItem;
  TEvent<TObject*, POINT, bool&> OnContextPopup;

  bool Reflect(TMessage& m) override;
  void Dispatch(TMessage& m) override;
  std::wstring ProbeText() const override;
  int ProbeCheck() const override;

 protected:
  const wchar_t* WindowClass() const override { return WC_TREEVIEWW; }
  DWORD Style() const override;
  void HandleCreated() override;

 private:
  friend class TTreeNode;
  void Insert(TTreeNode* node, HTREEITEM after);
  void CycleState(TTreeNode* node);
  static int CALLBACK Compare(LPARAM a, LPARAM b, LPARAM self);
  HIMAGELIST images_ = nullptr, stateImages_ = nullptr;
  bool stateAsIcons_ = false;
  int updating_ = 0;
};

}  // namespace fw
