#pragma once
// The item whose data the targets are taking now, set by a target that writes behind the clone
// (from its writer threads) and cleared when it stops following the clone. The progress panel
// shows it in place of the item being read, which runs ahead of the disks by what they hold.

#include <string>

// Never throws: an empty path, or one that cannot be copied, shows the current path instead.
void SetTargetItemPath(const std::wstring& path);
void ClearTargetItemPath();
// The item to show: the targets' when one is set, else the current path (CurrentClonePath).
std::wstring ShownClonePath();
