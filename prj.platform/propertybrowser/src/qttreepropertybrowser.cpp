/*
 * Shows properties as rows of a two-column QTreeWidget. Each place a property appears gets a
 * QtBrowserItem, mapped to its row, an optional editor widget and an optional colour of its own.
 * Managers are watched from first use. Their insert, remove, change and destroy signals create,
 * delete or refresh the matching items, and a variant manager's value and attribute changes
 * refresh them too. updateItem is where a row's text, font, editor, enabled flag and background
 * are written. Because one property can sit under several parents, items are looked up through the
 * multi-map `shown`.
 */
#include "qttreepropertybrowser.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "qtvariantproperty.h"

QtTreePropertyBrowser::QtTreePropertyBrowser(QWidget* parent) : QWidget(parent), tree(new QTreeWidget(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tree);
  tree->setColumnCount(2);
  tree->setHeaderLabels({tr("Property"), tr("Value")});
  tree->setRootIsDecorated(true);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  // Names are shown whole; the editors take the rest of the width.
  tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  tree->header()->setSectionResizeMode(1, QHeaderView::Stretch);
}

// Each deleteItem call takes the item out of topItems, so the loop ends.
QtTreePropertyBrowser::~QtTreePropertyBrowser() {
  // The items only; the properties belong to their managers.
  while (!topItems.isEmpty()) deleteItem(topItems.last());
}

// The width is the widest editor hint, plus the name column's content width, the frame on both
// sides and a vertical scroll bar. It is used only when larger than the widget's own hint.
QSize QtTreePropertyBrowser::sizeHint() const {
  int editorWidth = 0;
  for (QWidget* editor : editors) editorWidth = std::max(editorWidth, editor->sizeHint().width());
  QSize hint = QWidget::sizeHint();
  // Through the base class, where the column hint is public; the tree
  // view adds its indentation.
  const int needed = static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(0) + editorWidth +
                     2 * tree->frameWidth() + tree->verticalScrollBar()->sizeHint().width();
  hint.setWidth(std::max(hint.width(), needed));
  return hint;
}

void QtTreePropertyBrowser::watchManager(QtAbstractPropertyManager* manager) {
  // Each manager is connected once; null is ignored.
  if (!manager || watched.contains(manager)) return;
  watched.append(manager);
  connect(manager, &QtAbstractPropertyManager::propertyInserted, this,
          &QtTreePropertyBrowser::slotPropertyInserted);
  connect(manager, &QtAbstractPropertyManager::propertyRemoved, this,
          &QtTreePropertyBrowser::slotPropertyRemoved);
  connect(manager, &QtAbstractPropertyManager::propertyChanged, this,
          &QtTreePropertyBrowser::slotPropertyChanged);
  connect(manager, &QtAbstractPropertyManager::propertyDestroyed, this,
          &QtTreePropertyBrowser::slotPropertyDestroyed);
  // Lets the browser drop its records of a manager that is destroyed before it.
  connect(manager, &QObject::destroyed, this, &QtTreePropertyBrowser::slotManagerDestroyed);
  // Only a variant manager has value signals. The signalled value is dropped and the row is
  // refreshed from the manager itself.
  if (auto* variant = qobject_cast<QtVariantPropertyManager*>(manager)) {
    connect(variant, &QtVariantPropertyManager::valueChanged, this,
            [this](QtProperty* property, const QVariant&) { slotValueChanged(property); });
    connect(variant, &QtVariantPropertyManager::attributeChanged, this,
            [this](QtProperty* property, const QString&, const QVariant&) { slotValueChanged(property); });
  }
}

void QtTreePropertyBrowser::setFactoryForManager(QtVariantPropertyManager* manager,
                                                 QtVariantEditorFactory* factory) {
  // A null factory may still be stored. updateItem then finds no factory, and the rows show text
  // instead of editors.
  if (!manager) return;
  watchManager(manager);
  factories.insert(manager, factory);
  // Items shown already get (or lose) their editors.
  for (QtBrowserItem* item : shown.values()) {
    if (item->property()->propertyManager() != manager) continue;
    // The old editor goes first so that updateItem builds a fresh one from the new factory, or
    // none; take gives null for an item without an editor.
    delete editors.take(item);
    updateItem(item);
  }
}

QtBrowserItem* QtTreePropertyBrowser::addProperty(QtProperty* property) {
  if (!property) return nullptr;
  // A property already at the top level gets its existing item back, so it shows there at most
  // once; it may still appear elsewhere as a sub-property.
  for (QtBrowserItem* item : topItems)
    if (item->property() == property) return item;
  watchManager(property->propertyManager());
  // New top-level properties go after the last top item.
  return createItem(property, nullptr, topItems.isEmpty() ? nullptr : topItems.last());
}

void QtTreePropertyBrowser::removeProperty(QtProperty* property) {
  // Iterates over a copy, because deleteItem removes from topItems.
  for (QtBrowserItem* item : QList<QtBrowserItem*>(topItems))
    if (item->property() == property) deleteItem(item);
}

QList<QtBrowserItem*> QtTreePropertyBrowser::items(QtProperty* property) const {
  // Every item of the property, wherever it sits; empty when it is not shown.
  return shown.values(property);
}

QtBrowserItem* QtTreePropertyBrowser::createItem(QtProperty* property, QtBrowserItem* parent,
                                                 QtBrowserItem* after) {
  auto* item = new QtBrowserItem(property, parent);
  QList<QtBrowserItem*>& siblings = parent ? parent->kids : topItems;
  // The slot right after `after`, or 0 for null. An `after` that is not among the siblings gives
  // indexOf -1, which also means position 0.
  const int position = after ? siblings.indexOf(after) + 1 : 0;
  siblings.insert(position, item);
  shown.insert(property, item);

  auto* row = new QTreeWidgetItem;
  // The parent's row already exists, because a parent item is built before its children.
  if (parent)
    rows.value(parent)->insertChild(position, row);
  else
    tree->insertTopLevelItem(position, row);
  rows.insert(item, row);
  row->setExpanded(true);

  // The item is filled before its children exist. The children are then built recursively, each
  // after the previous one, so their order follows subProperties; each child computes its own
  // enabled state and colour from its ancestors.
  updateItem(item);
  QtBrowserItem* previous = nullptr;
  for (QtProperty* child : property->subProperties()) previous = createItem(child, item, previous);
  return item;
}

void QtTreePropertyBrowser::deleteItem(QtBrowserItem* item) {
  while (!item->kids.isEmpty()) deleteItem(item->kids.last());
  if (item->up)
    item->up->kids.removeOne(item);
  else
    topItems.removeOne(item);
  // Removing the key and value pair drops only this item, leaving the property's other items in
  // place.
  shown.remove(item->property(), item);
  colours.remove(item);
  // The editor is deleted before its row.
  delete editors.take(item);
  delete rows.take(item);  // takes the row out of the tree
  delete item;
}

void QtTreePropertyBrowser::updateItem(QtBrowserItem* item) {
  QtProperty* property = item->property();
  QTreeWidgetItem* row = rows.value(item);
  row->setText(0, property->propertyName());
  row->setToolTip(0, property->propertyName());

  // Marking applies only to properties without a value: their name spans both columns in bold.
  // Unmarking clears both again.
  const bool marked = markWithoutValue && !property->hasValue();
  row->setFirstColumnSpanned(marked);
  QFont font = row->font(0);
  font.setBold(marked);
  row->setFont(0, font);

  auto* manager = qobject_cast<QtVariantPropertyManager*>(property->propertyManager());
  QtVariantEditorFactory* factory = manager ? factories.value(manager) : nullptr;
  QWidget* editor = editors.value(item);
  // An editor is made at most once per item, and only for a property with a value whose manager
  // has a factory. createEditor can still give null, and then the value shows as text.
  if (!editor && factory && property->hasValue()) {
    editor = factory->createEditor(manager, property, nullptr);
    if (editor) {
      // Lets the row's background colour show behind the editor.
      editor->setAutoFillBackground(false);
      editors.insert(item, editor);
      tree->setItemWidget(row, 1, editor);
    }
  }
  // An editor reads the value from the manager; a row without an editor shows valueText.
  if (editor)
    QtVariantEditorFactory::updateEditor(editor, manager, property);
  else
    row->setText(1, property->valueText());

  updateEnabled(item);
  updateBackground(item);
}

void QtTreePropertyBrowser::updateEnabled(QtBrowserItem* item) {
  bool enabled = true;
  // The row is enabled only when the item and every ancestor are enabled; for example, a disabled
  // group disables each child row and its editor.
  for (QtBrowserItem* up = item; up; up = up->parent()) enabled = enabled && up->property()->isEnabled();
  QTreeWidgetItem* row = rows.value(item);
  row->setFlags(enabled ? (row->flags() | Qt::ItemIsEnabled) : (row->flags() & ~Qt::ItemIsEnabled));
  if (QWidget* editor = editors.value(item)) editor->setEnabled(enabled);
  // Recurses because this item's state decides that of everything below it.
  for (QtBrowserItem* child : item->kids) updateEnabled(child);
}

void QtTreePropertyBrowser::updateBackground(QtBrowserItem* item) {
  // An invalid colour sets an empty brush, which leaves the tree's own background.
  const QColor colour = calculatedBackgroundColor(item);
  QTreeWidgetItem* row = rows.value(item);
  for (int column = 0; column < 2; ++column)
    row->setBackground(column, colour.isValid() ? QBrush(colour) : QBrush());
  // Children are redone because they may inherit this item's colour.
  for (QtBrowserItem* child : item->kids) updateBackground(child);
}

void QtTreePropertyBrowser::setBackgroundColor(QtBrowserItem* item, const QColor& color) {
  // Items this browser does not know are ignored.
  if (!rows.contains(item)) return;
  // An invalid colour removes the item's own colour, so it inherits again.
  if (color.isValid())
    colours.insert(item, color);
  else
    colours.remove(item);
  updateBackground(item);
}

// Only the item's own colour; invalid when it inherits.
QColor QtTreePropertyBrowser::backgroundColor(QtBrowserItem* item) const { return colours.value(item); }

QColor QtTreePropertyBrowser::calculatedBackgroundColor(QtBrowserItem* item) const {
  // The nearest own colour up the chain: first the item, then its parent and so on. A child of a
  // coloured top item gets the top item's colour; with none, an invalid colour.
  for (QtBrowserItem* up = item; up; up = up->parent())
    if (colours.contains(up)) return colours.value(up);
  return QColor();
}

void QtTreePropertyBrowser::setPropertiesWithoutValueMarked(bool mark) {
  if (markWithoutValue == mark) return;
  markWithoutValue = mark;
  // Every item is refreshed, since the mark depends on each property's hasValue.
  for (QtBrowserItem* item : shown.values()) updateItem(item);
}

void QtTreePropertyBrowser::slotPropertyInserted(QtProperty* property, QtProperty* parent,
                                                 QtProperty* after) {
  // The new property goes under every item of its parent, and nothing happens when the parent is
  // not shown. `after` is looked up among that item's children; when it is not found, or is null,
  // the new item goes first.
  for (QtBrowserItem* parentItem : shown.values(parent)) {
    QtBrowserItem* afterItem = nullptr;
    for (QtBrowserItem* sibling : parentItem->kids)
      if (sibling->property() == after) afterItem = sibling;
    createItem(property, parentItem, afterItem);
  }
}

void QtTreePropertyBrowser::slotPropertyRemoved(QtProperty* property, QtProperty* parent) {
  // Iterates over a copy of kids, because deleteItem changes the list.
  for (QtBrowserItem* parentItem : shown.values(parent))
    for (QtBrowserItem* child : QList<QtBrowserItem*>(parentItem->kids))
      if (child->property() == property) deleteItem(child);
}

void QtTreePropertyBrowser::slotPropertyChanged(QtProperty* property) {
  for (QtBrowserItem* item : shown.values(property)) updateItem(item);
}

void QtTreePropertyBrowser::slotPropertyDestroyed(QtProperty* property) {
  // Items of the property go, with the items beneath them.
  while (shown.contains(property)) deleteItem(shown.value(property));
}

void QtTreePropertyBrowser::slotValueChanged(QtProperty* property) {
  for (QtBrowserItem* item : shown.values(property)) updateItem(item);
}

void QtTreePropertyBrowser::slotManagerDestroyed(QObject* manager) {
  // Compared as plain objects: the manager is already half destroyed.
  watched.removeAll(manager);
  factories.remove(manager);
}

bool QtTreePropertyBrowser::rootIsDecorated() const { return tree->rootIsDecorated(); }

void QtTreePropertyBrowser::setRootIsDecorated(bool show) { tree->setRootIsDecorated(show); }

bool QtTreePropertyBrowser::alternatingRowColors() const { return tree->alternatingRowColors(); }

void QtTreePropertyBrowser::setAlternatingRowColors(bool enable) { tree->setAlternatingRowColors(enable); }

// The browser's flag is the inverse of the tree's hidden header.
bool QtTreePropertyBrowser::isHeaderVisible() const { return !tree->isHeaderHidden(); }

void QtTreePropertyBrowser::setHeaderVisible(bool visible) { tree->setHeaderHidden(!visible); }
