// Shadowkeep: the snapshot server that Mirrorvale2 starts, hidden, for every clone. It takes no
// arguments; exit code 0 when the pipe session ran, 1 when it could not start or connect, 2 when
// it ran but could not end its backup.
#include "shadowkeep/requester.h"
#include "shadowkeep/session.h"

int main() {
  LimitLibrarySearch();
  return RunSnapshotSession();
}
