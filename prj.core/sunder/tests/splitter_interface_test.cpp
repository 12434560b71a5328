// The splitting library's entry points in every state, option routing and the
// whole-page scheme.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sunder.h"

namespace {

// Initialises the library for one test and leaves it uninitialised after.
class SplitterTest : public ::testing::Test {
 protected:
  // The ASSERT stops the test when initialisation fails, so no test body runs against an
  // uninitialised library.
  void SetUp() override { ASSERT_EQ(0, SunderInitialize()); }
  void TearDown() override {
    // Only a splitter that the test created and did not destroy is released here. Tests that
    // destroy their own splitter leave the handle null, so it is not destroyed twice.
    if (splitter != nullptr) {
      EXPECT_EQ(0, SunderDestroySplitter(&splitter));
    }
    // Termination has to come after the destroy: once the library is uninitialised, every entry
    // returns -7, so the destroy would fail.
    SunderTerminate();
  }
  Splitter* splitter = nullptr;
};

// A small 8-bit page with distinct samples.
struct Page {
  explicit Page(int channels) {
    EXPECT_EQ(0, ImgSetup(&img, 5, 3, channels, TYP_UINT8, 0, 1));
    for (int y = 0; y < img.height; ++y) {
      auto* row = static_cast<uint8_t*>(ImgRowPointer(&img, y, BORDER_NONE, nullptr));
      // Each sample is 1 + 40 per row + its index in the row, so all samples are nonzero and
      // distinct. For example, row 2, index 14 of a three-channel page holds 1 + 80 + 14 = 95, and
      // the largest index, 14, stays below the row step of 40.
      for (int i = 0; i < img.width * channels; ++i) row[i] = static_cast<uint8_t>(1 + y * 40 + i);
    }
  }
  // The destructor frees the pixels, so a Page must outlive every check made against its image.
  ~Page() { ImgFree(&img); }
  BixImg img{};
};

bool SameSamples(const BixImg& a, const BixImg& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.depth != b.depth)
    return false;
  for (int y = 0; y < a.height; ++y) {
    // Rows are reached one at a time through ImgRowPointer, so the two images need not form one
    // block. The byte count comes from a alone, and the size, channel and depth checks above make
    // it equal for b.
    if (std::memcmp(ImgRowPointer(&a, y, BORDER_NONE, nullptr), ImgRowPointer(&b, y, BORDER_NONE, nullptr),
                    static_cast<size_t>(ImgLineBytes(&a))) != 0)
      return false;
  }
  return true;
}

// This test has no fixture, so the library is never initialised here. Every entry returns -7,
// whether its arguments are null or valid.
TEST(SplitterLibrary, EveryEntryRefusesBeforeInitialisation) {
  Splitter* none = nullptr;
  SplitLayer layer;
  Page page(1);
  // Terminating an uninitialised library is refused with the same code as every other entry.
  EXPECT_EQ(-7, SunderTerminate());
  EXPECT_EQ(-7, SunderCreateSplitter(nullptr));
  EXPECT_EQ(-7, SunderCreateSplitter(&none));
  // The handle stays null after a refused create.
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(-7, SunderDestroySplitter(&none));
  EXPECT_EQ(-7, SunderSetOption(nullptr, nullptr, nullptr));
  EXPECT_EQ(-7, SunderSplit(nullptr, nullptr, 300, 300));
  EXPECT_EQ(-7, SunderSplit(nullptr, &page.img, 300, 300));
  EXPECT_EQ(-7, SunderGetLayerCount(nullptr));
  EXPECT_EQ(-7, SunderGetLayer(nullptr, &layer, 0));
  EXPECT_EQ(-7, SunderClearLayers(nullptr));
}

// Initialise and terminate each succeed only from the opposite state, and a repeated call gets -7.
// The pair can run again after a full cycle.
TEST(SplitterLibrary, InitialiseAndTerminateToggleOnce) {
  EXPECT_EQ(0, SunderInitialize());
  EXPECT_EQ(-7, SunderInitialize());
  EXPECT_EQ(0, SunderTerminate());
  EXPECT_EQ(-7, SunderTerminate());
  EXPECT_EQ(0, SunderInitialize());
  EXPECT_EQ(0, SunderTerminate());
}

TEST_F(SplitterTest, NullSplitterAndNullArguments) {
  SplitLayer layer;
  Page page(1);
  // A null out-pointer for create gives -1, while each entry that takes a null splitter gives -4.
  // Destroy gets -4 because the handle it points to is still null.
  EXPECT_EQ(-1, SunderCreateSplitter(nullptr));
  EXPECT_EQ(-4, SunderDestroySplitter(&splitter));
  EXPECT_EQ(-4, SunderSetOption(nullptr, "splitScheme", "splitdummy"));
  EXPECT_EQ(-4, SunderSplit(nullptr, &page.img, 300, 300));
  EXPECT_EQ(-4, SunderGetLayerCount(nullptr));
  EXPECT_EQ(-4, SunderGetLayer(nullptr, &layer, 0));
  EXPECT_EQ(-4, SunderClearLayers(nullptr));

  ASSERT_EQ(0, SunderCreateSplitter(&splitter));
  ASSERT_NE(nullptr, splitter);
  // A null option name or value on a real splitter gives -1.
  EXPECT_EQ(-1, SunderSetOption(splitter, nullptr, "splitdummy"));
  EXPECT_EQ(-1, SunderSetOption(splitter, "splitScheme", nullptr));
}

TEST_F(SplitterTest, WithoutSchemeStateCodes) {
  ASSERT_EQ(0, SunderCreateSplitter(&splitter));
  SplitLayer layer;
  Page page(3);
  // noPixels has sizes but no pixel pointer, so it is refused as a page.
  BixImg noPixels{};
  noPixels.width = 4;
  noPixels.height = 4;
  noPixels.channels = 1;
  noPixels.depth = 1;
  // A bad page is refused before the missing scheme is noticed.
  EXPECT_EQ(-1, SunderSplit(splitter, nullptr, 300, 300));
  EXPECT_EQ(-1, SunderSplit(splitter, &noPixels, 300, 300));
  // Once the page is accepted, the missing scheme gives -7, and so do the layer entries.
  EXPECT_EQ(-7, SunderSplit(splitter, &page.img, 300, 300));
  EXPECT_EQ(-7, SunderGetLayerCount(splitter));
  EXPECT_EQ(-7, SunderGetLayer(splitter, &layer, 0));
  EXPECT_EQ(-7, SunderClearLayers(splitter));
  // Scheme options need a scheme; releasing nothing is fine.
  EXPECT_EQ(-1, SunderSetOption(splitter, "binarizeMethod", "auto"));
  EXPECT_EQ(0, SunderSetOption(splitter, "splitScheme", ""));
}

TEST_F(SplitterTest, SchemeSelectionByExactName) {
  ASSERT_EQ(0, SunderCreateSplitter(&splitter));
  Page page(1);
  struct Case {
    const char* value;
    int expected;
  };
  // Scheme names must match exactly: a capital letter or a trailing space fails with -1. The last
  // case selects the scheme for the rest of the test.
  const Case cases[] = {{"SplitDummy", -1}, {"splitdummy ", -1}, {"nosuchscheme", -1}, {"splitdummy", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, SunderSetOption(splitter, "splitScheme", c.value)) << c.value;

  // Selecting the same scheme again keeps its layers.
  ASSERT_EQ(0, SunderSplit(splitter, &page.img, 300, 300));
  EXPECT_EQ(0, SunderSetOption(splitter, "splitScheme", "splitdummy"));
  // Reselecting the scheme keeps the one layer from the split above.
  EXPECT_EQ(1, SunderGetLayerCount(splitter));
  // An unknown name keeps the current scheme and its layers.
  EXPECT_EQ(-1, SunderSetOption(splitter, "splitScheme", "Splitdummy"));
  EXPECT_EQ(1, SunderGetLayerCount(splitter));
  // The empty name releases the scheme with its layers.
  EXPECT_EQ(0, SunderSetOption(splitter, "splitScheme", ""));
  // The splitter is back in the no-scheme state of WithoutSchemeStateCodes.
  EXPECT_EQ(-7, SunderGetLayerCount(splitter));
}

TEST_F(SplitterTest, DummyRefusesEveryOption) {
  ASSERT_EQ(0, SunderCreateSplitter(&splitter));
  ASSERT_EQ(0, SunderSetOption(splitter, "splitScheme", "splitdummy"));
  // Every option name tried here is handed to the dummy scheme, including the empty name, and the
  // scheme refuses each one with -3.
  for (const char* name : {"binarizeMethod", "saveBackground", ""})
    EXPECT_EQ(-3, SunderSetOption(splitter, name, "x")) << name;
}

TEST_F(SplitterTest, DummySplitsPageIntoOneWholePageLayer) {
  ASSERT_EQ(0, SunderCreateSplitter(&splitter));
  ASSERT_EQ(0, SunderSetOption(splitter, "splitScheme", "splitdummy"));
  // A freshly selected scheme holds no layers.
  EXPECT_EQ(0, SunderGetLayerCount(splitter));
  for (int channels : {1, 3}) {
    Page page(channels);
    // Two rounds run on one splitter. The second split still gives one layer, not two, so each
    // split replaces the layers of the one before.
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(0, SunderSplit(splitter, &page.img, 300, 200));
      ASSERT_EQ(1, SunderGetLayerCount(splitter));
      SplitLayer layer;
      ASSERT_EQ(0, SunderGetLayer(splitter, &layer, 0));
      // Kind 0 here differs from the kind 2 that a default SplitLayer holds.
      EXPECT_EQ(0, layer.kind);
      EXPECT_EQ(0, layer.x);
      EXPECT_EQ(0, layer.y);
      EXPECT_EQ(page.img.width, layer.width);
      EXPECT_EQ(page.img.height, layer.height);
      // The mask is a single 8-bit channel of page size with every sample 0.
      ASSERT_EQ(0, ImgTestProperties(&layer.mask, TYP_UINT8, 1, page.img.width, page.img.height));
      for (int y = 0; y < layer.mask.height; ++y) {
        auto* row = static_cast<const uint8_t*>(ImgRowPointer(&layer.mask, y, BORDER_NONE, nullptr));
        for (int x = 0; x < layer.mask.width; ++x) ASSERT_EQ(0, row[x]);
      }
      // The layer's image has its own pixel buffer with the same samples as the page.
      EXPECT_NE(page.img.pixels, layer.image.pixels);
      EXPECT_TRUE(SameSamples(page.img, layer.image));
    }
  }
}

TEST_F(SplitterTest, LayerAccessAndClearing) {
  ASSERT_EQ(0, SunderCreateSplitter(&splitter));
  ASSERT_EQ(0, SunderSetOption(splitter, "splitScheme", "splitdummy"));
  Page page(3);
  ASSERT_EQ(0, SunderSplit(splitter, &page.img, 300, 300));
  SplitLayer layer;
  // A null destination or an index outside [0, count) gives -1. With one layer, both 1 and -1 are
  // out of range.
  EXPECT_EQ(-1, SunderGetLayer(splitter, nullptr, 0));
  EXPECT_EQ(-1, SunderGetLayer(splitter, &layer, 1));
  EXPECT_EQ(-1, SunderGetLayer(splitter, &layer, -1));
  // The copy shares the splitter's pixels.
  SplitLayer first, second;
  ASSERT_EQ(0, SunderGetLayer(splitter, &first, 0));
  ASSERT_EQ(0, SunderGetLayer(splitter, &second, 0));
  // Two reads of one layer give the same pixel pointer, so the record is copied but the pixels are
  // not, and the test frees neither record.
  EXPECT_EQ(first.image.pixels, second.image.pixels);
  EXPECT_EQ(0, SunderClearLayers(splitter));
  // Clearing leaves a splitter that has a scheme and zero layers, not the -7 of the no-scheme
  // state.
  EXPECT_EQ(0, SunderGetLayerCount(splitter));
  EXPECT_EQ(-1, SunderGetLayer(splitter, &layer, 0));
}

TEST_F(SplitterTest, DestroyNullsTheHandle) {
  ASSERT_EQ(0, SunderCreateSplitter(&splitter));
  ASSERT_EQ(0, SunderSetOption(splitter, "splitScheme", "splitdummy"));
  Page page(1);
  ASSERT_EQ(0, SunderSplit(splitter, &page.img, 300, 300));
  EXPECT_EQ(0, SunderDestroySplitter(&splitter));
  // Destroy sets the caller's handle to null, so TearDown skips it and a second destroy gets -4.
  EXPECT_EQ(nullptr, splitter);
  EXPECT_EQ(-4, SunderDestroySplitter(&splitter));
}

// A default record has empty images, zero placement and kind 2.
TEST(SplitLayerRecord, StartsEmptyAsForeground) {
  SplitLayer layer;
  EXPECT_EQ(nullptr, layer.mask.pixels);
  EXPECT_EQ(nullptr, layer.image.pixels);
  EXPECT_EQ(0, layer.mask.width);
  EXPECT_EQ(0, layer.x + layer.y + layer.width + layer.height);
  EXPECT_EQ(2, layer.kind);
}

}  // namespace
