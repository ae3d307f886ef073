// The Filter window's folder tree: a check-box tree view of the folder model. Nodes exist for the
// partition roots and for the items under expanded nodes; a folder is listed the first time it is
// expanded, and collapsing drops the child nodes but keeps the items.
#pragma once

#include <cstdint>
#include <string>

#include "framework/treeview.h"
#include "mirrorvale/app/model/appview.h"
#include "mirrorvale/app/model/folderitem.h"

namespace mvdlg {

// What the tree asks of the window around it.
class clFolderTreeOwner {
 public:
  virtual ~clFolderTreeOwner() = default;
  // Bracket a listing or a collapse: the tree and the buttons are disabled meanwhile.
  virtual void FilterBusyOn() {}
  virtual void FilterBusyOff() {}
  // The user asked for a new check state of an item.
  virtual void SetFolderItemCheckState(mvfilter::FolderItem* item, uint8_t state) {}
};

// The state a check-box click or the space key asks for, from the item's own state: an excluded
// item becomes included; an included or mixed one becomes excluded.
uint8_t ClickedCheckState(uint8_t itemState);

// "caption (1,234 Bytes)"; the plain caption for n = 0.
std::wstring CaptionWithSize(const wchar_t* caption, uint64_t n);

class TclFolderTreeView : public fw::TTreeView, public clFolderTreeView {
 public:
  TclFolderTreeView(fw::TComponent* owner, clFolderTreeOwner* treeOwner);
  ~TclFolderTreeView() override;
  const wchar_t* ClassName() const override { return L"TclFolderTreeView"; }

  bool AddRootNode(mvfilter::FolderRootItem* root);
  fw::TTreeNode* AddItemNode(fw::TTreeNode* parent, mvfilter::FolderItem* item);
  void ShowItemCaptionWithSize(mvfilter::FolderItem* item, uint64_t n);

  // The folder model's calls.
  void ShowNewItemNode(mvfilter::FolderItem* item) override;
  void RemoveItemNode(mvfilter::FolderItem* item) override;
  void RedrawItemState(mvfilter::FolderItem* item) override;
  void ProcessMessages() override;

  // Every node, one a line as "depth;left;top;state;button;expanded;text", the node's place in
  // the tree's client area: the automation hook's view of the tree.
  std::wstring ProbeText() const override;

 private:
  void Setup();
  static void OnTreeClick(void* self, fw::TObject*);
  static void OnTreeExpanding(void* self, fw::TObject*, fw::TTreeNode* node, bool& allow);
  static void OnTreeCollapsed(void* self, fw::TObject*, fw::TTreeNode* node);
  static void OnTreeCompare(void* self, fw::TObject*, fw::TTreeNode* a, fw::TTreeNode* b, int& result);
  static void OnTreeDeletion(void* self, fw::TObject*, fw::TTreeNode* node);
  static void OnTreeGetImageIndex(void* self, fw::TObject*, fw::TTreeNode* node);
  void ApplyClick(fw::TTreeNode* node);
  void ProbeNodes(std::wstring& out, fw::TTreeNode* first, int depth) const;

  clFolderTreeOwner* treeOwner_;
  HIMAGELIST states_ = nullptr;
};

// The item a node stands for.
inline mvfilter::FolderItem* ItemOfNode(fw::TTreeNode* node) {
  return node ? static_cast<mvfilter::FolderItem*>(node->Data) : nullptr;
}

}  // namespace mvdlg
