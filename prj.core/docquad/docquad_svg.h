// Debug SVG scene of the detector's stages: nodes that hang under a
// container, carry attributes, a position, a size and items, and write
// themselves as SVG fragments.
//
// A scene's owner creates an SFileRegistry and a root SFileContainer and
// hands the root to the stages' DrawDebug; the stages add nodes through the
// C-style functions below. Every node has a path: its parent's path, a
// backslash and its name; the registry refuses a second node on one path.
// A node writes only itself, never its children or a document header.
//
// Numbers are written as a default-formatted stream writes a float (at most
// six significant digits, the shorter of fixed and exponent form), always in
// the C locale. Names, values, texts and links are written unescaped.
#ifndef DOCQUAD_SVG_H
#define DOCQUAD_SVG_H

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

struct BixPoint2f {
  float x;
  float y;
};

struct BixSegm2f {
  float x1;
  float y1;
  float x2;
  float y2;
};

// One text line of an "SvgControl" node; a non-empty link makes it a link.
struct SvgTextLine {
  std::string text;
  std::string link;
};

struct StyledPoint {
  BixPoint2f point;
  std::string style;
};

struct StyledSegment {
  BixSegm2f segment;
  std::string style;
};

namespace hv {

class SFile;

// The scene's path index: path text to node. Nodes enter themselves when
// they are constructed and never leave; the registry and the nodes are torn
// down together with the scene.
class SFileRegistry {
 public:
  bool Contains(const std::string& path) const { return nodes.count(path) != 0; }
  SFile* Find(const std::string& path) const;
  void Enter(const std::string& path, SFile* node) { nodes[path] = node; }

 private:
  std::map<std::string, SFile*> nodes;
};

// A node of the scene. The base kind holds no items and writes nothing.
class SFile {
 public:
  // Position and size 0, no attributes; enters registry (when given) under
  // the parent's path (empty without parent), a backslash and name.
  SFile(SFileRegistry* registry, SFile* parent, const std::string& name);
  virtual ~SFile() = default;
  SFile(const SFile&) = delete;
  SFile& operator=(const SFile&) = delete;

  // (right, bottom) = (x + width, y + height); a container widens it by
  // each member's and child's extent counted from its own position.
  virtual std::pair<float, float> GetExtent() const;
  virtual bool IsContainer() const { return false; }
  virtual int GetItemCount() const { return 0; }
  // Item i, or null when i is outside 0 .. count - 1 or the kind hands out
  // no items.
  virtual const void* GetItem(int i) const;
  // Size of one item record; 0 for a kind without items.
  virtual int GetItemSize() const { return 0; }
  // Appends count records read from items (their type depends on the kind);
  // style goes with each item where the kind keeps one. A count of 0 or
  // less adds nothing. 0.
  virtual int AddItems(const void* items, int count, const char* style);
  // Writes the node's fragment.
  virtual void WriteSvg(std::ostream& out) const;

  // Inserts or replaces an attribute.
  void SetAttribute(const std::string& key, const std::string& value);
  // Each attribute in ascending name order: TAB name="value" NL.
  void WriteAttributes(std::ostream& out) const;
  // On a container: a new node of the kind typeName ("SvgControl",
  // "JpegFile", "BixPoint2f", "BixSegm2f") appended to its children. Null
  // for another kind, a taken path, or when this node is no container.
  SFile* CreateChild(const std::string& typeName, const std::string& name);

  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  std::map<std::string, std::string> attributes;
  SFile* parent;
  SFileRegistry* registry;
  std::string path;
  std::string name;

 protected:
  // SP TAB x="x" SP TAB y="y"
  void WritePosition(std::ostream& out) const;
};

// A node that holds other nodes: members (filled by the scene's owner, not
// owned) and children (made by CreateChild, owned).
class SFileContainer : public SFile {
 public:
  using SFile::SFile;
  bool IsContainer() const override { return true; }

  std::vector<SFile*> members;
  std::vector<std::unique_ptr<SFile>> children;
};

// Lines of text, 20 units apart, in a nested svg element.
class SFile_SvgControl : public SFile {
 public:
  using SFile::SFile;
  int GetItemCount() const override { return static_cast<int>(lines.size()); }
  int GetItemSize() const override { return static_cast<int>(sizeof(SvgTextLine)); }
  // Reads count SvgTextLine records; style is ignored.
  int AddItems(const void* items, int count, const char* style) override;
  void WriteSvg(std::ostream& out) const override;

  std::vector<SvgTextLine> lines;
};

// An image element; the caller sets "xlink:href" and the size.
class SFile_JpegFile : public SFile {
 public:
  using SFile::SFile;
  void WriteSvg(std::ostream& out) const override;
};

// A group of circles of radius 15.
class SFile_BixPoint2f : public virtual SFile {
 public:
  SFile_BixPoint2f(SFileRegistry* registry, SFile* parent, const std::string& name)
      : SFile(registry, parent, name) {}
  int GetItemCount() const override { return static_cast<int>(points.size()); }
  const void* GetItem(int i) const override;
  int GetItemSize() const override { return static_cast<int>(sizeof(StyledPoint)); }
  // Reads count BixPoint2f records.
  int AddItems(const void* items, int count, const char* style) override;
  void WriteSvg(std::ostream& out) const override;

  std::vector<StyledPoint> points;
};

// A group of lines.
class SFile_BixSegm2f : public virtual SFile {
 public:
  SFile_BixSegm2f(SFileRegistry* registry, SFile* parent, const std::string& name)
      : SFile(registry, parent, name) {}
  int GetItemCount() const override { return static_cast<int>(segments.size()); }
  int GetItemSize() const override { return static_cast<int>(sizeof(BixSegm2f)); }
  // Reads count BixSegm2f records.
  int AddItems(const void* items, int count, const char* style) override;
  void WriteSvg(std::ostream& out) const override;

  std::vector<StyledSegment> segments;
};

}  // namespace hv

// The C-style functions through which the stages draw. Each accepts a null
// node (for example the null that SFileCreateChild gives for a taken path)
// and then does nothing: SFileSetSize and SFileSetPosition return null,
// SFileGetExtent (0, 0), SFileAddItems -1. Null texts are taken as empty
// strings, except typeName and name, whose absence gives null.

// The parent's CreateChild: the new node, or null.
hv::SFile* SFileCreateChild(hv::SFile* parent, const char* typeName, const char* name);
void SFileSetAttribute(hv::SFile* node, const char* key, const char* value);
// Sets width and height; returns node.
hv::SFile* SFileSetSize(hv::SFile* node, float width, float height);
// Sets x and y; returns node.
hv::SFile* SFileSetPosition(hv::SFile* node, float x, float y);
std::pair<float, float> SFileGetExtent(hv::SFile* node);
// The node's AddItems: 0, or -1 for a null node or null items with count > 0.
int SFileAddItems(hv::SFile* node, const void* items, int count, const char* style);

#endif  // DOCQUAD_SVG_H
