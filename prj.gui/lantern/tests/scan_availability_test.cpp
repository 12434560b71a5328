/*
 * Checks that ScanningDialog::isScanAvailable is true only when the chosen source-manager backend
 * lists sources and names a default one, and that a successful check leaves the manager closed. It
 * ends with no sources and no backend.
 */
#include <gtest/gtest.h>

#include "scandialog.h"
#include "twain_dsm.h"

TEST(ScanAvailabilityTest, NeedsASourceManagerWithADefaultSource) {
  struct Case {
    DsmBackend backend;
    std::vector<std::string> sources;
    int defaultIndex;
    bool available;
  } cases[] = {
      {DsmBackend::None, {}, -1, false},
      {DsmBackend::Fake, {}, -1, false},
      {DsmBackend::Fake, {"Flatbed"}, -1, false},
      {DsmBackend::Fake, {"Flatbed", "Feeder"}, 0, true},
  };
  for (const Case& c : cases) {
    dsmSetBackend(c.backend);
    dsmFakeSetSources(c.sources, c.defaultIndex);
    EXPECT_EQ(ScanningDialog::isScanAvailable(), c.available);
    if (c.available) {
      EXPECT_FALSE(dsmIsOpen()) << "the source manager is closed again";
    }
  }
  dsmFakeSetSources({}, -1);
  dsmSetBackend(DsmBackend::None);
}
