/*
 * Keeps one pointer per view, each starting at a file-local silent default whose calls do nothing;
 * the setters swap in the window's view or fall back to the default, so each getter's reference is
 * never null.
 */
#include "mirrorvale/app/model/appview.h"

namespace {
clSelectionView g_silentSelection;
clFolderTreeView g_silentTree;
clSelectionView* g_selection = &g_silentSelection;
clFolderTreeView* g_tree = &g_silentTree;
clCloneView g_silentClone;
clCloneView* g_clone = &g_silentClone;
}  // namespace

void SetSelectionView(clSelectionView* view) { g_selection = view ? view : &g_silentSelection; }
clSelectionView& SelectionView() { return *g_selection; }
void SetFolderTreeView(clFolderTreeView* view) { g_tree = view ? view : &g_silentTree; }
clFolderTreeView& FolderTreeView() { return *g_tree; }
void SetCloneView(clCloneView* view) { g_clone = view ? view : &g_silentClone; }
clCloneView& CloneView() { return *g_clone; }
