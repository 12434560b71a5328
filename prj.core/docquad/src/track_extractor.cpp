// The tracks stage, not available yet.
#include "track_extractor.h"

int32_t TrackExtractor::Run() { return ReturnNotSupported(); }

int32_t TrackExtractor::DrawDebug(hv::SFile*) { return ReturnNotSupported(); }

// Holds no segments yet, so there is nothing to release.
int32_t TrackExtractor::Clear() { return 0; }
