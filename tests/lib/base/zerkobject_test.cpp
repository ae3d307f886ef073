#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/custompage.h"
#include "lib/base/zerkobject.h"

namespace {

// A member that reports its own deletion.
class Tracked : public clZerkObject {
public:
  Tracked(char name, std::string* deleted) : name(name), deleted_(deleted) {}
  ~Tracked() override { *deleted_ += name; }
  const char name;

private:
  std::string* deleted_;
};

// Member names from head to tail, checking that every prev link mirrors the next link before it.
std::string Chain(const clZerkObjectList& list)
{
  std::string names;
  const clZerkObject* prev = nullptr;
  for (const clZerkObject* m = list.First(); m; m = m->Next()) {
    EXPECT_EQ(prev, m->Prev()) << "prev link of " << static_cast<const Tracked*>(m)->name;
    names += static_cast<const Tracked*>(m)->name;
    prev = m;
  }
  EXPECT_EQ(prev, list.Tail());
  return names;
}

struct RemoveCase {
  const char* members;
  char removed;
  const char* left;
};

TEST(ZerkObjectList, RemoveUnlinksWithoutDeleting)
{
  const RemoveCase cases[] = {
      {"abc", 'a', "bc"},  // head: the second becomes head with a null prev
      {"abc", 'c', "ab"},  // tail: the new tail's next is null
      {"abc", 'b', "ac"},
      {"a", 'a', ""},      // only member: the list ends empty
  };
  for (const RemoveCase& c : cases) {
    SCOPED_TRACE(std::string(c.members) + " without " + c.removed);
    std::string deleted;
    std::vector<Tracked*> members;
    {
      clZerkObjectList list;
      for (const char* n = c.members; *n; n++) {
        members.push_back(new Tracked(*n, &deleted));
        list.Append(members.back());
        members.back()->SetOwner(&list);
      }
      Tracked* gone = nullptr;
      for (Tracked* m : members)
        if (m->name == c.removed)
          gone = m;
      list.Remove(gone);
      EXPECT_EQ(c.left, Chain(list));
      EXPECT_EQ(nullptr, gone->Prev());
      EXPECT_EQ(nullptr, gone->Next());
      EXPECT_EQ(&list, gone->Owner()) << "Remove keeps the owner";
      EXPECT_EQ("", deleted);
      delete gone;
      deleted.clear();
    }
    EXPECT_EQ(std::string(c.left), deleted) << "the list deletes what is left";
  }
}

TEST(ZerkObjectList, AppendAndRemoveEdges)
{
  std::string deleted;
  clZerkObjectList list;
  EXPECT_TRUE(list.IsList());
  EXPECT_EQ(nullptr, list.First());
  EXPECT_EQ(nullptr, list.Tail());
  list.Append(nullptr);
  list.Remove(nullptr);
  EXPECT_EQ(nullptr, list.First());

  Tracked a('a', &deleted);
  EXPECT_FALSE(a.IsList());
  list.Append(&a);
  EXPECT_EQ(&a, list.First());
  EXPECT_EQ(nullptr, a.Prev());
  EXPECT_EQ(nullptr, a.Next());
  EXPECT_EQ(nullptr, a.Owner()) << "Append never takes ownership";

  // A member of no list only has its links cleared.
  Tracked stray('s', &deleted);
  list.Remove(&stray);
  EXPECT_EQ("a", Chain(list));
  list.Remove(&a);
  EXPECT_EQ(nullptr, list.First());
}

TEST(ZerkObjectList, DeleteAllDeletesOnlyOwnedMembers)
{
  std::string deleted;
  clZerkObjectList other;
  Tracked* foreign = new Tracked('f', &deleted);
  foreign->SetOwner(&other);
  Tracked unowned('u', &deleted);
  {
    clZerkObjectList list;
    Tracked* a = new Tracked('a', &deleted);
    Tracked* b = new Tracked('b', &deleted);
    list.Append(a);
    a->SetOwner(&list);
    list.Append(foreign);
    list.Append(&unowned);
    list.Append(b);
    b->SetOwner(&list);
    EXPECT_EQ("afub", Chain(list));

    list.DeleteAll();
    EXPECT_EQ("ab", deleted);
    EXPECT_EQ(nullptr, list.First());
    // The survivors keep no links into deleted members.
    EXPECT_EQ(nullptr, foreign->Prev());
    EXPECT_EQ(nullptr, foreign->Next());
    EXPECT_EQ(nullptr, unowned.Next());
    list.Append(foreign);
  }
  EXPECT_EQ("ab", deleted) << "the destructor spares a member owned by another list";
  EXPECT_EQ(&other, foreign->Owner());
  delete foreign;
}

// A page that records its calls and can call back into its list from any of them.
class Page : public clCustomPage {
public:
  Page(char name, std::string* log, std::string* deleted) : name(name), log_(log), deleted_(deleted) {}
  ~Page() override { *deleted_ += name; }

  bool Create() override { return Record('C') && createResult; }
  void Show() override { Record('S'); }
  void Hide() override { Record('H'); }
  void ApplyLanguage() override { Record('L'); }
  void Layout() override { Record('Y'); }

  const char name;
  bool createResult = true;
  // When set, the page asks the list to switch to `reenterTarget` from inside this operation.
  char reenterOn = 0;
  clCustomPageList* list = nullptr;
  clCustomPage* reenterTarget = nullptr;
  int reenterResult = -1;

private:
  bool Record(char op)
  {
    *log_ += name;
    *log_ += op;
    *log_ += ' ';
    if (op == reenterOn && list)
      reenterResult = list->SetActivePage(reenterTarget) ? 1 : 0;
    return true;
  }
  std::string* log_;
  std::string* deleted_;
};

TEST(CustomPageList, AddPageCreatesHiddenAndOwned)
{
  std::string log, deleted;
  {
    clCustomPageList pages;
    EXPECT_TRUE(pages.Create());
    EXPECT_FALSE(pages.AddPage(&pages, nullptr));

    Page* a = new Page('a', &log, &deleted);
    EXPECT_TRUE(pages.AddPage(&pages, a));
    EXPECT_EQ("aC aH aY ", log);
    EXPECT_EQ(&pages, a->Owner());
    EXPECT_EQ(nullptr, pages.ActivePage()) << "adding does not activate";

    log.clear();
    Page* broken = new Page('b', &log, &deleted);
    broken->createResult = false;
    EXPECT_FALSE(pages.AddPage(&pages, broken));
    EXPECT_EQ("bC ", log);
    EXPECT_EQ(broken, pages.Tail());
    EXPECT_EQ(&pages, broken->Owner());
  }
  EXPECT_EQ("ab", deleted) << "a page whose Create failed still goes with the list";
}

TEST(CustomPageList, SetActivePageSwitchesAndRefusesReentry)
{
  struct Case {
    const char* what;
    char reenterOn;         // operation of a page that calls back into the list
    char reenterTarget;     // page it asks for ('0' for null)
    int expectReenter;      // result of the inner call
    const char* expectLog;  // calls of the outer switch from a to b
  };
  const Case cases[] = {
      {"plain switch", 0, '0', -1, "aH bL bY bS "},
      {"from the old page's Hide", 'H', 'c', 0, "aH bL bY bS "},
      {"from ApplyLanguage", 'L', 'c', 0, "aH bL bY bS "},
      {"from Layout, to null", 'Y', '0', 0, "aH bL bY bS "},
      {"from Show", 'S', 'a', 0, "aH bL bY bS "},
      // The page is already active by then, so asking for it again is a success with no calls.
      {"from Show, for itself", 'S', 'b', 1, "aH bL bY bS "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log, deleted;
    clCustomPageList pages;
    Page* p[3] = {new Page('a', &log, &deleted), new Page('b', &log, &deleted), new Page('c', &log, &deleted)};
    for (Page* page : p)
      ASSERT_TRUE(pages.AddPage(&pages, page));
    ASSERT_TRUE(pages.SetActivePage(p[0]));
    log.clear();

    Page* reentering = c.reenterOn == 'H' ? p[0] : p[1];
    reentering->reenterOn = c.reenterOn;
    reentering->list = &pages;
    reentering->reenterTarget = c.reenterTarget == '0' ? nullptr : p[c.reenterTarget - 'a'];

    EXPECT_TRUE(pages.SetActivePage(p[1]));
    EXPECT_EQ(c.expectLog, log);
    EXPECT_EQ(c.expectReenter, reentering->reenterResult);
    EXPECT_EQ(p[1], pages.ActivePage());
    EXPECT_FALSE(pages.IsSwitching());
    reentering->list = nullptr;

    log.clear();
    EXPECT_TRUE(pages.SetActivePage(p[1]));
    EXPECT_EQ("", log) << "the active page again calls nothing";
  }
}

TEST(CustomPageList, NullPageLeavesNoneActive)
{
  std::string log, deleted;
  clCustomPageList pages;
  Page* a = new Page('a', &log, &deleted);
  ASSERT_TRUE(pages.AddPage(&pages, a));
  pages.ApplyLanguage();
  ASSERT_TRUE(pages.SetActivePage(a));
  log.clear();
  pages.ApplyLanguage();
  EXPECT_EQ("aL aY ", log);

  log.clear();
  EXPECT_TRUE(pages.SetActivePage(nullptr));
  EXPECT_EQ("aH ", log);
  EXPECT_EQ(nullptr, pages.ActivePage());
  log.clear();
  pages.ApplyLanguage();
  EXPECT_EQ("", log);
}

}  // namespace
