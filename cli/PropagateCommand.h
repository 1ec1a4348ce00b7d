#pragma once

#include <optional>

#include "cli/CommandSupport.h"

extern const char* const kPropagateFooter;

// Segments FRAME as the segment command does, then carries the result frame by
// frame to frame `to` (default the last existing frame of the sequence),
// writing maskNNN.png and alphaNNN.png for each into DIR.
int RunPropagateCommand(const SegmentOptions& o, std::optional<int> to);
