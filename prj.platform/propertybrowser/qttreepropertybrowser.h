// The tree-shaped property browser of the option panel, over a QTreeWidget:
// one row per browser item, the property's name in the first column and its
// value editor (or its value text) in the second.
#pragma once

#include <QColor>
#include <QHash>
#include <QWidget>

#include "qtpropertybrowser.h"

class QTreeWidget;
class QTreeWidgetItem;
class QtVariantEditorFactory;
class QtVariantPropertyManager;

class QtTreePropertyBrowser : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool rootIsDecorated READ rootIsDecorated WRITE setRootIsDecorated)
  Q_PROPERTY(bool alternatingRowColors READ alternatingRowColors WRITE setAlternatingRowColors)
  Q_PROPERTY(bool headerVisible READ isHeaderVisible WRITE setHeaderVisible)

 public:
  explicit QtTreePropertyBrowser(QWidget* parent = nullptr);
  ~QtTreePropertyBrowser() override;

  // Wide enough for the longest name beside the widest editor.
  QSize sizeHint() const override;

  // Properties of this manager get their editors from this factory.
  void setFactoryForManager(QtVariantPropertyManager* manager, QtVariantEditorFactory* factory);

  // Shows the property (with its sub-properties) at the top level, after the
  // ones already there; returns the new item. A property shown already at
  // the top level keeps its item.
  QtBrowserItem* addProperty(QtProperty* property);
  void removeProperty(QtProperty* property);
  QList<QtBrowserItem*> topLevelItems() const { return topItems; }
  // Every item that shows the property.
  QList<QtBrowserItem*> items(QtProperty* property) const;

  // The item's background; items without a colour of their own take their
  // nearest ancestor's.
  void setBackgroundColor(QtBrowserItem* item, const QColor& color);
  QColor backgroundColor(QtBrowserItem* item) const;
  QColor calculatedBackgroundColor(QtBrowserItem* item) const;

  // Rows of properties without value (groups) span both columns in bold.
  bool propertiesWithoutValueMarked() const { return markWithoutValue; }
  void setPropertiesWithoutValueMarked(bool mark);

  bool rootIsDecorated() const;
  void setRootIsDecorated(bool show);
  bool alternatingRowColors() const;
  void setAlternatingRowColors(bool enable);
  bool isHeaderVisible() const;
  void setHeaderVisible(bool visible);

  // The tree that shows the properties, its row for an item, and the editor
  // in that row (null where the value is shown as text).
  QTreeWidget* treeWidget() const { return tree; }
  QTreeWidgetItem* treeItem(QtBrowserItem* item) const { return rows.value(item); }
  QWidget* editor(QtBrowserItem* item) const { return editors.value(item); }

 private slots:
  void slotPropertyInserted(QtProperty* property, QtProperty* parent, QtProperty* after);
  void slotPropertyRemoved(QtProperty* property, QtProperty* parent);
  void slotPropertyChanged(QtProperty* property);
  void slotPropertyDestroyed(QtProperty* property);
  void slotValueChanged(QtProperty* property);
  void slotManagerDestroyed(QObject* manager);

 private:
  void watchManager(QtAbstractPropertyManager* manager);
  QtBrowserItem* createItem(QtProperty* property, QtBrowserItem* parent, QtBrowserItem* after);
  void deleteItem(QtBrowserItem* item);
  void updateItem(QtBrowserItem* item);
  void updateEnabled(QtBrowserItem* item);
  void updateBackground(QtBrowserItem* item);

  QTreeWidget* tree;
  QList<QtBrowserItem*> topItems;
  QHash<QtBrowserItem*, QTreeWidgetItem*> rows;
  QHash<QtBrowserItem*, QWidget*> editors;
  QHash<QtBrowserItem*, QColor> colours;
  QMultiHash<QtProperty*, QtBrowserItem*> shown;
  QHash<QObject*, QtVariantEditorFactory*> factories;
  QList<QObject*> watched;
  bool markWithoutValue = false;
};
