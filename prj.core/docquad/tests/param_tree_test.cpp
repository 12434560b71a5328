// The parameter node's operations, the default tree and the derivation of the
// mode bits from "Mode".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docquad.h"
#include "quad_detector_impl.h"

namespace {

// Builds the exact line GetMember prints to stdout for an absent key. The tests below compare
// captured output with it character for character, so the wording must match the printing code.
std::string MissingKeyLine(const std::string& key) {
  return "Error: params key \"" + key + "\" doesn't exists\n";
}

// Items need not be strings: ints and doubles become array items through ParamNode's constructors.
// For example, {"one", 2} gives a String item followed by an Int item.
ParamNode Strings(const std::vector<ParamNode>& items) {
  ParamNode array(ParamType::Array);
  for (const ParamNode& item : items) array.Append(item);
  return array;
}

// Each getter returns its type's zero value and clears ok unless the node's type matches exactly.
// So an Int of 40 gives 0.0 from GetDouble, not 40.0, and a Null gives false from GetBool.
TEST(ParamNode, GettersDoNotConvertBetweenTypes) {
  struct Case {
    const char* what;
    ParamNode node;
    ParamType type;
  };
  const Case cases[] = {
      {"int", ParamNode(int32_t{40}), ParamType::Int},          {"double", ParamNode(2.5), ParamType::Double},
      {"string", ParamNode("text"), ParamType::String},         {"bool", ParamNode(true), ParamType::Bool},
      {"array", ParamNode(ParamType::Array), ParamType::Array}, {"null", ParamNode(), ParamType::Null}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.node.type, c.type);
    // ok starts true and each getter writes it either way, so one flag serves all four checks.
    bool ok = true;
    EXPECT_EQ(c.node.GetInt(&ok), c.type == ParamType::Int ? 40 : 0);
    EXPECT_EQ(ok, c.type == ParamType::Int);
    EXPECT_EQ(c.node.GetDouble(&ok), c.type == ParamType::Double ? 2.5 : 0.0);
    EXPECT_EQ(ok, c.type == ParamType::Double);
    EXPECT_EQ(c.node.GetString(&ok), c.type == ParamType::String ? "text" : "");
    EXPECT_EQ(ok, c.type == ParamType::String);
    EXPECT_EQ(c.node.GetBool(&ok), c.type == ParamType::Bool);
    EXPECT_EQ(ok, c.type == ParamType::Bool);
    // GetSize is 0 for every case here: for the scalars, for Null and for the empty array.
    EXPECT_EQ(c.node.GetSize(), 0);
  }
}

// A tree operation on the wrong node type returns -7 and leaves the node equal to its earlier
// copy. GetSize counts no members of an Object.
TEST(ParamNode, TreeOperationsRefuseTheWrongNodeType) {
  ParamNode object(ParamType::Object);
  object.SetMember("a", 1);
  object.SetMember("b", 2.0);
  object.SetMember("c", "x");
  const ParamNode objectBefore = object;
  EXPECT_EQ(object.GetSize(), 0);
  EXPECT_EQ(object.Append(3), -7);
  EXPECT_EQ(object, objectBefore);
  // Removing an absent key returns 0, the same result as removing a present one. Only the member
  // count tells them apart.
  EXPECT_EQ(object.RemoveMember("absent"), 0);
  EXPECT_EQ(object, objectBefore);
  EXPECT_EQ(object.RemoveMember("b"), 0);
  EXPECT_EQ(object.members.size(), 2u);

  ParamNode array = Strings({"one", 2});
  const ParamNode arrayBefore = array;
  EXPECT_EQ(array.SetMember("k", 1), -7);
  EXPECT_EQ(array.RemoveMember("k"), -7);
  EXPECT_EQ(array, arrayBefore);
  // Append returns the new item count. The appended copy is taken before the array grows, so item
  // 2 holds two items, not three.
  EXPECT_EQ(array.Append(array), 3);  // appends a copy of itself as it was
  EXPECT_EQ(array.GetItem(2), arrayBefore);
}

TEST(ParamNode, CopiesAreDeepAndClearKeepsTheType) {
  ParamNode tree(ParamType::Object);
  tree.SetMember("list", Strings({"a"}));
  ParamNode copy = tree;
  copy.GetMember("list").Append("b");
  EXPECT_EQ(tree.GetMember("list").GetSize(), 1);
  // Self-assignment must keep the deep copy made above intact.
  copy = copy;  // self-assignment changes nothing
  EXPECT_EQ(copy.GetMember("list").GetSize(), 2);
  // The stored member is the tree as it was before insertion. Its own "self" member does not
  // exist, and its list still has one item.
  tree.SetMember("self", tree);  // a member may be set from the node itself
  EXPECT_EQ(tree.GetMember("self").GetMember("list").GetSize(), 1);

  ParamNode array = Strings({"a", "b"});
  // Clear empties the contents but keeps the type, so a String becomes "" rather than Null.
  array.Clear();
  EXPECT_EQ(array.type, ParamType::Array);
  EXPECT_EQ(array.GetSize(), 0);
  ParamNode text("abc");
  text.Clear();
  EXPECT_EQ(text.type, ParamType::String);
  EXPECT_EQ(text.GetString(), "");
}

// GetMember on a non-Object node (an Int here) prints the missing-key line only on the first call.
// It then inserts a Null member, and the second call returns the same reference without printing.
// The key's quotes are printed as they stand, without escaping.
TEST(ParamNode, MissingMemberPrintsOneLineAndInsertsNull) {
  ParamNode number(int32_t{40});
  testing::internal::CaptureStdout();
  ParamNode& member = number.GetMember("margin \"x\"");
  ParamNode& again = number.GetMember("margin \"x\"");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, MissingKeyLine("margin \"x\""));
  EXPECT_EQ(&member, &again);
  EXPECT_EQ(member.type, ParamType::Null);
  EXPECT_EQ(number.type, ParamType::Int);
  EXPECT_EQ(number.GetInt(), 40);
  EXPECT_EQ(number.members.size(), 1u);
}

// The default tree, row by row: key path and value. Objects on the way are
// made as the rows need them.
ParamNode ExpectedDefaults() {
  struct Row {
    const char* path;
    ParamNode value;
  };
  // There are six top-level keys (Mode, scale, max_acceptable_diff, Tracks, Analyze, Patch), and
  // Patch has 16 rows. The size checks in FreshDetectorHoldsTheDefaultTree depend on these counts.
  const Row rows[] = {
      {"Mode", Strings({"get_quad", "crop", "report"})},
      {"scale", 0.5},
      {"max_acceptable_diff", 15.0},
      {"Tracks/Canny/close_wing", 2},
      {"Tracks/Canny/sigma", 1.0125},
      {"Tracks/Canny/minThresh", 0.0},
      {"Tracks/Canny/maxThresh", 0.102734375},
      {"Tracks/Canny/maxFactor", 0.0},
      {"Tracks/Canny/deltaMaxFactor", 0.05},
      {"Tracks/Canny/maxTrackSize", 50},
      {"Tracks/Canny/nIters", 7},
      {"Tracks/Parser/min_track_length", 8},
      {"Tracks/Parser/sgm_wing_length", 8.0},
      {"Tracks/Parser/sgm_min_axis_ratio", 7.0},
      {"Analyze/alpha", Strings({0.6, -0.6})},
      {"Analyze/min_line_len", 10},
      {"Analyze/max_one_line_point_dist", 5.0},
      {"Analyze/track_match_mult_1", 1.25},
      {"Analyze/track_match_mult_2", 3.0},
      {"Analyze/frame_use_mult", 0.4},
      {"Analyze/min_diff", 0.5},
      {"Patch/margin_x", 40},
      {"Patch/margin_y", 40},
      {"Patch/need_patch", true},
      {"Patch/draw_lines", false},
      {"Patch/simple_patch", false},
      {"Patch/need_smooth_colors", true},
      {"Patch/diff_mult", 3.5},
      {"Patch/add_pix", 3},
      {"Patch/color_dilate", 40},
      {"Patch/color_erode", 15},
      {"Patch/color_aver", 10},
      {"Patch/hist_len", 10},
      {"Patch/max_acc_diff", 10},
      {"Patch/max_acc_step", 2},
      {"Patch/deviation_ratio", 0.75},
      {"Patch/delta_ratio", true},
  };
  ParamNode root(ParamType::Object);
  for (const Row& row : rows) {
    ParamNode* node = &root;
    std::string path = row.path;
    // Each segment before a slash walks one level down. members[] default-constructs a Null child,
    // which is replaced by an empty Object. For "Tracks/Canny/sigma", Tracks and Canny are made,
    // and sigma is set at the end. Going through members[] rather than GetMember prints nothing.
    for (size_t slash; (slash = path.find('/')) != std::string::npos; path.erase(0, slash + 1)) {
      auto& child = node->members[path.substr(0, slash)];
      if (child.type == ParamType::Null) child = ParamNode(ParamType::Object);
      node = &child;
    }
    node->members[path] = row.value;
  }
  return root;
}

TEST(DetectorParams, FreshDetectorHoldsTheDefaultTree) {
  testing::internal::CaptureStdout();
  QuadDetector detector;
  ParamNode tree;
  detector.GetParams(&tree);
  // Building the detector must read no absent key, or a missing-key line would appear here.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(tree, ExpectedDefaults());
  EXPECT_EQ(tree.members.size(), 6u);
  EXPECT_EQ(tree.GetMember("Patch").members.size(), 16u);
  // 114 is 112 from "get_quad" and "crop" (as in the "editor's modes" case below) plus 2 from
  // "report".
  EXPECT_EQ(QuadDetectorImpl().modeBits, 114);
}

TEST(DetectorParams, SetParamsDerivesModeBitsUpToTheFirstBadEntry) {
  struct Case {
    const char* what;
    ParamNode mode;
    bool result;
    int32_t bits;
  };
  // Parsing stops at the first entry that is not a known string, returns false and keeps the bits
  // gathered so far. {"tracks", 5, ...} keeps 16 from "tracks", and "Crop" keeps 48 from
  // "get_quad". Names are ORed in, so "tracks" twice plus "log" gives 16 | 1 = 17. A Mode that is
  // not an array gives 0 and still succeeds.
  const Case cases[] = {
      {"editor's modes", Strings({"get_quad", "crop"}), true, 112},
      {"number in the middle", Strings({"tracks", 5, "analyze"}), false, 16},
      {"names are case-sensitive", Strings({"get_quad", "Crop"}), false, 48},
      {"a name twice adds nothing", Strings({"tracks", "tracks", "log"}), true, 17},
      {"every name",
       Strings({"log", "report", "prescaled", "lines", "get_quad", "crop", "ideal", "save_scaled", "snap",
                "refine", "patch"}),
       true, 4095},
      {"not an array", ParamNode("crop"), true, 0},
      {"empty array", ParamNode(ParamType::Array), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuadDetectorImpl impl;
    ParamNode tree = ExpectedDefaults();
    tree.SetMember("Mode", c.mode);
    EXPECT_EQ(impl.SetParams(tree), c.result);
    EXPECT_EQ(impl.modeBits, c.bits);
    EXPECT_EQ(impl.params, tree);  // the tree is replaced even when false
  }
}

TEST(DetectorParams, TreeWithoutModeReportsTheKeyOnce) {
  QuadDetector detector;
  ParamNode tree = ExpectedDefaults();
  // Without Mode, SetParams reads it through GetMember. That prints once and inserts a Null
  // member, which GetParams then returns. SetParams still returns true.
  tree.RemoveMember("Mode");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(detector.SetParams(tree));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), MissingKeyLine("Mode"));
  ParamNode back;
  detector.GetParams(&back);
  ASSERT_EQ(back.members.count("Mode"), 1u);
  EXPECT_EQ(back.members.at("Mode").type, ParamType::Null);

  // An empty Object removes every default; the first value read afterwards
  // ("scale", while preparing a page) reports its key.
  QuadDetector emptied;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(emptied.SetParams(ParamNode(ParamType::Object)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), MissingKeyLine("Mode"));
  // An 8 x 6 page is enough for DetectQuad to reach the read of "scale". The guard frees it when
  // the test ends.
  BixImg page{};
  ASSERT_EQ(ImgSetup(&page, 8, 6, 3, TYP_UINT8, 0, 1), 0);
  BixImgGuard guard(&page);
  Quad quad{};
  testing::internal::CaptureStdout();
  EXPECT_EQ(emptied.DetectQuad(&quad, &page), -1);  // "scale" reads 0: no analysis image
  EXPECT_EQ(testing::internal::GetCapturedStdout(), MissingKeyLine("scale"));
}

}  // namespace
