// The analysis stage, not available yet.
#include "track_analyst.h"

int32_t TrackAnalyst::Run() { return ReturnNotSupported(); }

int32_t TrackAnalyst::DrawDebug(hv::SFile*) { return ReturnNotSupported(); }

int32_t TrackAnalyst::Clear() { return 0; }

Quad TrackAnalyst::GetBestQuad() const { return Quad{}; }
