// The detector's parameter tree node: typed values, getters without
// conversion, array and object operations, and the reporting lookup.
#include <iostream>

#include "docquad.h"

namespace {
// The result of a tree operation on a node of the wrong type.
constexpr int32_t kWrongNodeType = -7;
}  // namespace

// A Null node with every value zeroed; the typed constructors below start from it and then set
// their own type and value.
ParamNode::ParamNode() : type(ParamType::Null), intValue(0), doubleValue(0.0), boolValue(false) {}

ParamNode::ParamNode(ParamType t) : ParamNode() { type = t; }

ParamNode::ParamNode(const char* text) : ParamNode() {
  type = ParamType::String;
  // A null text still gives a String node, holding the empty string.
  if (text) stringValue = text;
}

ParamNode::ParamNode(double value) : ParamNode() {
  type = ParamType::Double;
  doubleValue = value;
}

ParamNode::ParamNode(int32_t value) : ParamNode() {
  type = ParamType::Int;
  intValue = value;
}

ParamNode::ParamNode(bool value) : ParamNode() {
  type = ParamType::Bool;
  boolValue = value;
}

// Empties every value and child but keeps the type, so a cleared Array stays an Array with size 0.
void ParamNode::Clear() {
  intValue = 0;
  doubleValue = 0.0;
  boolValue = false;
  stringValue.clear();
  items.clear();
  members.clear();
}

// The getters never convert: ParamNode(int32_t{3}).GetDouble(&ok) returns 0.0 with ok set to
// false; ok may be null.
int32_t ParamNode::GetInt(bool* ok) const {
  const bool match = type == ParamType::Int;
  if (ok) *ok = match;
  return match ? intValue : 0;
}

double ParamNode::GetDouble(bool* ok) const {
  const bool match = type == ParamType::Double;
  if (ok) *ok = match;
  return match ? doubleValue : 0.0;
}

bool ParamNode::GetBool(bool* ok) const {
  const bool match = type == ParamType::Bool;
  if (ok) *ok = match;
  return match ? boolValue : false;
}

std::string ParamNode::GetString(bool* ok) const {
  const bool match = type == ParamType::String;
  if (ok) *ok = match;
  return match ? stringValue : std::string();
}

int32_t ParamNode::GetSize() const {
  return type == ParamType::Array ? static_cast<int32_t>(items.size()) : 0;
}

// i must lie in 0 .. GetSize() - 1.
ParamNode& ParamNode::GetItem(int32_t i) { return items[static_cast<size_t>(i)]; }

const ParamNode& ParamNode::GetItem(int32_t i) const { return items[static_cast<size_t>(i)]; }

// Returns the new item count, or -7 unless this node is an Array.
int32_t ParamNode::Append(const ParamNode& item) {
  if (type != ParamType::Array) return kWrongNodeType;
  ParamNode copy(item);  // item may be this node or one of its items
  items.push_back(std::move(copy));
  return static_cast<int32_t>(items.size());
}

// An existing key is overwritten.
int32_t ParamNode::SetMember(const std::string& key, const ParamNode& value) {
  if (type != ParamType::Object) return kWrongNodeType;
  // Copy before touching the map: value may live inside this node's members.
  ParamNode copy(value);
  members[key] = std::move(copy);
  return 0;
}

int32_t ParamNode::RemoveMember(const std::string& key) {
  if (type != ParamType::Object) return kWrongNodeType;
  // Erasing a key that is absent is not an error.
  members.erase(key);
  return 0;
}

// A missing key is reported on standard output and inserted as a Null member, whatever this node's
// type, so a later getter on it gives its zero value with ok false.
ParamNode& ParamNode::GetMember(const std::string& key) {
  auto found = members.find(key);
  if (found != members.end()) return found->second;
  std::cout << "Error: params key \"" << key << "\" doesn't exists" << std::endl;
  return members.emplace(key, ParamNode()).first->second;
}

// Fields the type does not use take part too; values compare exactly, so a NaN double makes two
// nodes unequal.
bool operator==(const ParamNode& a, const ParamNode& b) {
  return a.type == b.type && a.intValue == b.intValue && a.doubleValue == b.doubleValue &&
         a.stringValue == b.stringValue && a.boolValue == b.boolValue && a.items == b.items &&
         a.members == b.members;
}
