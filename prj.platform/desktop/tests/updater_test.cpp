/*
 * Checks that the feed address and the initialized flag are recorded, and that a check passes its
 * title and package-manager text to the presenter.
 */
#include "updater.h"

#include <gtest/gtest.h>

TEST(UpdaterTest, RecordsTheFeedAndPointsToThePackageManager) {
  QString title, text;
  updaterSetPresenter([&](const QString& t, const QString& m) {
    title = t;
    text = m;
  });
  updaterSetAppcastUrl("https://updates.example/data/updates/lanternofficevura/appcast.xml");
  updaterInit();
  EXPECT_TRUE(updaterIsInitialized());
  EXPECT_EQ(updaterAppcastUrl(), "https://updates.example/data/updates/lanternofficevura/appcast.xml");
  updaterCheckWithUi();
  EXPECT_EQ(title, "Check for Updates");
  EXPECT_TRUE(text.contains("package manager")) << text.toStdString();
  // Clears the presenter so later code gets the box again.
  updaterSetPresenter({});
}
