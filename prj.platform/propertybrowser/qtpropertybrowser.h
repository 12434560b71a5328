// Properties and their managers: a property has a name, an enabled state and
// sub-properties, and belongs to the manager that created it. A browser shows
// a property as a browser item; the same property may be shown by several
// items (one per place it is added), each with items of its sub-properties.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QtAbstractPropertyManager;

class QtProperty {
 public:
  virtual ~QtProperty();

  QtAbstractPropertyManager* propertyManager() const { return manager; }

  QString propertyName() const { return name; }
  void setPropertyName(const QString& text);

  // A disabled property shows itself and every sub-property disabled.
  bool isEnabled() const { return enabled; }
  void setEnabled(bool enable);

  // Appends a sub-property (once; a property never becomes its own
  // descendant). The manager tells its browsers, which add the child items.
  void addSubProperty(QtProperty* property);
  void removeSubProperty(QtProperty* property);
  QList<QtProperty*> subProperties() const { return children; }

  // True when the property holds a value (a group does not).
  virtual bool hasValue() const { return true; }
  // The value as the browser shows it where no editor is installed.
  virtual QString valueText() const { return QString(); }

 protected:
  explicit QtProperty(QtAbstractPropertyManager* manager);

 private:
  friend class QtAbstractPropertyManager;

  QtAbstractPropertyManager* manager;
  QString name;
  bool enabled = true;
  QList<QtProperty*> children;
  QList<QtProperty*> parents;
};

// Owns its properties and announces changes of their tree, their names and
// enabled states to the browsers that show them.
class QtAbstractPropertyManager : public QObject {
  Q_OBJECT

 public:
  explicit QtAbstractPropertyManager(QObject* parent = nullptr);
  ~QtAbstractPropertyManager() override;

  QList<QtProperty*> properties() const;
  // Deletes every property of this manager.
  void clear();

 signals:
  // `property` was inserted under `parent` right after `after` (null: first).
  void propertyInserted(QtProperty* property, QtProperty* parent, QtProperty* after);
  void propertyRemoved(QtProperty* property, QtProperty* parent);
  // Name or enabled state changed.
  void propertyChanged(QtProperty* property);
  // The property is about to be deleted.
  void propertyDestroyed(QtProperty* property);

 protected:
  // Takes ownership of a property the subclass has created.
  void adoptProperty(QtProperty* property);

 private:
  friend class QtProperty;
  void notifyInserted(QtProperty* property, QtProperty* parent, QtProperty* after) {
    emit propertyInserted(property, parent, after);
  }
  void notifyRemoved(QtProperty* property, QtProperty* parent) { emit propertyRemoved(property, parent); }
  void notifyChanged(QtProperty* property) { emit propertyChanged(property); }

  QList<QtProperty*> owned;
};

// One place where a browser shows a property.
class QtBrowserItem {
 public:
  QtProperty* property() const { return prop; }
  QtBrowserItem* parent() const { return up; }
  QList<QtBrowserItem*> children() const { return kids; }

 private:
  friend class QtTreePropertyBrowser;
  QtBrowserItem(QtProperty* property, QtBrowserItem* parent) : prop(property), up(parent) {}

  QtProperty* prop;
  QtBrowserItem* up;
  QList<QtBrowserItem*> kids;
};
