/*
 * Tests the availability kit against the none and fake backends, the fake source manager's call
 * order, and the handle-based memory blocks. Each kit test starts with a recording message
 * handler. TearDown closes the manager, removes the handler, clears the fake sources and returns
 * to the none backend, so no test inherits an open manager or a source list. The captured message
 * and its count live in file-level globals that recordMessage updates.
 */
#include "twain_kit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "global_memory.h"
#include "twain_dsm.h"

namespace {

std::string lastText, lastTitle;
int messages = 0;
// Keeps only the latest text and title but counts every call, so a test can check both the wording
// and that it was sent once.
void recordMessage(const char* text, const char* title) {
  lastText = text;
  lastTitle = title;
  ++messages;
}

class TwainKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages = 0;
    TwainKitSetMessageHandler(recordMessage);
  }
  void TearDown() override {
    // Safe to call in every test, since closing a manager that is not open returns 1.
    TwainKitCloseManager(nullptr);
    TwainKitSetMessageHandler(nullptr);
    dsmFakeSetSources({}, -1);
    dsmSetBackend(DsmBackend::None);
  }
};

TEST_F(TwainKitTest, WithoutSourceManagerNothingIsAvailableAndTheKitSaysWhy) {
  // With this backend dsmLoad fails, so TwainKitDefaultSource takes the open-failure path and
  // calls the handler.
  dsmSetBackend(DsmBackend::None);
  EXPECT_EQ(TwainKitIsAvailable(), 0);
  EXPECT_EQ(TwainKitDefaultSource(nullptr), nullptr);
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(lastText, "Unable to open Source Manager (TWAIN_32.DLL)");
  EXPECT_EQ(lastTitle, "TWAIN Error");

  // Silent without a handler: a headless start must not block.
  TwainKitSetMessageHandler(nullptr);
  // The same failure with no handler still returns null, and the count stays at 1.
  EXPECT_EQ(TwainKitDefaultSource(nullptr), nullptr);
  EXPECT_EQ(messages, 1);
}

TEST_F(TwainKitTest, DefaultSourceDependsOnTheSourcesInstalled) {
  struct Case {
    std::vector<std::string> sources;
    int defaultIndex;
    const char* expected;  // null: no default source
  } cases[] = {
      {{}, -1, nullptr},
      {{"Flatbed"}, -1, nullptr},
      {{"Flatbed", "Feeder"}, 1, "Feeder"},
  };
  // dsmFakeSetSources closes the manager, so each round's TwainKitDefaultSource must open it
  // itself, which dsmIsOpen then confirms.
  for (const Case& c : cases) {
    dsmSetBackend(DsmBackend::Fake);
    dsmFakeSetSources(c.sources, c.defaultIndex);
    EXPECT_EQ(TwainKitIsAvailable(), 1);
    const TW_IDENTITY* id = TwainKitDefaultSource(nullptr);
    if (c.expected) {
      ASSERT_NE(id, nullptr);
      EXPECT_STREQ(id->ProductName, c.expected);
    } else {
      EXPECT_EQ(id, nullptr);
    }
    EXPECT_TRUE(dsmIsOpen());
    EXPECT_EQ(TwainKitCloseManager(nullptr), 1);
    EXPECT_FALSE(dsmIsOpen());
  }
  // The fake backend always opens, so no case reaches the handler, not even those with no default
  // source.
  EXPECT_EQ(messages, 0);
}

// The EXPECT inside records a failure but does not stop the function, which still returns the
// condition code.
TW_UINT16 condition(TW_IDENTITY* app) {
  TW_STATUS status{};
  EXPECT_EQ(dsmEntry(app, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  return status.ConditionCode;
}

TEST_F(TwainKitTest, SourceManagerFollowsTheCallSequence) {
  dsmSetBackend(DsmBackend::Fake);
  dsmFakeSetSources({"A", "B"}, 0);
  TW_IDENTITY app{};
  TW_IDENTITY id{};
  void* parent = nullptr;

  // Nothing but opening works on a closed manager.
  EXPECT_EQ(dsmEntry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_FAILURE);
  // A call on a closed manager fails with TWCC_SEQERROR.
  EXPECT_EQ(condition(&app), TWCC_SEQERROR);
  ASSERT_EQ(dsmEntry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);

  std::vector<std::string> names;
  TW_UINT16 rc = dsmEntry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
  // Enumeration stops on TWRC_ENDOFLIST rather than TWRC_FAILURE, and the names arrive in
  // installation order.
  while (rc == TWRC_SUCCESS) {
    names.push_back(id.ProductName);
    rc = dsmEntry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
  }
  EXPECT_EQ(rc, TWRC_ENDOFLIST);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));

  std::memset(&id, 0, sizeof(id));
  std::strcpy(id.ProductName, "B");
  // Opening succeeds with only ProductName set in the identity.
  ASSERT_EQ(dsmEntry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
  // The manager stays open while a source is open.
  EXPECT_EQ(dsmEntry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_FAILURE);
  EXPECT_EQ(condition(&app), TWCC_SEQERROR);
  // Here the destination is the open source itself.
  EXPECT_EQ(dsmEntry(&app, &id, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id), TWRC_SUCCESS);

  std::strcpy(id.ProductName, "missing");
  // An unknown product name fails with TWCC_NODS. With no source open, the close that follows
  // succeeds.
  EXPECT_EQ(dsmEntry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_FAILURE);
  EXPECT_EQ(condition(&app), TWCC_NODS);
  EXPECT_EQ(dsmEntry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);
}

TEST(GlobalMemoryTest, BlocksAreZeroedSizedAndNotFreedWhileLocked) {
  GmHandle h = gmAlloc(GM_MOVEABLE | GM_ZEROINIT, 64);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gmSize(h), 64u);
  auto* bytes = static_cast<unsigned char*>(gmLock(h));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0);
  // While the lock count is above zero, gmFree hands the same handle back and frees nothing.
  EXPECT_EQ(gmFree(h), h);  // still locked
  // Returns 0 once the count reaches zero, which lets the next gmFree release the block.
  EXPECT_EQ(gmUnlock(h), 0);
  EXPECT_EQ(gmFree(h), nullptr);
  EXPECT_EQ(gmLock(nullptr), nullptr);
  EXPECT_EQ(gmSize(nullptr), 0u);
}

}  // namespace
