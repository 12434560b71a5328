// The scanning module against the scriptable fake source manager.
#include "scanbox.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "scan_dib.h"
#include "twain_dsm.h"

namespace {

using scantest::GrayDib;
using scantest::kBlack;
using scantest::kWhite;
using scantest::MakeDib;

// What the callback saw during a job.
struct Received {
  // Each accepted image is copied here before its handle is freed, so the size of this vector plus
  // one is the 1-based number of the image being offered, and a value of -1 in the fields below
  // never matches.
  std::vector<scantest::DibView> images;
  int refuseAt = -1;  // 1-based image to refuse
  int throwAt = -1;   // 1-based image to throw at
  int closeAt = -1;   // 1-based image after which ScanBoxClose is called
};

// The throw test comes before the refusal test, so when both name the same image the exception
// wins; a refused image is neither recorded nor freed here, and returning 0 is what the cases
// expect to end the job with error 108.
int collect(ScanBoxContext* context, GmHandle dib, void* user) {
  auto* r = static_cast<Received*>(user);
  const int n = static_cast<int>(r->images.size()) + 1;
  if (n == r->throwAt) throw std::runtime_error("receiver failed");
  if (n == r->refuseAt) return 0;
  // ReadDib copies header, table and bits into its own vectors, which is why the handle can be
  // freed on the next line.
  r->images.push_back(scantest::ReadDib(dib));
  gmFree(dib);
  // Closing after the image is recorded means that image still counts: in the "close during the
  // job" case one image arrives and two of the three pages stay with the source.
  if (n == r->closeAt) ScanBoxClose(context);
  return 1;
}

// A page that transfers completes with TWRC_XFERDONE and carries DIB bytes; a failing page carries
// none and only its result, so TWRC_CANCEL is expected to give error 107 and TWRC_FAILURE error
// 101.
DsmFakePage page(std::vector<std::uint8_t> dib) { return DsmFakePage{TWRC_XFERDONE, std::move(dib)}; }
DsmFakePage failing(TW_UINT16 result) { return DsmFakePage{result, {}}; }

// By default the source opens, enables and reports how many pages are pending; passing false for
// countPending still yields all three pages in the "unknown pending count" case.
DsmFakeScript script(std::vector<DsmFakePage> pages, bool refuseOpen = false, bool refuseEnable = false,
                     bool countPending = true) {
  DsmFakeScript s;
  s.pages = std::move(pages);
  s.refuseOpen = refuseOpen;
  s.refuseEnable = refuseEnable;
  s.countPending = countPending;
  return s;
}

class ScanBoxTest : public ::testing::Test {
 protected:
  // The backend and its two sources are set before the context is created, with Flatbed as default
  // (index 0) and an empty script, so a test that acquires without its own script receives
  // nothing.
  void SetUp() override {
    dsmSetBackend(DsmBackend::Fake);
    dsmFakeSetSources({"Flatbed", "Feeder"}, 0);
    dsmFakeSetScript(script({}));
    box = ScanBoxCreate(nullptr);
    ScanBoxSetAppIdentity(box, 1, 1, 2, 2, "1.0", "packager", "", "");
    ScanBoxSetImageCallback(box, collect, &received);
  }
  // Sources are reset to none with default -1 so a later suite using the fake starts from an empty
  // list.
  void TearDown() override {
    ScanBoxDestroy(box);
    EXPECT_FALSE(dsmIsOpen()) << "destroying the context closes the source manager";
    dsmFakeSetSources({}, -1);
    dsmSetBackend(DsmBackend::None);
  }

  ScanBoxContext* box = nullptr;
  Received received;
};

// The fraction is in units of 1/65536 and is never negative, so -0.5 is stored as whole -1 plus
// 0x8000 (one half), and 1.25 as whole 1 plus 0x4000 (16384/65536).
TEST(ScanBoxSettingsTest, Fix32PutsWholeLowAndFractionHigh) {
  struct Case {
    float x;
    std::int16_t whole;
    std::uint16_t frac;
  } cases[] = {{300.0f, 300, 0}, {-0.5f, -1, 0x8000}, {1.25f, 1, 0x4000}, {-100.0f, -100, 0}, {0.0f, 0, 0}};
  for (const Case& c : cases) {
    const TW_UINT32 v = ScanBoxToFix32(c.x);
    TW_FIX32 f;
    std::memcpy(&f, &v, sizeof(f));  // the memory layout of a TW_FIX32
    EXPECT_EQ(f.Whole, c.whole) << c.x;
    EXPECT_EQ(f.Frac, c.frac) << c.x;
  }
}

// The checks expect both values to start at 0 and an out-of-range argument to leave its value
// unchanged: contrast 1001 is dropped, -1000 and 1000 are taken as limits, and -1001 keeps
// brightness at -1000.
TEST(ScanBoxSettingsTest, SettersKeepTheirRangesAndNullContextsAreIgnored) {
  ScanBoxContext* box = ScanBoxCreate(nullptr);
  EXPECT_EQ(box->resolution, 150);
  EXPECT_EQ(box->indicators, 1);
  ScanBoxSetBrightnessContrast(box, 0, 1001);
  EXPECT_EQ(box->brightness, 0);
  EXPECT_EQ(box->contrast, 0);
  ScanBoxSetBrightnessContrast(box, -1000, 1000);
  EXPECT_EQ(box->brightness, -1000);
  EXPECT_EQ(box->contrast, 1000);
  ScanBoxSetBrightnessContrast(box, -1001, 0);
  EXPECT_EQ(box->brightness, -1000);

  // Forty-character strings come back cut to 33 characters, while the protocol stays 1.9 and
  // SupportedGroups is 3 whatever the first four arguments are.
  const std::string forty(40, 'x');
  ScanBoxSetAppIdentity(box, 1, 2, 3, 4, forty.c_str(), forty.c_str(), "family", "product");
  EXPECT_EQ(std::string(box->appIdentity.Version.Info), std::string(33, 'x'));
  EXPECT_EQ(std::string(box->appIdentity.Manufacturer), std::string(33, 'x'));
  EXPECT_EQ(box->appIdentity.ProtocolMajor, 1);
  EXPECT_EQ(box->appIdentity.ProtocolMinor, 9);
  EXPECT_EQ(box->appIdentity.SupportedGroups, 3u);
  ScanBoxSetAppIdentity(box, 1, 2, 3, 4, nullptr, "m", "f", "p");
  EXPECT_EQ(std::string(box->appIdentity.Version.Info), std::string(33, 'x'))
      << "a null Info keeps the old one";

  ScanBoxSetError(box, 10, "Cannot open '%s' (TWAIN-code=%u)", "A", 3u);
  EXPECT_EQ(ScanBoxLastErrorCode(box), 10);
  EXPECT_STREQ(ScanBoxLastErrorMessage(box), "Cannot open 'A' (TWAIN-code=3)");
  // A 5000-character message is cut to 1023 characters rather than overflowing or failing.
  ScanBoxSetError(box, 1, "%s", std::string(5000, 'y').c_str());
  EXPECT_EQ(std::strlen(ScanBoxLastErrorMessage(box)), 1023u);
  ScanBoxDestroy(box);

  // A null context: nothing happens, nothing crashes.
  EXPECT_EQ(ScanBoxLastErrorCode(nullptr), 0);
  // With a null context every getter gives 0 or nullptr, and ScanBoxSetResolution returns the null
  // pointer it was given.
  EXPECT_EQ(ScanBoxAcquire(nullptr, 1, TWPT_GRAY, 0), 0);
  EXPECT_EQ(ScanBoxSourceCount(nullptr), 0);
  EXPECT_EQ(ScanBoxSourceName(nullptr, 0), nullptr);
  EXPECT_EQ(ScanBoxSetResolution(nullptr, 300), nullptr);
  ScanBoxSetError(nullptr, 1, "x");
  ScanBoxSelectSource(nullptr, "x");
  ScanBoxClose(nullptr);
  ScanBoxDestroy(nullptr);
}

// Switching to no backend after the context exists shows acquiring fails with error 10 and TWAIN
// code 1, and nothing is listed.
TEST_F(ScanBoxTest, WithoutSourceManagerNothingIsListedAndAcquiringFails) {
  dsmSetBackend(DsmBackend::None);
  EXPECT_EQ(ScanBoxSourceCount(box), 0);
  EXPECT_EQ(ScanBoxSourceName(box, -1), nullptr);
  EXPECT_EQ(ScanBoxAcquire(box, -1, TWPT_GRAY, SCANBOX_FEEDER), 0);
  EXPECT_EQ(ScanBoxLastErrorCode(box), 10);
  EXPECT_STREQ(ScanBoxLastErrorMessage(box), "Cannot open DS Manager (TWAIN-code=1)");
}

// Index -1 names the default source; indexes past either end give nullptr instead of wrapping.
TEST_F(ScanBoxTest, ListsSourcesAndNamesTheDefault) {
  EXPECT_EQ(ScanBoxSourceCount(box), 2);
  EXPECT_STREQ(ScanBoxSourceName(box, 0), "Flatbed");
  EXPECT_STREQ(ScanBoxSourceName(box, 1), "Feeder");
  EXPECT_EQ(ScanBoxSourceName(box, 2), nullptr);
  EXPECT_EQ(ScanBoxSourceName(box, -2), nullptr);
  EXPECT_STREQ(ScanBoxSourceName(box, -1), "Flatbed");
  dsmFakeSetSources({"Feeder"}, -1);  // also closes the manager
  // The fake closed the manager behind the context's back, so the flag is cleared by hand; the
  // next call then reopens the manager and sees default -1, hence nullptr.
  box->managerOpen = 0;
  EXPECT_EQ(ScanBoxSourceName(box, -1), nullptr);
}

// Both zero and a negative count other than -1 return success without opening the manager, sending
// any capability or taking the scripted page.
TEST_F(ScanBoxTest, CountsThatAskForNothingOpenNothing) {
  dsmFakeSetScript(script({page(GrayDib())}));
  for (int count : {0, -5}) {
    EXPECT_EQ(ScanBoxAcquire(box, count, TWPT_GRAY, SCANBOX_FEEDER), 1) << count;
    EXPECT_FALSE(dsmIsOpen());
    EXPECT_TRUE(dsmFakeCapabilityLog().empty());
    EXPECT_EQ(dsmFakePagesLeft(), 1u);
  }
}

// The expected log sends units twice, before the pixel type and again before the resolutions;
// brightness -100 appears as 0xFF9C because the whole part sits in the low 16 bits with a zero
// fraction above it, and count -1 is sent as all ones.
TEST_F(ScanBoxTest, SendsTheSettingsInOrderAsCapabilities) {
  ScanBoxSetResolution(box, 300);
  ScanBoxSetBrightnessContrast(box, -100, 250);
  ScanBoxSetDuplex(box, 1);
  dsmFakeSetScript(script({page(GrayDib())}));
  ASSERT_EQ(ScanBoxAcquire(box, -1, TWPT_RGB, SCANBOX_FEEDER | SCANBOX_SHOW_UI | SCANBOX_INDICATORS), 1);
  const std::vector<DsmFakeCapSet> expected = {
      {ICAP_UNITS, TWTY_UINT16, TWUN_INCHES}, {ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB},
      {ICAP_UNITS, TWTY_UINT16, TWUN_INCHES}, {ICAP_XRESOLUTION, TWTY_FIX32, 300},
      {ICAP_YRESOLUTION, TWTY_FIX32, 300},    {CAP_INDICATORS, TWTY_BOOL, 1},
      {CAP_DUPLEXENABLED, TWTY_BOOL, 1},      {ICAP_BRIGHTNESS, TWTY_FIX32, 0xFF9Cu},  // Whole -100, Frac 0
      {ICAP_CONTRAST, TWTY_FIX32, 250},       {ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE},
      {CAP_FEEDERENABLED, TWTY_BOOL, 1},      {CAP_XFERCOUNT, TWTY_UINT16, 0xFFFFFFFFu},
  };
  const std::vector<DsmFakeCapSet> log = dsmFakeCapabilityLog();
  ASSERT_EQ(log.size(), expected.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].cap, expected[i].cap) << i;
    EXPECT_EQ(log[i].itemType, expected[i].itemType) << i;
    EXPECT_EQ(log[i].item, expected[i].item) << i;
  }
  EXPECT_EQ(dsmFakeLastShowUI(), 1);
}

// Both units and pixel type are refused, yet the job still returns 1 and delivers the page; the
// error left behind is code 21 about inches.
TEST_F(ScanBoxTest, RefusedUnitsAreReportedAndTheJobGoesOn) {
  DsmFakeScript s = script({page(GrayDib())});
  s.refusedCaps = {ICAP_UNITS, ICAP_PIXELTYPE};
  dsmFakeSetScript(s);
  EXPECT_EQ(ScanBoxAcquire(box, -1, TWPT_GRAY, SCANBOX_FEEDER), 1);
  EXPECT_EQ(ScanBoxLastErrorCode(box), 21);
  EXPECT_STREQ(ScanBoxLastErrorMessage(box), "Failed to set inches");
  EXPECT_EQ(received.images.size(), 1u);
  // Without units the resolution is not sent.
  for (const DsmFakeCapSet& s : dsmFakeCapabilityLog()) EXPECT_NE(s.cap, ICAP_XRESOLUTION);
}

// Columns after the name are the script, count, flags, the three callback triggers, transfer
// mechanism, expected result, images received, error code, message and pages left with the source.
// For example "cancelled transfer" takes one page, stops at the cancel and leaves the third page
// unread.
TEST_F(ScanBoxTest, JobsEndAsTheSourceAndTheCallbackSay) {
  const auto gray = page(GrayDib());
  const auto upsideDown = page(GrayDib(8, -4));
  struct Case {
    const char* name;
    DsmFakeScript script;
    int count;
    TW_UINT32 flags;
    int refuseAt, throwAt, closeAt;
    int mechanism;
    int result;
    std::size_t images;
    int error;
    const char* message;
    std::size_t pagesLeft;
  } cases[] = {
      {"feeder takes every page", script({gray, gray, gray}), -1, 1, -1, -1, -1, 0, 1, 3, 0, "", 0},
      {"without the feeder one page", script({gray, gray, gray}), -1, 0, -1, -1, -1, 0, 1, 1, 0, "", 2},
      {"count limits the pages", script({gray, gray, gray}), 2, 1, -1, -1, -1, 0, 1, 2, 0, "", 1},
      {"unknown pending count", script({gray, gray, gray}, false, false, false), -1, 1, -1, -1, -1, 0, 1, 3,
       0, "", 0},
      {"nothing to scan", script({}), -1, 1, -1, -1, -1, 0, 1, 0, 0, "", 0},
      {"negative height is skipped", script({gray, upsideDown, gray}), -1, 1, -1, -1, -1, 0, 1, 2, 0, "", 0},
      {"cancelled transfer", script({gray, failing(TWRC_CANCEL), gray}), -1, 1, -1, -1, -1, 0, 0, 1, 107,
       "User cancelled scan job", 1},
      {"failed transfer fails the job", script({gray, failing(TWRC_FAILURE), gray}), -1, 1, -1, -1, -1, 0, 0,
       1, 101, "An error in image transferring (TWAIN-code=1)", 1},
      {"callback refuses image 2", script({gray, gray, gray}), -1, 1, 2, -1, -1, 0, 0, 1, 108,
       "User callback reject dib", 1},
      {"callback throws", script({gray, gray}), -1, 1, -1, 1, -1, 0, 0, 0, 108, "Unknow exception", 1},
      {"close during the job", script({gray, gray, gray}), -1, 1, -1, -1, 1, 0, 1, 1, 0, "", 2},
      {"transfer mechanism not native", script({gray}), -1, 1, -1, -1, -1, 1, 0, 0, 0, "", 1},
      {"source cannot be enabled", script({gray}, false, true), -1, 1, -1, -1, -1, 0, 0, 0, 101,
       "Cannot enable source (TWAIN-code=1)", 1},
      {"source cannot be opened", script({gray}, true), -1, 1, -1, -1, -1, 0, 0, 0, 10,
       "Cannot open 'Flatbed' (TWAIN-code=1)", 1},
  };
  // One context serves every case, so the checks at the end of the loop also show that no job
  // leaves the source enabled, the source open or the manager open for the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dsmFakeSetScript(c.script);
    received = Received{};
    received.refuseAt = c.refuseAt;
    received.throwAt = c.throwAt;
    received.closeAt = c.closeAt;
    // Set on every case because the context is reused; otherwise the non-native mechanism would
    // carry into later cases.
    ScanBoxSetTransferMechanism(box, c.mechanism);
    ScanBoxSelectSource(box, "Flatbed");
    EXPECT_EQ(ScanBoxAcquire(box, c.count, TWPT_GRAY, c.flags), c.result);
    EXPECT_EQ(received.images.size(), c.images);
    EXPECT_EQ(box->imagesReceived, static_cast<int>(c.images));
    EXPECT_EQ(ScanBoxLastErrorCode(box), c.error);
    EXPECT_STREQ(ScanBoxLastErrorMessage(box), c.message);
    EXPECT_EQ(dsmFakePagesLeft(), c.pagesLeft);
    EXPECT_FALSE(box->sourceEnabled);
    EXPECT_FALSE(box->sourceOpen);
    EXPECT_FALSE(dsmIsOpen()) << "source and manager are closed again";
  }
}

// A name not in the list fails with error 10 before anything is left open, and an empty name asks
// for the default, which with default -1 gives the "No sources available" message.
TEST_F(ScanBoxTest, AnUnlistedOrMissingDefaultSourceIsReported) {
  ScanBoxSelectSource(box, "Scanner in the next room");
  EXPECT_EQ(ScanBoxAcquire(box, 1, TWPT_GRAY, 0), 0);
  EXPECT_EQ(ScanBoxLastErrorCode(box), 10);
  EXPECT_STREQ(ScanBoxLastErrorMessage(box),
               "Cannot open 'Scanner in the next room', source not available in System");
  EXPECT_FALSE(dsmIsOpen());

  dsmFakeSetSources({"Flatbed"}, -1);
  ScanBoxSelectSource(box, "");
  EXPECT_EQ(ScanBoxAcquire(box, 1, TWPT_GRAY, 0), 0);
  EXPECT_STREQ(ScanBoxLastErrorMessage(box), "Cannot open default source. No sources available");
}

// When the caller opens the source itself, the job only disables it afterwards; source and manager
// stay open until ScanBoxClose.
TEST_F(ScanBoxTest, ASourceOpenedByTheCallerStaysOpenUntilClose) {
  dsmFakeSetScript(script({page(GrayDib()), page(GrayDib())}));
  ASSERT_TRUE(ScanBoxOpenSource(box));
  EXPECT_EQ(ScanBoxAcquire(box, -1, TWPT_GRAY, SCANBOX_FEEDER), 1);
  EXPECT_EQ(received.images.size(), 2u);
  EXPECT_TRUE(box->sourceOpen);
  EXPECT_FALSE(box->sourceEnabled);
  EXPECT_TRUE(dsmIsOpen());
  ScanBoxClose(box);  // the job has ended: close source and manager
  EXPECT_FALSE(box->sourceOpen);
  EXPECT_FALSE(dsmIsOpen());
}

// A 20-pixel 1-bit row takes ((20 + 31) / 32) * 4 = 4 bytes, so three rows give the 12 bytes
// checked; normalising a (white, black) table swaps the entries and inverts every bit, turning
// 0x0F into 0xF0 with the picture unchanged.
TEST(ScanBoxBitonalTest, WhiteOnBlackTablesAreTurnedRoundKeepingThePicture) {
  struct Case {
    const char* name;
    RGBQUAD entry0, entry1;
    std::uint8_t fill;
    bool inverted;
  } cases[] = {
      {"(white, black) is normalised", kWhite, kBlack, 0x0F, true},
      {"(black, white) is left as it is", kBlack, kWhite, 0x0F, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> dib = MakeDib(20, 3, 1, {c.entry0, c.entry1}, c.fill);
    GmHandle h = gmAlloc(GM_MOVEABLE, dib.size());
    std::memcpy(gmLock(h), dib.data(), dib.size());
    gmUnlock(h);
    ScanBoxNormalizeBitonalDib(h);
    const scantest::DibView v = scantest::ReadDib(h);
    EXPECT_TRUE(scantest::SameColour(v.table[0], kBlack));
    EXPECT_TRUE(scantest::SameColour(v.table[1], kWhite));
    ASSERT_EQ(v.bits.size(), 12u);
    for (std::uint8_t b : v.bits) EXPECT_EQ(b, c.inverted ? 0xF0 : 0x0F);
    gmFree(h);
  }

  // Rows that reach past the block are not touched.
  std::vector<std::uint8_t> cut = MakeDib(20, 3, 1, {kWhite, kBlack}, 0x0F);
  // Dropping four bytes removes one whole row, so the block is shorter than the header says; the
  // function then leaves both table and bits as they were, with entry 1 still black.
  cut.resize(cut.size() - 4);
  GmHandle h = gmAlloc(GM_MOVEABLE, cut.size());
  std::memcpy(gmLock(h), cut.data(), cut.size());
  gmUnlock(h);
  ScanBoxNormalizeBitonalDib(h);
  const scantest::DibView v = scantest::ReadDib(h);
  EXPECT_TRUE(scantest::SameColour(v.table[1], kBlack));
  for (std::uint8_t b : v.bits) EXPECT_EQ(b, 0x0F);
  gmFree(h);
}

// Four pages are scripted: a 16x16 grayscale missing its last byte, a 20-byte block shorter than a
// header, a sound 16x2 bitonal page with a (white, black) table, and a 7-bit page. The job still
// returns 1, and the bitonal fill 0xFF (all black under that table) becomes 0x00 once the table is
// turned round.
TEST_F(ScanBoxTest, ReceivedImagesAreCheckedAndNormalised) {
  std::vector<std::uint8_t> truncated = GrayDib(16, 16);
  truncated.resize(truncated.size() - 1);
  std::vector<std::uint8_t> headerOnly = GrayDib();
  headerOnly.resize(20);
  dsmFakeSetScript(script({page(truncated), page(headerOnly), page(MakeDib(16, 2, 1, {kWhite, kBlack}, 0xFF)),
                           page(MakeDib(16, 2, 7, {}, 0))}));
  EXPECT_EQ(ScanBoxAcquire(box, -1, TWPT_BW, SCANBOX_FEEDER), 1);
  ASSERT_EQ(received.images.size(), 1u) << "only the sound bitonal page arrives";
  const scantest::DibView& v = received.images[0];
  EXPECT_EQ(v.header.biBitCount, 1);
  EXPECT_TRUE(scantest::SameColour(v.table[0], kBlack));
  EXPECT_EQ(v.bits[0], 0x00) << "all-black picture: bits cleared once black is entry 0";
}

}  // namespace
