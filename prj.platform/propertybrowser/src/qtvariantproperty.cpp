/*
 * Implements variant properties. Each property holds its own value and attributes, but every
 * change goes through the manager's setValue or setAttribute. These convert and check the value,
 * and emit valueChanged or attributeChanged. Group and enum properties get type ids of their own
 * from marker types registered with the meta-type system. An enum stores an int index into its
 * "enumNames" list, and the manager keeps it in range whenever the list changes. The editor
 * factory wires each widget's edits to the manager's setValue, and updateEditor writes the
 * manager's value back with the editor's signals blocked.
 */
#include "qtvariantproperty.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <climits>

namespace {
// Marker types that give groups and enums a type id of their own.
struct QtGroupPropertyType {};
struct QtEnumPropertyType {};

// The attribute that holds an enum's names, as a QStringList.
const char* const kEnumNames = "enumNames";
}  // namespace

// Lets qMetaTypeId give these marker types ids apart from the built-in types.
Q_DECLARE_METATYPE(QtGroupPropertyType)
Q_DECLARE_METATYPE(QtEnumPropertyType)

// ---- QtVariantProperty -------------------------------------------------

QtVariantProperty::QtVariantProperty(QtVariantPropertyManager* manager, int propertyType)
    : QtProperty(manager), variantManager(manager), type(propertyType) {}

QtVariantProperty::~QtVariantProperty() = default;

QVariant QtVariantProperty::value() const { return val; }

// Goes through the manager so that conversion, checks and signals apply.
void QtVariantProperty::setValue(const QVariant& value) { variantManager->setValue(this, value); }

QVariant QtVariantProperty::attributeValue(const QString& attribute) const {
  return attributes.value(attribute);
}

void QtVariantProperty::setAttribute(const QString& attribute, const QVariant& value) {
  variantManager->setAttribute(this, attribute, value);
}

// An enum holds its index as an Int; a group holds no value.
int QtVariantProperty::valueType() const {
  if (type == QtVariantPropertyManager::groupTypeId()) return QMetaType::UnknownType;
  if (type == QtVariantPropertyManager::enumTypeId()) return QVariant::Int;
  return type;
}

// Of the supported types, only a group has no value.
bool QtVariantProperty::hasValue() const { return type != QtVariantPropertyManager::groupTypeId(); }

QString QtVariantProperty::valueText() const {
  if (type == QtVariantPropertyManager::enumTypeId())
    return attributes.value(kEnumNames).toStringList().value(val.toInt());
  if (type == QVariant::Bool) return val.toBool() ? QObject::tr("True") : QObject::tr("False");
  return val.toString();
}

// ---- QtVariantPropertyManager --------------------------------------------

QtVariantPropertyManager::QtVariantPropertyManager(QObject* parent) : QtAbstractPropertyManager(parent) {}

QtVariantPropertyManager::~QtVariantPropertyManager() { clear(); }

int QtVariantPropertyManager::groupTypeId() { return qMetaTypeId<QtGroupPropertyType>(); }

int QtVariantPropertyManager::enumTypeId() { return qMetaTypeId<QtEnumPropertyType>(); }

bool QtVariantPropertyManager::isPropertyTypeSupported(int type) const {
  return type == QVariant::Bool || type == QVariant::Int || type == QVariant::String ||
         type == groupTypeId() || type == enumTypeId();
}

// An unsupported type gives null before anything is allocated. The property is adopted at once, so
// the manager owns it from here. Initial values are set directly, without signals.
QtVariantProperty* QtVariantPropertyManager::addProperty(int type, const QString& name) {
  if (!isPropertyTypeSupported(type)) return nullptr;
  auto* property = new QtVariantProperty(this, type);
  adoptProperty(property);
  property->setPropertyName(name);
  if (type == QVariant::Bool) {
    property->val = false;
  } else if (type == QVariant::Int) {
    property->val = 0;
  } else if (type == QVariant::String) {
    property->val = QString();
  } else if (type == enumTypeId()) {
    property->val = -1;  // no names yet
    property->attributes.insert(kEnumNames, QStringList());
  }
  return property;
}

QtVariantProperty* QtVariantPropertyManager::variantProperty(const QtProperty* property) const {
  // Properties of another manager are refused. The static_cast holds because this manager's
  // addProperty adopts only QtVariantProperty objects.
  if (!property || property->propertyManager() != this) return nullptr;
  return static_cast<QtVariantProperty*>(const_cast<QtProperty*>(property));
}

QVariant QtVariantPropertyManager::value(const QtProperty* property) const {
  const QtVariantProperty* p = variantProperty(property);
  return p ? p->val : QVariant();
}

QVariant QtVariantPropertyManager::attributeValue(const QtProperty* property,
                                                  const QString& attribute) const {
  const QtVariantProperty* p = variantProperty(property);
  return p ? p->attributes.value(attribute) : QVariant();
}

void QtVariantPropertyManager::setValue(QtProperty* property, const QVariant& value) {
  QtVariantProperty* p = variantProperty(property);
  // Groups, foreign properties and null are ignored silently.
  if (!p || !p->hasValue()) return;
  QVariant converted = value;
  if (p->type == enumTypeId()) {
    // An index outside the names is not a value of this property.
    bool ok = false;
    // toInt accepts digits given as text ("2"); text such as "x" fails ok.
    const int index = value.toInt(&ok);
    const int count = p->attributes.value(kEnumNames).toStringList().size();
    if (!ok || index < 0 || index >= count) return;
    converted = index;
  } else {
    // Converts to the property's type in place; QString("true") or 1 becomes a Bool true. When the
    // conversion fails, the old value stays.
    if (!converted.convert(p->type)) return;
  }
  // An equal value emits nothing, which ends the round trip when an editor writes back a value the
  // manager already holds.
  if (converted == p->val) return;
  p->val = converted;
  emit valueChanged(p, converted);
}

void QtVariantPropertyManager::setAttribute(QtProperty* property, const QString& attribute,
                                            const QVariant& value) {
  QtVariantProperty* p = variantProperty(property);
  if (!p) return;
  // An enum's names are stored as a QStringList, whatever form they came in.
  if (p->type == enumTypeId() && attribute == kEnumNames) {
    const QStringList names = value.toStringList();
    p->attributes.insert(attribute, names);
    // attributeChanged goes out before the index is adjusted.
    emit attributeChanged(p, attribute, names);
    // The index follows the names: none without names, the first when the
    // old index no longer names anything.
    const int old = p->val.toInt();
    const int now = names.isEmpty() ? -1 : (old >= 0 && old < names.size() ? old : 0);
    // For example, index 2 with new names {"a"} is moved to 0. With names {} it becomes -1, and
    // each move emits valueChanged.
    if (now != old) {
      p->val = now;
      emit valueChanged(p, p->val);
    }
    return;
  }
  // Any other attribute is stored as given, and signalled even when unchanged.
  p->attributes.insert(attribute, value);
  emit attributeChanged(p, attribute, value);
}

// ---- QtVariantEditorFactory ------------------------------------------------

QtVariantEditorFactory::QtVariantEditorFactory(QObject* parent) : QObject(parent) {}

QtVariantEditorFactory::~QtVariantEditorFactory() = default;

QWidget* QtVariantEditorFactory::createEditor(QtVariantPropertyManager* manager, QtProperty* property,
                                              QWidget* parent) {
  // No manager, or a property of another manager, gives null, as does a group.
  QtVariantProperty* p = manager ? manager->variantProperty(property) : nullptr;
  if (!p || !p->hasValue()) return nullptr;
  QWidget* editor = nullptr;
  const int type = p->propertyType();
  if (type == QVariant::Bool) {
    auto* box = new QCheckBox(parent);
    connect(box, &QCheckBox::toggled, manager,
            [manager, property](bool on) { manager->setValue(property, on); });
    editor = box;
  } else if (type == QtVariantPropertyManager::enumTypeId()) {
    auto* box = new QComboBox(parent);
    // An index of -1, as from a combo box with no items, is refused by the manager's range check.
    connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), manager,
            [manager, property](int index) { manager->setValue(property, index); });
    editor = box;
  } else if (type == QVariant::Int) {
    auto* box = new QSpinBox(parent);
    // The whole int range, so no value the manager holds is clamped.
    box->setRange(INT_MIN, INT_MAX);
    connect(box, QOverload<int>::of(&QSpinBox::valueChanged), manager,
            [manager, property](int v) { manager->setValue(property, v); });
    editor = box;
  } else if (type == QVariant::String) {
    auto* line = new QLineEdit(parent);
    // textEdited fires only on user edits, so updateEditor's setText does not write back.
    connect(line, &QLineEdit::textEdited, manager,
            [manager, property](const QString& text) { manager->setValue(property, text); });
    editor = line;
  }
  // A new editor starts with the current value.
  if (editor) updateEditor(editor, manager, property);
  return editor;
}

void QtVariantEditorFactory::updateEditor(QWidget* editor, QtVariantPropertyManager* manager,
                                          QtProperty* property) {
  const QVariant value = manager->value(property);
  // Blocks the editor's signals, so these writes do not call setValue again.
  const QSignalBlocker block(editor);
  if (auto* box = qobject_cast<QCheckBox*>(editor)) {
    box->setChecked(value.toBool());
  } else if (auto* box = qobject_cast<QComboBox*>(editor)) {
    const QStringList names = manager->attributeValue(property, kEnumNames).toStringList();
    QStringList shown;
    for (int i = 0; i < box->count(); ++i) shown.append(box->itemText(i));
    // The items are rebuilt only when the names differ.
    if (shown != names) {
      box->clear();
      box->addItems(names);
    }
    // Index -1 leaves nothing selected, as for an enum without names.
    box->setCurrentIndex(value.toInt());
  } else if (auto* box = qobject_cast<QSpinBox*>(editor)) {
    box->setValue(value.toInt());
  } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    // Text is replaced only when it differs, so typing does not lose the cursor position.
    if (line->text() != value.toString()) line->setText(value.toString());
  }
}
