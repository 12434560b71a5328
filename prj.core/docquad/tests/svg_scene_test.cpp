// Debug SVG scene: the fragment text of each node kind, extents, the path
// index and the C-style functions' handling of a null node.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "docquad_svg.h"

namespace {

// The tests build a small node tree under one registry-backed root container and check, through
// the C-style SFile functions, the SVG fragment each node kind writes, the extent a node reports
// and the backslash path each child gets in the registry. They also check what those functions
// return when a null node is passed to them. Scene pairs a registry with a root registered in it,
// and Fragment captures one node's WriteSvg output as a string. Children are created by kind name
// under a container, then given attributes, size, position and items before they are written.
struct Scene {
  hv::SFileRegistry registry;
  hv::SFileContainer root{&registry, nullptr, "root"};
};

// The node must be non-null, since WriteSvg is called on it directly.
std::string Fragment(const hv::SFile* node) {
  std::ostringstream out;
  node->WriteSvg(out);
  return out.str();
}

TEST(SvgScene, ImageFragmentAndExtent) {
  Scene scene;
  hv::SFile* image = SFileCreateChild(&scene.root, "JpegFile", "page");
  ASSERT_NE(image, nullptr);
  SFileSetAttribute(image, "xlink:href", "/report/scaled.tif");
  SFileSetSize(image, 100, 50);
  SFileSetPosition(image, 10, 0);
  // The extent is position plus size: x is 10 + 100 = 110 and y is 0 + 50 = 50.
  EXPECT_EQ(SFileGetExtent(image), std::make_pair(110.0f, 50.0f));
  EXPECT_EQ(Fragment(image),
            "<image\n"
            "\txlink:href=\"/report/scaled.tif\"\n"
            "\twidth=\"100\"\theight=\"50\"\n"
            " \tx=\"10\" \ty=\"0\"\n"
            "/>\n");
  // The path joins the parent's path and the child's name, each behind a backslash.
  EXPECT_EQ(image->path, "\\root\\page");
  EXPECT_EQ(scene.registry.Find("\\root\\page"), image);
}

TEST(SvgScene, SegmentsAndPointsFragments) {
  Scene scene;
  hv::SFile* segments = SFileCreateChild(&scene.root, "BixSegm2f", "segment0");
  ASSERT_NE(segments, nullptr);
  SFileSetAttribute(segments, "style", "stroke:red");
  SFileSetAttribute(segments, "id", "s0");
  // Setting a key twice keeps one attribute with the later value; the fragment still lists id
  // before style although style was set first.
  SFileSetAttribute(segments, "style", "stroke:blue");  // the last value stays
  const BixSegm2f first = {1.5f, 2, 1234.567f, 0.000012345f};
  const BixSegm2f second = {0, 0, 20, 1e7f};
  EXPECT_EQ(SFileAddItems(segments, &first, 1, nullptr), 0);
  EXPECT_EQ(SFileAddItems(segments, &second, 1, "stroke-width:2"), 0);
  // A count of zero adds nothing and still returns 0, so two items remain.
  EXPECT_EQ(SFileAddItems(segments, &second, 0, "ignored"), 0);
  EXPECT_EQ(segments->GetItemCount(), 2);
  // For this kind GetItem gives null even for index 0, which holds an item.
  EXPECT_EQ(segments->GetItem(0), nullptr);
  EXPECT_EQ(segments->GetItemSize(), static_cast<int>(sizeof(BixSegm2f)));
  // Numbers keep six significant digits: 1234.567 becomes 1234.57, 0.000012345 becomes 1.2345e-05
  // and 1e7 becomes 1e+07. A call's style goes on each line added by that call.
  EXPECT_EQ(Fragment(segments),
            "<g\n"
            "\tid=\"s0\"\n"
            "\tstyle=\"stroke:blue\"\n"
            " \tx=\"0\" \ty=\"0\">\n"
            "<line\tx1=\t\"1.5\"\ty1=\t\"2\"\tx2=\t\"1234.57\"\ty2=\t\"1.2345e-05\"/>\n"
            "<line\tx1=\t\"0\"\ty1=\t\"0\"\tx2=\t\"20\"\ty2=\t\"1e+07\"\tstyle=\"stroke-width:2\"/>\n"
            "</g>\n");

  hv::SFile* corners = SFileCreateChild(&scene.root, "BixPoint2f", "corners");
  ASSERT_NE(corners, nullptr);
  const BixPoint2f points[2] = {{3, 4.25f}, {-5, 6}};
  EXPECT_EQ(SFileAddItems(corners, points, 2, "fill:none"), 0);
  // Items added without a style get a circle with no style attribute; the radius is 15 in every
  // case.
  EXPECT_EQ(SFileAddItems(corners, points, 1, nullptr), 0);
  EXPECT_EQ(Fragment(corners),
            "<g\n"
            " \tx=\"0\" \ty=\"0\">\n"
            "<circle\tcx=\t\"3\"\tcy=\t\"4.25\"\tr=\"15\" \tstyle=\"fill:none\"/>\n"
            "<circle\tcx=\t\"-5\"\tcy=\t\"6\"\tr=\"15\" \tstyle=\"fill:none\"/>\n"
            "<circle\tcx=\t\"3\"\tcy=\t\"4.25\"\tr=\"15\" />\n"
            "</g>\n");
  // Point items are StyledPoint records; index 1 is the second point of the first call.
  const auto* item = static_cast<const StyledPoint*>(corners->GetItem(1));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->point.x, -5);
  // An index at or past the count of 3, or a negative index, gives null.
  EXPECT_EQ(corners->GetItem(3), nullptr);
  EXPECT_EQ(corners->GetItem(-1), nullptr);
}

TEST(SvgScene, TextLinesWithALink) {
  Scene scene;
  hv::SFile* control = SFileCreateChild(&scene.root, "SvgControl", "info");
  ASSERT_NE(control, nullptr);
  SFileSetAttribute(control, "width", "300");
  SFileSetPosition(control, 5, 7.5f);
  const SvgTextLine lines[3] = {{"tracks: 12", ""}, {"scaled", "scaled.tif"}, {"done", ""}};
  // Text lines take no per-call style, so "ignored" appears nowhere in the fragment.
  EXPECT_EQ(SFileAddItems(control, lines, 3, "ignored"), 0);
  EXPECT_EQ(control->GetItemCount(), 3);
  // Line k sits at y = 20 * (k + 1). A non-empty link wraps its line in an anchor and underlines
  // it.
  EXPECT_EQ(Fragment(control),
            "<svg\n"
            "\twidth=\"300\"\n"
            " \tx=\"5\" \ty=\"7.5\">\n"
            "\t<text  \tx=\"0\" \ty=\"20\" >\t\ttracks: 12\t</text>\n"
            "<a \txlink:href=\"scaled.tif\">\n"
            "\t<text  \tx=\"0\" \ty=\"40\" text-decoration = \"underline\">\t\tscaled\t</text>\n"
            "</a>\n"
            "\t<text  \tx=\"0\" \ty=\"60\" >\t\tdone\t</text>\n"
            "</svg>\n");
}

TEST(SvgScene, ContainerExtentCountsChildrenFromItsPosition) {
  Scene scene;
  SFileSetPosition(&scene.root, 5, 5);
  SFileSetSize(&scene.root, 10, 10);
  hv::SFile* child = SFileCreateChild(&scene.root, "JpegFile", "wide");
  SFileSetSize(child, 100, 20);
  // The child is counted from the root's position: 5 + 100 = 105 and 5 + 20 = 25. These exceed the
  // root's own 5 + 10 = 15.
  EXPECT_EQ(SFileGetExtent(&scene.root), std::make_pair(105.0f, 25.0f));
  // A stage places its drawing right of everything drawn before.
  hv::SFile* next = SFileCreateChild(&scene.root, "BixPoint2f", "next");
  SFileSetPosition(next, SFileGetExtent(&scene.root).first, 0);
  EXPECT_EQ(next->x, 105.0f);
  hv::SFile_JpegFile member(&scene.registry, &scene.root, "member");
  SFileSetSize(SFileSetPosition(&member, 0, 40), 1, 1);
  // This member is pushed directly, not created through SFileCreateChild. It still counts toward
  // the extent: 5 + 40 + 1 = 46.
  scene.root.members.push_back(&member);
  // "next" now reaches 105 inside the container, that is 110 outside.
  EXPECT_EQ(SFileGetExtent(&scene.root), std::make_pair(110.0f, 46.0f));
  EXPECT_EQ(Fragment(&scene.root), "");  // a node writes only itself
}

TEST(SvgScene, RefusedChildrenAndNullNodes) {
  Scene scene;
  hv::SFileContainer other(&scene.registry, nullptr, "other");
  hv::SFile* first = SFileCreateChild(&scene.root, "JpegFile", "canny");
  ASSERT_NE(first, nullptr);
  SFileSetSize(first, 4, 4);
  // A second name under the same parent is refused even with another kind.
  EXPECT_EQ(SFileCreateChild(&scene.root, "BixSegm2f", "canny"), nullptr);
  EXPECT_EQ(first->width, 4);  // the existing node stays as it was
  // The same name under another parent gives a different path and is accepted.
  EXPECT_NE(SFileCreateChild(&other, "BixSegm2f", "canny"), nullptr);
  // An unknown kind gives null and registers nothing.
  EXPECT_EQ(SFileCreateChild(&scene.root, "Circle", "c"), nullptr);
  EXPECT_FALSE(scene.registry.Contains("\\root\\c"));
  EXPECT_EQ(SFileCreateChild(first, "JpegFile", "inner"), nullptr);  // not a container
  EXPECT_EQ(scene.root.children.size(), 1u);
  EXPECT_EQ(other.children.size(), 1u);

  // A refused node is null; the stages pass it on unchecked.
  hv::SFile* refused = SFileCreateChild(&scene.root, "JpegFile", "canny");
  SFileSetAttribute(refused, "style", "x");
  // Setters on a null node do nothing; SetSize and SetPosition return the node they got, here
  // null.
  EXPECT_EQ(SFileSetSize(refused, 1, 1), nullptr);
  EXPECT_EQ(SFileSetPosition(refused, 1, 1), nullptr);
  EXPECT_EQ(SFileGetExtent(refused), std::make_pair(0.0f, 0.0f));
  const BixPoint2f point = {1, 1};
  EXPECT_EQ(SFileAddItems(refused, &point, 1, nullptr), -1);
  EXPECT_EQ(SFileCreateChild(refused, "JpegFile", "x"), nullptr);
  EXPECT_EQ(SFileCreateChild(&scene.root, nullptr, "x"), nullptr);
  // Null items with a nonzero count are refused with -1.
  EXPECT_EQ(SFileAddItems(first, nullptr, 3, nullptr), -1);
}

TEST(SvgScene, NumbersIgnoreTheStreamLocale) {
  Scene scene;
  hv::SFile* image = SFileCreateChild(&scene.root, "JpegFile", "page");
  SFileSetSize(image, 1234.5f, 0.25f);
  std::ostringstream out;
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
  };
  // This facet gives a comma decimal point and groups of three. The check requires the written
  // numbers to keep a dot and no grouping all the same.
  out.imbue(std::locale(std::locale::classic(), new Comma));
  image->WriteSvg(out);
  EXPECT_NE(out.str().find("width=\"1234.5\"\theight=\"0.25\""), std::string::npos) << out.str();
}

}  // namespace
