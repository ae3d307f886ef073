/*
 * Keeps the selection and folder-tree views behind accessors; until a window installs its own,
 * both point at file-local defaults whose calls do nothing.
 */
#include "mirrorvale/app/appview.h"

namespace {
clSelectionView g_silentSelection;
clFolderTreeView g_silentTree;
clSelectionView* g_selection = &g_silentSelection;
clFolderTreeView* g_tree = &g_silentTree;
}  // namespace

void SetSelectionView(clSelectionView* view) { g_selection = view ? view : &g_silentSelection; }
clSelectionView& SelectionView() { return *g_selection; }
void SetFolderTreeView(clFolderTreeView* view) { g_tree = view ? view : &g_silentTree; }
clFolderTreeView& FolderTreeView() { return *g_tree; }
