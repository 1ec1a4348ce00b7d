#pragma once

#include <string>

#include "app/LumeronDoc.h"
#include "context/SequenceExport.h"

// The desktop's "Export Sequence...": every frame of the document that has a
// result, taken on the window's thread (the images are shared, not copied),
// so that the export can run on a worker thread while the user goes on.
// onProgress is left for the caller.
SequenceExportRequest SequenceExportFor(const CLumeronDoc& doc, const std::string& folder);
