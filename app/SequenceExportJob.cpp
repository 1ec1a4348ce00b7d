/*
 * Gathers the frames that have results into a map and returns a request whose loader serves them
 * from there, so loading needs no further access to the document. The grey conversions happen
 * here, on the calling thread.
 */
#include "app/SequenceExportJob.h"

#include <map>
#include <memory>

SequenceExportRequest SequenceExportFor(const CLumeronDoc& doc, const std::string& folder)
{
    // The loader captures this pointer by value, so the map lives as long as some copy of the
    // loader does.
    auto frames = std::make_shared<std::map<int32_t, ExportFrame>>();
    for (int32_t number : doc.FramesWithResults()) {
        const CSegmentContext* work = doc.ContextOf(number);
        ExportFrame& f = (*frames)[number];
        f.number = number;
        // The frame shown is the document's image; a kept frame's is in its context.
        f.frame = number == doc.frameNumber ? doc.image : work->frame;
        f.alpha = ToGrey8(work->alphaImage);
        f.mask = ToGrey8(work->maskImage);
    }
    SequenceExportRequest request;
    request.folder = folder;
    // The map is ordered by key, so the numbers go out ascending.
    for (const auto& [number, f] : *frames)
        request.numbers.push_back(number);
    request.loadFrame = [frames](int32_t number, ExportFrame& f, std::string& error) {
        const auto found = frames->find(number);
        if (found == frames->end()) {
            error = "it has no result";
            return false;
        }
        f = found->second;
        return true;
    };
    return request;
}
