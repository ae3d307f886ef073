// The dialogs' small rules: the state a check click asks for and the running-count caption.
#include <gtest/gtest.h>

#include "mirrorvale/ui/foldertreeview.h"

namespace {

TEST(DialogRules, CheckClickTakesTheItemsOwnState) {
  const struct {
    uint8_t item, wanted;
  } cases[] = {
      {mvfilter::kFolderExcluded, mvfilter::kFolderIncluded},
      {mvfilter::kFolderIncluded, mvfilter::kFolderExcluded},
      // Mixed excludes, never includes: the control's own third state is never trusted.
      {mvfilter::kFolderMixed, mvfilter::kFolderExcluded},
  };
  for (const auto& c : cases) EXPECT_EQ(mvdlg::ClickedCheckState(c.item), c.wanted) << int(c.item);
}

TEST(DialogRules, CaptionWithRunningCount) {
  const struct {
    const wchar_t* caption;
    uint64_t n;
    const wchar_t* shown;
  } cases[] = {
      {L"Big", 0, L"Big"},
      {L"Big", 1, L"Big (1 Bytes)"},
      {L"Big", 999, L"Big (999 Bytes)"},
      {L"Big", 1000, L"Big (1,000 Bytes)"},
      {L"Big", 1234567, L"Big (1,234,567 Bytes)"},
      {L"C:", 18446744073709551615ull, L"C: (18,446,744,073,709,551,615 Bytes)"},
      {nullptr, 12, L" (12 Bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(mvdlg::CaptionWithSize(c.caption, c.n), c.shown) << c.n;
}

}  // namespace
