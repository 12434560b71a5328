// Properties whose value is a QVariant of one type: bool, int, string, an
// enum (an int index into the attribute "enumNames") or a group without a
// value. The manager converts values given as text or numbers to the
// property's type, and ignores values it cannot take.
#pragma once

#include <QHash>
#include <QMetaType>
#include <QVariant>

#include "qtpropertybrowser.h"

class QWidget;
class QtVariantPropertyManager;

class QtVariantProperty : public QtProperty {
 public:
  ~QtVariantProperty() override;

  QVariant value() const;
  void setValue(const QVariant& value);
  QVariant attributeValue(const QString& attribute) const;
  void setAttribute(const QString& attribute, const QVariant& value);
  // The property's type id (QVariant::Bool, enumTypeId(), ...).
  int propertyType() const { return type; }
  // The type of the value held (QVariant::Int for an enum, none for a group).
  int valueType() const;

  bool hasValue() const override;
  QString valueText() const override;

 private:
  friend class QtVariantPropertyManager;
  QtVariantProperty(QtVariantPropertyManager* manager, int type);

  QtVariantPropertyManager* variantManager;
  int type;
  QVariant val;
  QHash<QString, QVariant> attributes;
};

class QtVariantPropertyManager : public QtAbstractPropertyManager {
  Q_OBJECT

 public:
  explicit QtVariantPropertyManager(QObject* parent = nullptr);
  ~QtVariantPropertyManager() override;

  static int groupTypeId();
  static int enumTypeId();

  // True for the types this manager creates properties of.
  bool isPropertyTypeSupported(int type) const;
  // A new property of the type with the name; null for an unsupported type.
  QtVariantProperty* addProperty(int type, const QString& name = QString());

  QVariant value(const QtProperty* property) const;
  QVariant attributeValue(const QtProperty* property, const QString& attribute) const;
  // The property's own view of itself, or null when another manager owns it.
  QtVariantProperty* variantProperty(const QtProperty* property) const;

 public slots:
  void setValue(QtProperty* property, const QVariant& value);
  void setAttribute(QtProperty* property, const QString& attribute, const QVariant& value);

 signals:
  void valueChanged(QtProperty* property, const QVariant& value);
  void attributeChanged(QtProperty* property, const QString& attribute, const QVariant& value);
};

// Makes the editor widgets of variant properties: a check box for a bool, a
// combo box for an enum, a line edit for text and a spin box for an int.
// Each editor writes its edits to the manager; the browser keeps it showing
// the manager's value.
class QtVariantEditorFactory : public QObject {
  Q_OBJECT

 public:
  explicit QtVariantEditorFactory(QObject* parent = nullptr);
  ~QtVariantEditorFactory() override;

  // A new editor for the property, or null for a property without value.
  QWidget* createEditor(QtVariantPropertyManager* manager, QtProperty* property, QWidget* parent);
  // Shows the manager's current value (and enum names) in an editor made here.
  static void updateEditor(QWidget* editor, QtVariantPropertyManager* manager, QtProperty* property);
};
