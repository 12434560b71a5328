// Debug SVG scene nodes: construction and the path index, extents, items,
// the fragment text of each kind, and the C-style functions.
#include <locale>
#include <sstream>

#include "docquad_svg.h"

namespace {

// A float as a default-formatted stream writes it, in the C locale whatever
// the caller's stream uses.
std::string Num(float value) {
  std::ostringstream text;
  // Imbuing the classic locale keeps '.' as the decimal mark even when the global locale uses a
  // comma, so SVG coordinates stay parseable.
  text.imbue(std::locale::classic());
  text << value;
  return text.str();
}

}  // namespace

namespace hv {

// Null for any path that was never entered.
SFile* SFileRegistry::Find(const std::string& path) const {
  const auto found = nodes.find(path);
  return found == nodes.end() ? nullptr : found->second;
}

// The path is the parent's path plus a backslash and the name, so a root named "scene" gets
// "\scene" and its child "corners" gets "\scene\corners"; this path is the registry key.
SFile::SFile(SFileRegistry* registry, SFile* parent, const std::string& name)
    : parent(parent),
      registry(registry),
      path((parent ? parent->path : std::string()) + "\\" + name),
      name(name) {
  if (registry) registry->Enter(path, this);
}

// Right and bottom edges in the parent's coordinates: the node's own x + width and y + height,
// widened by every member's and child's extent shifted by this node's x and y. For example, x =
// 10, width = 100 and a child reaching 150 give right = 160. Sums are taken in double, then
// narrowed.
std::pair<float, float> SFile::GetExtent() const {
  float right = static_cast<float>(static_cast<double>(x) + width);
  float bottom = static_cast<float>(static_cast<double>(y) + height);
  if (IsContainer()) {
    const auto* container = dynamic_cast<const SFileContainer*>(this);
    auto widen = [&](const SFile* child) {
      if (!child) return;
      const std::pair<float, float> extent = child->GetExtent();
      const float childRight = static_cast<float>(static_cast<double>(x) + extent.first);
      const float childBottom = static_cast<float>(static_cast<double>(y) + extent.second);
      if (childRight > right) right = childRight;
      if (childBottom > bottom) bottom = childBottom;
    };
    if (container) {
      // Both lists count; null members are skipped inside widen.
      for (const SFile* member : container->members) widen(member);
      for (const auto& child : container->children) widen(child.get());
    }
  }
  return {right, bottom};
}

// Base behaviour for kinds without items: nothing to return, added items are ignored with result
// 0, and nothing is written.
const void* SFile::GetItem(int) const { return nullptr; }

int SFile::AddItems(const void*, int, const char*) { return 0; }

void SFile::WriteSvg(std::ostream&) const {}

// A second value for the same key replaces the first.
void SFile::SetAttribute(const std::string& key, const std::string& value) { attributes[key] = value; }

void SFile::WriteAttributes(std::ostream& out) const {
  for (const auto& attribute : attributes)
    out << '\t' << attribute.first << "=\"" << attribute.second << "\"\n";
}

void SFile::WritePosition(std::ostream& out) const {
  out << " \tx=\"" << Num(x) << "\" \ty=\"" << Num(y) << '"';
}

// Returns null when this node is not a container, when the registry already holds the child's
// path, or for an unknown type name. The container owns the child through a unique_ptr, so the
// returned pointer stays valid when children grows.
SFile* SFile::CreateChild(const std::string& typeName, const std::string& childName) {
  auto* container = dynamic_cast<SFileContainer*>(this);
  if (!container || !IsContainer()) return nullptr;
  // The check must precede construction, because the constructor enters the path into the
  // registry.
  if (registry && registry->Contains(path + "\\" + childName)) return nullptr;
  // Only known kinds are built, so an unknown type name enters nothing into
  // the registry.
  std::unique_ptr<SFile> child;
  if (typeName == "SvgControl")
    child = std::make_unique<SFile_SvgControl>(registry, this, childName);
  else if (typeName == "JpegFile")
    child = std::make_unique<SFile_JpegFile>(registry, this, childName);
  else if (typeName == "BixPoint2f")
    child = std::make_unique<SFile_BixPoint2f>(registry, this, childName);
  else if (typeName == "BixSegm2f")
    child = std::make_unique<SFile_BixSegm2f>(registry, this, childName);
  else
    return nullptr;
  // With no registry, no duplicate check is made and equal names can coexist.
  container->children.push_back(std::move(child));
  return container->children.back().get();
}

// Copies count records; a count of 0 or less adds nothing, and style is not used by this kind.
int SFile_SvgControl::AddItems(const void* items, int count, const char*) {
  if (!items) return 0;
  const auto* records = static_cast<const SvgTextLine*>(items);
  for (int i = 0; i < count; ++i) lines.push_back(records[i]);
  return 0;
}

void SFile_SvgControl::WriteSvg(std::ostream& out) const {
  out << "<svg" << std::endl;
  WriteAttributes(out);
  WritePosition(out);
  out << ">" << std::endl;
  // Each line sits 20 units below the previous one, so three lines land at y = 20, 40 and 60.
  float lineY = 0.0f;
  for (const SvgTextLine& line : lines) {
    lineY += 20.0f;
    // A line with a link is wrapped in an anchor and underlined.
    if (!line.link.empty()) out << "<a \txlink:href=\"" << line.link << "\">\n";
    out << "\t<text  \tx=\"0\" \ty=\"" << Num(lineY) << '"';
    out << (line.link.empty() ? " >" : " text-decoration = \"underline\">");
    out << "\t\t" << line.text << "\t</text>\n";
    if (!line.link.empty()) out << "</a>\n";
  }
  out << "</svg>" << std::endl;
}

void SFile_JpegFile::WriteSvg(std::ostream& out) const {
  out << "<image\n";
  WriteAttributes(out);
  out << "\twidth=\"" << Num(width) << "\"\theight=\"" << Num(height) << '"' << std::endl;
  WritePosition(out);
  out << std::endl;
  out << "/>" << std::endl;
}

const void* SFile_BixPoint2f::GetItem(int i) const {
  // Null outside 0 .. size - 1.
  if (i < 0 || i >= static_cast<int>(points.size())) return nullptr;
  return &points[static_cast<size_t>(i)];
}

int SFile_BixPoint2f::AddItems(const void* items, int count, const char* style) {
  if (!items) return 0;
  const auto* records = static_cast<const BixPoint2f*>(items);
  // One style string applies to every item of this call; a null style becomes empty, and an empty
  // style writes no style attribute.
  const std::string itemStyle = style ? style : "";
  for (int i = 0; i < count; ++i) points.push_back({records[i], itemStyle});
  return 0;
}

void SFile_BixPoint2f::WriteSvg(std::ostream& out) const {
  out << "<g" << std::endl;
  WriteAttributes(out);
  WritePosition(out);
  out << ">" << std::endl;
  for (const StyledPoint& item : points) {
    // Every point is drawn as a circle of fixed radius 15.
    out << "<circle\tcx=\t\"" << Num(item.point.x) << "\"\tcy=\t\"" << Num(item.point.y) << "\"\tr=\"15\" ";
    if (!item.style.empty()) out << "\tstyle=\"" << item.style << '"';
    out << "/>\n";
  }
  out << "</g>" << std::endl;
}

int SFile_BixSegm2f::AddItems(const void* items, int count, const char* style) {
  if (!items) return 0;
  const auto* records = static_cast<const BixSegm2f*>(items);
  // Same style handling as for points.
  const std::string itemStyle = style ? style : "";
  for (int i = 0; i < count; ++i) segments.push_back({records[i], itemStyle});
  return 0;
}

void SFile_BixSegm2f::WriteSvg(std::ostream& out) const {
  out << "<g" << std::endl;
  WriteAttributes(out);
  WritePosition(out);
  out << ">" << std::endl;
  for (const StyledSegment& item : segments) {
    const BixSegm2f& s = item.segment;
    out << "<line\tx1=\t\"" << Num(s.x1) << "\"\ty1=\t\"" << Num(s.y1) << "\"\tx2=\t\"" << Num(s.x2)
        << "\"\ty2=\t\"" << Num(s.y2) << '"';
    if (!item.style.empty()) out << "\tstyle=\"" << item.style << '"';
    out << "/>\n";
  }
  out << "</g>" << std::endl;
}

}  // namespace hv

// The C-style functions accept null handles: they return null, do nothing, or report -1 instead of
// dereferencing.
hv::SFile* SFileCreateChild(hv::SFile* parent, const char* typeName, const char* name) {
  if (!parent || !typeName || !name) return nullptr;
  return parent->CreateChild(typeName, name);
}

void SFileSetAttribute(hv::SFile* node, const char* key, const char* value) {
  if (!node) return;
  node->SetAttribute(key ? key : "", value ? value : "");
}

// Returns the node so size and position calls can be chained.
hv::SFile* SFileSetSize(hv::SFile* node, float width, float height) {
  if (!node) return nullptr;
  node->width = width;
  node->height = height;
  return node;
}

hv::SFile* SFileSetPosition(hv::SFile* node, float x, float y) {
  if (!node) return nullptr;
  node->x = x;
  node->y = y;
  return node;
}

std::pair<float, float> SFileGetExtent(hv::SFile* node) {
  if (!node) return {0.0f, 0.0f};
  return node->GetExtent();
}

int SFileAddItems(hv::SFile* node, const void* items, int count, const char* style) {
  // Null items pass only with a count of 0 or less, which adds nothing.
  if (!node || (!items && count > 0)) return -1;
  return node->AddItems(items, count, style);
}
