// The table of preprocessing steps: the single place where a step's switch
// key, its default, its weight in the job's progress, its function and the
// text logged when it fails are listed. The page loop and the progress count
// both read it.
#ifndef QUIRE_STEPS_STEP_TABLE_H
#define QUIRE_STEPS_STEP_TABLE_H

#include <cstddef>
#include <iterator>

#include "imgaccess.h"
#include "quire_keys.h"
#include "steps/preprocess.h"

namespace Quire {

// A step works on the page in place: 0 when it did its work or found nothing
// to do, or a negative image-library code when it failed; a failed step
// leaves the page as it was.
using PreprocStepFunction = int (*)(BixImgAccess& page);

struct PreprocStep {
  const char* key;          // switch under "preprocOptions"
  bool fallback;            // the switch when the job does not set it
  int weight;               // progress steps the step counts for
  PreprocStepFunction run;  // the step
  const char* failure;      // logged, followed by the code, when it fails
};


// The steps in the order they run on a page.
inline constexpr PreprocStep kPreprocSteps[] = {
    {QuireKeys::kDownscaleImage, QuireKeys::kDefaultPreprocSwitch, 1, DownscaleImage,
     "Cannot downscale the input image"},
    {QuireKeys::kDeskewImage, QuireKeys::kDefaultPreprocSwitch, 1, DeskewImage, "Cannot rotate the input image"},
    {QuireKeys::kCropMargins, QuireKeys::kDefaultPreprocSwitch, 1, CropMargins,
     "Cannot crop margins on the input image"},
    {QuireKeys::kPatchMargins, QuireKeys::kDefaultPreprocSwitch, 1, PatchMargins,
     "Cannot patch margins on the input image"},
    {QuireKeys::kNormalizeImage, QuireKeys::kDefaultPreprocSwitch, 1, NormalizeImage,
     "Cannot normalize the input image"},
    {QuireKeys::kOrientImage, QuireKeys::kDefaultPreprocSwitch, 1, OrientImage,
     "Cannot detect orientation the input image"},
    {QuireKeys::kSkipBlankImage, QuireKeys::kDefaultSkipBlankImage, 1, IsBlankImage,
     "Cannot detect whether the input image is blank"},
};

inline constexpr std::size_t kPreprocStepCount = std::size(kPreprocSteps);

}  // namespace Quire

#endif
