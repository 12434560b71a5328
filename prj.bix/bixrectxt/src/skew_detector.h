// The two decisions inside DetectSkewImage, apart so that they can be checked
// on hand-made profiles: how one projection profile is scored, and which row
// of scores wins.
#ifndef BIXRECTXT_SKEW_DETECTOR_H
#define BIXRECTXT_SKEW_DETECTOR_H

#include <cstdint>
#include <vector>

namespace bixrectxt {

// Scores one 8-bit profile p[0 .. length - 1] by the sharpness of its steps
// between the first and the last value >= 200: each step d = p[i] - p[i - 1]
// adds d when d > 8 and d * d otherwise. A profile that reaches 200 nowhere,
// or at one index only, scores 0. Returns false (score untouched) for any
// non-zero flag.
bool ScoreSkewProfile(double* score, const uint8_t* p, int length, int flag);

// The row 1 .. n - 2 with s[r] >= s[r - 1] and s[r] > s[r + 1] and the largest
// score, the lowest such row among equal scores; -1 when there is none.
int PickSkewRow(const std::vector<double>& scores);

// The line-like dips of one 8-bit profile between its first and last value
// >= 200: falls of at least `depth` levels below the last high, each counted
// once the profile has climbed `depth` levels above the dip's low again.
int CountProfileDips(const uint8_t* p, int length, int depth);

}  // namespace bixrectxt

#endif
