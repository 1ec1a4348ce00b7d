#pragma once

#include "context/Stroke.h"

class CSegmentContext;

// The boundary-stroke stage of a random-walks run: hands the context's hard-
// and soft-boundary strokes to the segmenter and applies the hard ones.
void RunBoundaryStage(CSegmentContext& context);
// Replaces the segmenter's boundary stroke lists by the context's (without repeated points).
void CopyBoundaryStrokes(CSegmentContext& context);
// The stroke without consecutive repeated points; the width is kept.
Stroke DropRepeatedPoints(const Stroke& stroke);
