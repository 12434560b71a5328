/*
 * Keeps the property tree and who owns it. Each property links to its parents and its children in
 * both directions, and passes name, enabled and structure changes to its manager through the
 * notify calls. The manager owns every property given to adoptProperty. On clear or destruction it
 * deletes them last first, emitting propertyDestroyed for each one before deleting it.
 */
#include "qtpropertybrowser.h"

QtProperty::QtProperty(QtAbstractPropertyManager* owner) : manager(owner) {}

// Unlinks in both directions so that no surviving property keeps a pointer to this one; the
// manager is not told.
QtProperty::~QtProperty() {
  for (QtProperty* parent : parents) parent->children.removeAll(this);
  for (QtProperty* child : children) child->parents.removeAll(this);
}

void QtProperty::setPropertyName(const QString& text) {
  // An equal name returns early, so no change notice goes out.
  if (name == text) return;
  name = text;
  manager->notifyChanged(this);
}

void QtProperty::setEnabled(bool enable) {
  if (enabled == enable) return;
  enabled = enable;
  manager->notifyChanged(this);
}

namespace {
// True when `candidate` is `property` or lies below it.
bool isInSubtree(const QtProperty* property, const QtProperty* candidate) {
  // A depth-first walk over subProperties.
  if (property == candidate) return true;
  for (const QtProperty* child : property->subProperties())
    if (isInSubtree(child, candidate)) return true;
  return false;
}
}  // namespace

void QtProperty::addSubProperty(QtProperty* property) {
  // Refuses null, a child already present, and any property whose subtree holds this one (this one
  // included), so the tree gains no duplicate and no cycle. For example, with inner under group,
  // inner->addSubProperty(group) finds inner below group and returns.
  if (!property || children.contains(property) || isInSubtree(property, this)) return;
  // The old last child is captured before the append; it tells listeners where the new child goes,
  // and null means first.
  QtProperty* after = children.isEmpty() ? nullptr : children.last();
  children.append(property);
  property->parents.append(this);
  manager->notifyInserted(property, this, after);
}

void QtProperty::removeSubProperty(QtProperty* property) {
  // Only a property that really was a child is unlinked and announced.
  if (!children.removeOne(property)) return;
  property->parents.removeAll(this);
  manager->notifyRemoved(property, this);
}

QtAbstractPropertyManager::QtAbstractPropertyManager(QObject* parent) : QObject(parent) {}

QtAbstractPropertyManager::~QtAbstractPropertyManager() { clear(); }

QList<QtProperty*> QtAbstractPropertyManager::properties() const { return owned; }

void QtAbstractPropertyManager::clear() {
  while (!owned.isEmpty()) {
    // The property is taken out of the list before the signal and the delete, so the loop shrinks
    // the list on every pass.
    QtProperty* property = owned.takeLast();
    emit propertyDestroyed(property);
    delete property;
  }
}

void QtAbstractPropertyManager::adoptProperty(QtProperty* property) { owned.append(property); }
