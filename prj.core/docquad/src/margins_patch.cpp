// The margins patch stage, not available yet.
#include "margins_patch.h"

int32_t MarginsPatch::Run() { return ReturnNotSupported(); }
