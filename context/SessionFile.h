#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "segment/SegmentParams.h"
#include "context/SegmentPipeline.h"
#include "segment/Stroke.h"

class CSegmentContext;

// A session file: the one format in which strokes leave and enter Lumeron.
// {"format": "lumeron-session", "version": 1, "frame": <optional path>,
//  "params": {<optional SegmentParams fields>},
//  "runs": [{"frame": <optional number>, "params": {<optional fields>},
//            "clearStrokes": <optional bool>, "newSegmenter": <optional bool>,
//            "strokes": [...]}, ...]}
// Files without the per-run fields (written before they existed) read as before.

struct SessionStroke {
    StrokeKind kind = Foreground;
    Stroke stroke;
};

// The strokes drawn before one press of "Segment", in drawing order, and what
// that run was made with, so that a replay does exactly what was done.
struct SessionRun {
    int32_t frame = -1;                   // the frame number the run was made on; -1: not named
    SegmentParams params;                 // the fields named in paramsGiven were in force for this run
    std::vector<std::string> paramsGiven;
    bool clearStrokes = false;            // every earlier stroke was cleared before this run's strokes
    bool newSegmenter = false;            // the run built a new segmenter (after an undone run, say)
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
// The same on the file's content; `path` names the file in messages and is the
// base of a relative frame path.
bool ParseSession(const std::string& content, const std::string& path, Session& session, std::string& error);
// Writes a session file (every params field given in paramsGiven is written), all
// or nothing. A relative frame path, taken as relative to the working folder, is
// stored relative to the session file's folder; an absolute one as it is.
bool SaveSession(const std::string& path, const Session& session, std::string& error);
// Overwrites in `params` the fields the session sets.
void ApplySessionParams(const Session& session, SegmentParams& params);
// Overwrites in `params` the fields the run sets.
void ApplyRunParams(const SessionRun& run, SegmentParams& params);
// Every SegmentParams field name, for writing a complete parameter block.
const std::vector<std::string>& AllParamNames();
// The runs to replay on frame `frameNumber`: those made on it and those that name no frame.
std::vector<SessionRun> RunsOfFrame(const Session& session, int32_t frameNumber);
// The frame numbers the runs name, ascending, each once.
std::vector<int32_t> SessionFrames(const Session& session);
// What to do after a run that is Done; its result stands for the run's.
using AfterRunStep = std::function<RunResult(CSegmentContext& context)>;
// Points may lie off the frame (a stroke dragged past its edge), but work near a
// point grows with its distance: points more than the frame's larger side outside
// it are moved onto that margin, each move printed with its JSON location
// (`where`, e.g. "runs[0].strokes[2]").
Stroke StrokeNearFrame(const Stroke& stroke, cv::Size frame, const std::string& where);
// Replays the runs on the context: each run takes its own parameters, clears the
// strokes or drops the segmenter when it says so, adds its strokes in order
// (brought near the frame by StrokeNearFrame), then runs the pipeline once (and
// `afterRun`, when given). Stops at the first run that is not Done and returns its result.
// `progress` is handed to every run; a cancel stops the replay after the runs that
// finished (the caller decides whether to keep them).
RunResult ReplaySession(const Session& session, CSegmentContext& context, const AfterRunStep& afterRun = {},
                        RunProgress* progress = nullptr);
