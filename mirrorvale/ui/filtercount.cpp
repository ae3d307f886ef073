/*
 * Lists every not yet listed level of a folder's subtree, depth first, while keeping a running
 * tally in clFolderCount. Before each entry and each child folder the caller's pump runs, and the
 * listing ends as soon as StopRequest is set. CountFolderBeforeCheck wraps one whole count, so
 * Item and Running are non-zero only while a count is under way.
 */
#include "mirrorvale/ui/filtercount.h"

using FItem = mvfilter::FolderItem;

namespace mvdlg {
namespace {

// A null Pump makes counting run without pumping messages.
void Pump(clFolderCount& count) {
  if (count.Pump) count.Pump(count.PumpData);
}

}  // namespace

int CountFolderLevel(clFolderCount& count, FItem* item) {
  mvfilter::FolderListing listing;
  listing.Data = &count;
  // Returning false from Step ends the level's listing, which is how a Cancel press during the
  // pump stops the count.
  listing.Step = [](void* data) {
    auto& c = *static_cast<clFolderCount*>(data);
    Pump(c);
    return !c.StopRequest;
  };
  listing.NewItem = [](void* data, FItem* added) {
    // Example: a new subfolder plus files of 100 and 50 bytes raise Running by 1 + 100 + 50 = 151.
    static_cast<clFolderCount*>(data)->Running += added->IsFolder ? 1 : added->FileSize;
  };
  return mvfilter::ListFolderLevel(item, listing);
}

bool CountFolderTree(clFolderCount& count, FItem* item) {
  Pump(count);
  // Any non-zero result, a stop or a listing error, ends the whole tree count as failed.
  if (CountFolderLevel(count, item) != 0) return false;
  for (FItem* child = item->FirstChild; child; child = child->NextSibling) {
    if (!child->IsFolder) continue;
    Pump(count);
    if (!CountFolderTree(count, child)) return false;
  }
  return true;
}

bool CountFolderBeforeCheck(clFolderCount& count, FItem* item) {
  // Files and partition roots need no count and report success at once.
  if (!item || !item->IsFolder || item->IsRoot) return true;
  count.Item = item;
  count.Running = 0;
  bool done = CountFolderTree(count, item);
  // Clearing Item and Running afterwards stops the busy tick from drawing a count on the item once
  // this count is over.
  count.Item = nullptr;
  count.Running = 0;
  return done;
}

}  // namespace mvdlg
