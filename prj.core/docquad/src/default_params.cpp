// The mode table, the default parameter tree and the parse of "Mode".
#include "quad_detector_impl.h"

// Fills the name-to-flag table that ParseMode looks every "Mode" item up in, so it must run before
// any ParseMode call; a name missing here makes ParseMode fail.
void QuadDetectorImpl::BuildModeTable() {
  modeNames = {{"log", QUAD_MODE_LOG},
               {"report", QUAD_MODE_REPORT},
               {"prescaled", QUAD_MODE_PRESCALED},
               {"lines", QUAD_MODE_LINES},
               {"tracks", QUAD_MODE_TRACKS},
               {"analyze", QUAD_MODE_ANALYZE},
               {"get_quad", QUAD_MODE_GET_QUAD},
               {"crop", QUAD_MODE_CROP},
               {"ideal", QUAD_MODE_IDEAL},
               {"save_scaled", QUAD_MODE_SAVE_SCALED},
               {"snap", QUAD_MODE_SNAP},
               {"refine", QUAD_MODE_REFINE},
               {"patch", QUAD_MODE_PATCH}};
  // No mode is on until ParseMode ORs flags into modeBits.
  modeBits = 0;
}

// Replaces the whole parameter tree with the defaults, then parses its "Mode" so that modeBits
// matches the tree (by default get_quad, crop and report).
void QuadDetectorImpl::BuildDefaultParams() {
  params = ParamNode(ParamType::Object);
  ParamNode& root = params;

  root.SetMember("Mode", ParamNode(ParamType::Array));
  // Each mode name goes in as a string item, which is the only item type ParseMode accepts.
  for (const char* name : {"get_quad", "crop", "report"}) root.GetMember("Mode").Append(name);
  root.SetMember("scale", 0.5);
  root.SetMember("max_acceptable_diff", 15.0);

  root.SetMember("Tracks", ParamNode(ParamType::Object));
  ParamNode& tracks = root.GetMember("Tracks");
  tracks.SetMember("Canny", ParamNode(ParamType::Object));
  ParamNode& canny = tracks.GetMember("Canny");
  canny.SetMember("close_wing", 2);
  canny.SetMember("sigma", 1.0125);
  canny.SetMember("minThresh", 0.0);
  canny.SetMember("maxThresh", 0.102734375);
  canny.SetMember("maxFactor", 0.0);
  canny.SetMember("deltaMaxFactor", 0.05);
  canny.SetMember("maxTrackSize", 50);
  canny.SetMember("nIters", 7);
  tracks.SetMember("Parser", ParamNode(ParamType::Object));
  ParamNode& parser = tracks.GetMember("Parser");
  parser.SetMember("min_track_length", 8);
  parser.SetMember("sgm_wing_length", 8.0);
  parser.SetMember("sgm_min_axis_ratio", 7.0);

  root.SetMember("Analyze", ParamNode(ParamType::Object));
  ParamNode& analyze = root.GetMember("Analyze");
  analyze.SetMember("alpha", ParamNode(ParamType::Array));
  analyze.GetMember("alpha").Append(0.6);
  analyze.GetMember("alpha").Append(-0.6);
  analyze.SetMember("min_line_len", 10);
  analyze.SetMember("max_one_line_point_dist", 5.0);
  analyze.SetMember("track_match_mult_1", 1.25);
  analyze.SetMember("track_match_mult_2", 3.0);
  analyze.SetMember("frame_use_mult", 0.4);
  analyze.SetMember("min_diff", 0.5);

  root.SetMember("Patch", ParamNode(ParamType::Object));
  ParamNode& patch = root.GetMember("Patch");
  // With "patch" in "Mode", the crop adds these margins on each side, and MarginsPatch requires
  // each of them to lie in 1..127.
  patch.SetMember("margin_x", 40);
  patch.SetMember("margin_y", 40);
  patch.SetMember("need_patch", true);
  patch.SetMember("draw_lines", false);
  patch.SetMember("simple_patch", false);
  patch.SetMember("need_smooth_colors", true);
  patch.SetMember("diff_mult", 3.5);
  patch.SetMember("add_pix", 3);
  patch.SetMember("color_dilate", 40);
  patch.SetMember("color_erode", 15);
  patch.SetMember("color_aver", 10);
  patch.SetMember("hist_len", 10);
  patch.SetMember("max_acc_diff", 10);
  patch.SetMember("max_acc_step", 2);
  patch.SetMember("deviation_ratio", 0.75);
  patch.SetMember("delta_ratio", true);

  // The result is not checked here; all three default names are in the table, so modeBits becomes
  // the OR of their three flags.
  ParseMode(params);
}

// Rebuilds modeBits from the "Mode" array and returns false at the first item that is not a string
// or not a known name; flags of the items before it stay set. An empty array leaves modeBits 0 and
// returns true.
bool QuadDetectorImpl::ParseMode(ParamNode& tree) {
  modeBits = 0;
  // "Mode" is looked up anew before each item, as every parameter read is.
  for (int32_t i = 0; i < tree.GetMember("Mode").GetSize(); ++i) {
    bool ok = false;
    const std::string name = tree.GetMember("Mode").GetItem(i).GetString(&ok);
    if (!ok) return false;
    const auto found = modeNames.find(name);
    if (found == modeNames.end()) return false;
    // OR makes item order and repeated names irrelevant.
    modeBits |= found->second;
  }
  return true;
}
