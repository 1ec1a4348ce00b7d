#pragma once

#include <functional>
#include <string>
#include <vector>

#include "segment/SegmentParams.h"
#include "context/SegmentPipeline.h"
#include "segment/Stroke.h"

class CSegmentContext;

// A session file: the one format in which strokes leave and enter Lumeron.
// {"format": "lumeron-session", "version": 1, "frame": <optional path>,
//  "params": {<optional SegmentParams fields>}, "runs": [{"strokes": [...]}, ...]}

struct SessionStroke {
    StrokeKind kind = Foreground;
    Stroke stroke;
};

// The strokes drawn before one press of "Segment", in drawing order.
struct SessionRun {
    std::vector<SessionStroke> strokes;
};

struct Session {
    std::string frame;                    // empty when the file names no frame; LoadSession
                                          // resolves a relative path against the file's folder
    SegmentParams params;                 // the fields named in paramsGiven are meaningful
    std::vector<std::string> paramsGiven; // SegmentParams field names the file sets
    std::vector<SessionRun> runs;
};

// Reads and validates a session file. On failure returns false and sets `error`
// to one line naming the file and the JSON location (e.g. "runs[0].strokes[3].width").
bool LoadSession(const std::string& path, Session& session, std::string& error);
// Writes a session file (every params field given in paramsGiven is written).
bool SaveSession(const std::string& path, const Session& session, std::string& error);
// Overwrites in `params` the fields the session sets.
void ApplySessionParams(const Session& session, SegmentParams& params);
// What to do after a run that is Done; its result stands for the run's.
using AfterRunStep = std::function<RunResult(CSegmentContext& context)>;
// Replays the runs on the context: each run adds its strokes in order, then runs
// the pipeline once (and `afterRun`, when given). Stops at the first run that is
// not Done and returns its result.
RunResult ReplaySession(const Session& session, CSegmentContext& context, const AfterRunStep& afterRun = {});
