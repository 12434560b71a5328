// Variant properties keep values of their own type, and the tree browser
// shows them with working editors, disabled groups and inherited colours.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QTreeWidget>
#include <memory>

#include "qttreepropertybrowser.h"
#include "qtvariantproperty.h"

namespace {

// Each test gets a fresh manager, which deletes its properties when the test ends.
class PropertyBrowserTest : public ::testing::Test {
 protected:
  QtVariantPropertyManager manager;
};

// The cases run in order on the same properties, so an ignored value must leave the value of the
// case before it.
TEST_F(PropertyBrowserTest, ValuesAreConvertedToThePropertyType) {
  QtVariantProperty* flag = manager.addProperty(QVariant::Bool, "Flag");
  QtVariantProperty* choice = manager.addProperty(QtVariantPropertyManager::enumTypeId(), "Choice");
  choice->setAttribute("enumNames", QStringList{"a", "b", "c"});

  struct Case {
    QtVariantProperty* property;
    QVariant given;
    QVariant expected;
  };
  // The last three choice cases expect 1 because each is refused and keeps the value that {choice,
  // 1} set.
  const Case cases[] = {
      {flag, QString("true"), true},  // settings read back bools as text
      {flag, QString("false"), false},
      {flag, 1, true},
      {flag, 0, false},
      {choice, QString("2"), 2},  // index given as text
      {choice, 1, 1},
      {choice, 3, 1},             // beyond the names: ignored
      {choice, -1, 1},            // negative: ignored
      {choice, QString("x"), 1},  // not a number: ignored
  };
  for (const Case& c : cases) {
    c.property->setValue(c.given);
    EXPECT_EQ(c.property->value(), c.expected)
        << c.property->propertyName().toStdString() << " given " << c.given.toString().toStdString();
    // Equality alone is not enough: the value must hold the property's own type, so "2" must be
    // stored as int 2.
    EXPECT_EQ(c.property->value().userType(), c.expected.userType());
  }
}

TEST_F(PropertyBrowserTest, EnumWithoutNamesHoldsMinusOne) {
  // A new enum has no names and holds -1.
  QtVariantProperty* choice = manager.addProperty(QtVariantPropertyManager::enumTypeId(), "Choice");
  EXPECT_EQ(choice->value().toInt(), -1);
  choice->setAttribute("enumNames", QStringList());
  // With no names, every index is out of range, so 0 is refused.
  choice->setValue(0);
  EXPECT_EQ(choice->value().toInt(), -1);

  choice->setAttribute("enumNames", QStringList{"a", "b", "c"});
  choice->setValue(2);
  choice->setAttribute("enumNames", QStringList{"a"});  // the index no longer names anything
  EXPECT_EQ(choice->value().toInt(), 0);
  // Emptying the names moves the index back to -1.
  choice->setAttribute("enumNames", QStringList());
  EXPECT_EQ(choice->value().toInt(), -1);

  // Rect is not a supported type, so no property is made.
  EXPECT_EQ(manager.addProperty(QVariant::Rect, "Unsupported"), nullptr);
  // A group holds no value, so its value is invalid.
  EXPECT_FALSE(manager.addProperty(QtVariantPropertyManager::groupTypeId(), "Group")->value().isValid());
}

TEST_F(PropertyBrowserTest, SubPropertiesFormATreeWithoutCycles) {
  QtVariantProperty* group = manager.addProperty(QtVariantPropertyManager::groupTypeId(), "Group");
  QtVariantProperty* inner = manager.addProperty(QtVariantPropertyManager::groupTypeId(), "Inner");
  group->addSubProperty(inner);
  group->addSubProperty(inner);  // once only
  inner->addSubProperty(group);  // would make a cycle
  // A property lies in its own subtree, so adding it under itself is refused.
  group->addSubProperty(group);
  EXPECT_EQ(group->subProperties(), QList<QtProperty*>{inner});
  EXPECT_TRUE(inner->subProperties().isEmpty());
}

// Builds a group with two children under a browser that already has a factory for the manager, so
// items get editors as they are made.
class TreeBrowserTest : public PropertyBrowserTest {
 protected:
  void SetUp() override {
    browser = std::make_unique<QtTreePropertyBrowser>();
    // No item exists yet; the call only watches the manager and records the factory.
    browser->setFactoryForManager(&manager, &factory);
    group = manager.addProperty(QtVariantPropertyManager::groupTypeId(), "Group");
    flag = manager.addProperty(QVariant::Bool, "Flag");
    choice = manager.addProperty(QtVariantPropertyManager::enumTypeId(), "Choice");
    choice->setAttribute("enumNames", QStringList{"one", "two"});
    group->addSubProperty(flag);
    group->addSubProperty(choice);
  }
  // The browser and its editors are destroyed while the manager and the factory still live.
  void TearDown() override { browser.reset(); }

  QtVariantEditorFactory factory;
  std::unique_ptr<QtTreePropertyBrowser> browser;
  QtVariantProperty* group = nullptr;
  QtVariantProperty* flag = nullptr;
  QtVariantProperty* choice = nullptr;
};

TEST_F(TreeBrowserTest, EditorsAndPropertiesFollowEachOther) {
  QtBrowserItem* top = browser->addProperty(group);
  ASSERT_EQ(browser->topLevelItems(), QList<QtBrowserItem*>{top});
  EXPECT_EQ(browser->addProperty(group), top);  // shown once at the top level
  ASSERT_EQ(top->children().size(), 2);
  EXPECT_EQ(browser->treeItem(top)->childCount(), 2);
  EXPECT_EQ(browser->treeItem(top->children()[1])->text(0), "Choice");
  EXPECT_EQ(browser->editor(top), nullptr);  // a group has no editor

  // Child 0 is the bool and child 1 the enum, in the order they were added.
  auto* check = qobject_cast<QCheckBox*>(browser->editor(top->children()[0]));
  auto* combo = qobject_cast<QComboBox*>(browser->editor(top->children()[1]));
  ASSERT_TRUE(check && combo);
  // The combo box is filled from the two enum names.
  EXPECT_EQ(combo->count(), 2);

  // Widget to manager: the edits go through the connected lambdas to setValue.
  check->setChecked(true);
  combo->setCurrentIndex(1);
  EXPECT_EQ(flag->value(), QVariant(true));
  EXPECT_EQ(choice->value(), QVariant(1));

  // Manager to widget: valueChanged reaches slotValueChanged, which calls updateEditor.
  flag->setValue(false);
  choice->setValue(0);
  EXPECT_FALSE(check->isChecked());
  EXPECT_EQ(combo->currentIndex(), 0);

  // A sub-property added while shown gets its row at the end.
  QtVariantProperty* late = manager.addProperty(QVariant::Bool, "Late");
  // The insert notice names choice as `after`, so the new row goes at index 2.
  group->addSubProperty(late);
  ASSERT_EQ(top->children().size(), 3);
  EXPECT_EQ(browser->treeItem(top)->child(2)->text(0), "Late");
  group->removeSubProperty(late);
  EXPECT_EQ(top->children().size(), 2);
}

TEST_F(TreeBrowserTest, DisabledGroupDisablesItsChildrenAndColoursAreInherited) {
  // The group is disabled before it is shown, so the children are disabled as their items are
  // made.
  group->setEnabled(false);
  QtBrowserItem* top = browser->addProperty(group);
  for (QtBrowserItem* child : top->children()) {
    EXPECT_FALSE(browser->treeItem(child)->flags() & Qt::ItemIsEnabled);
    EXPECT_FALSE(browser->editor(child)->isEnabled());
  }
  group->setEnabled(true);
  // Enabling the group must reach the editors of its children as well.
  for (QtBrowserItem* child : top->children()) EXPECT_TRUE(browser->editor(child)->isEnabled());

  const QColor colour(255, 255, 222);
  browser->setBackgroundColor(top, colour);
  EXPECT_EQ(browser->backgroundColor(top), colour);
  // The child has no colour of its own, yet inherits the top item's.
  EXPECT_FALSE(browser->backgroundColor(top->children()[0]).isValid());
  EXPECT_EQ(browser->calculatedBackgroundColor(top->children()[0]), colour);
  // The inherited colour reaches the child row's brush.
  EXPECT_EQ(browser->treeItem(top->children()[0])->background(0).color(), colour);

  browser->setPropertiesWithoutValueMarked(true);
  // Only the group has no value, so only its row spans.
  EXPECT_TRUE(browser->treeItem(top)->isFirstColumnSpanned());
  EXPECT_FALSE(browser->treeItem(top->children()[0])->isFirstColumnSpanned());
}

TEST_F(TreeBrowserTest, PropertiesGoingAwayTakeTheirItems) {
  browser->addProperty(group);
  // Set by name through Qt's property system; the settings must reach the tree widget.
  browser->setProperty("alternatingRowColors", true);
  browser->setProperty("headerVisible", false);
  EXPECT_TRUE(browser->treeWidget()->alternatingRowColors());
  EXPECT_TRUE(browser->treeWidget()->isHeaderHidden());

  // clear emits propertyDestroyed for each property, which removes their items and the rows
  // beneath them.
  manager.clear();
  EXPECT_TRUE(browser->topLevelItems().isEmpty());
  EXPECT_EQ(browser->treeWidget()->topLevelItemCount(), 0);
}

TEST_F(TreeBrowserTest, ManagerDestroyedBeforeBrowser) {
  auto local = std::make_unique<QtVariantPropertyManager>();
  browser->setFactoryForManager(local.get(), &factory);
  QtVariantProperty* own = local->addProperty(QVariant::Bool, "Own");
  browser->addProperty(own);
  ASSERT_EQ(browser->topLevelItems().size(), 1);
  // Destroying the manager clears its properties, and with them their items, before the browser
  // drops its records of the manager.
  local.reset();
  EXPECT_TRUE(browser->topLevelItems().isEmpty());
}

}  // namespace
