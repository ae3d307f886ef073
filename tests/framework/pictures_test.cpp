// Every id of the program's picture table loads from the module with the table's type and size.
#include "framework/forms.h"
#include "framework/pngimage.h"
#include "framework/streams.h"

#include <gtest/gtest.h>

namespace {

struct Entry {
  int id, kind, width, height;  // kind: 1 bitmap, 2 BINRES PNG, 3 RCDATA PNG, 4 RCDATA icon
};
const Entry kTable[] = {
#include "pictures.inc"
};

TEST(Pictures, EveryTableEntryLoadsWithItsSize) {
  HINSTANCE self = GetModuleHandleW(nullptr);
  for (const Entry& e : kTable) {
    SCOPED_TRACE(std::string(PICTURE_TABLE) + " picture " + std::to_string(e.id));
    if (e.kind == 1) {
      fw::TBitmap bitmap;
      ASSERT_TRUE(bitmap.LoadFromResourceID(self, e.id));
      EXPECT_EQ(bitmap.Width(), e.width);
      EXPECT_EQ(bitmap.Height(), e.height);
    } else if (e.kind == 2 || e.kind == 3) {
      fw::TPngImage png;
      ASSERT_TRUE(png.LoadFromResource(self, e.id, e.kind == 2 ? L"BINRES" : MAKEINTRESOURCEW(10)));
      EXPECT_EQ(png.Width(), e.width);
      EXPECT_EQ(png.Height(), e.height);
      EXPECT_EQ(FindResourceW(self, MAKEINTRESOURCEW(e.id), e.kind == 2 ? MAKEINTRESOURCEW(10) : L"BINRES"), nullptr);
    } else {
      fw::TResourceStream s(self, e.id, MAKEINTRESOURCEW(10));
      std::vector<uint8_t> bytes(s.Size());
      s.Read(bytes.data(), bytes.size());
      ASSERT_GE(bytes.size(), 22u);
      EXPECT_EQ(bytes[2], 1);  // an icon file with at least one image
      EXPECT_GE(bytes[4], 1);
      EXPECT_TRUE(fw::Application->SetIconFromIco(bytes.data(), bytes.size()));
      EXPECT_NE(fw::Application->Icon(), nullptr);
    }
  }
}

// Bitmaps keep their key colour in the bottom-left pixel: drawn transparent, it leaves the
// background there.
TEST(Pictures, CheckBoxBitmapsCarryTheKeyColourBottomLeft) {
  HINSTANCE self = GetModuleHandleW(nullptr);
  for (int id = 21201; id <= 21206; ++id) {
    fw::TBitmap bitmap;
    if (!bitmap.LoadFromResourceID(self, id)) continue;  // Setup has none
    EXPECT_EQ(bitmap.TransparentColor(), RGB(255, 0, 255)) << id;
    EXPECT_NE(bitmap.Pixel(8, 8), RGB(255, 0, 255)) << id;
  }
}

}  // namespace
