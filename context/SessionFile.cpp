/*
 * Turns a session between its JSON text and the Session structure, and plays one back on a
 * segmentation context. Loading passes the text through two stages: a SAX pass that catches syntax
 * errors and excessive nesting together with their location, then a parsed document that the Read
 * functions check piece by piece through one shared validator. The result is built in a local
 * Session and handed over only when everything passed. Saving walks the same structure the other
 * way, and the field tables drive reading, writing and applying of parameters alike. Replay
 * applies a run's settings before its strokes and then segments, stopping at the first run that is
 * not Done.
 */
#include "context/SessionFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/SegmentContext.h"
#include "imaging/OutputFiles.h"
#include "imaging/DiagnosticLog.h"

using nlohmann::json;

namespace {

// The reader compares this for equality and the writer stores it, so changing it makes existing
// session files unreadable.
constexpr const char* kFormat = "lumeron-session";
constexpr int kVersion = 1;
constexpr int kMaxStrokeWidth = 100;
// The format nests seven deep (document, runs, run, strokes, stroke, points,
// point); anything much deeper is refused while parsing, before a recursive
// walk over it could run out of stack.
constexpr std::size_t kMaxDepth = 16;
// A bad value is quoted up to this many characters.
constexpr std::size_t kMaxQuote = 40;
// 64u << 20 is 67108864 bytes; shifting back by 20 gives the 64 shown in the error message. A file
// of exactly this size is still accepted.
constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

std::string Quote(const std::string& text)
{
    return text.size() <= kMaxQuote ? text : text.substr(0, kMaxQuote) + "...";
}

// Indexed by the numeric value of StrokeKind in both directions: ReadStroke casts the matching
// index to the enum and SaveSession looks the name up by it. The order must follow the enum, and a
// renamed entry no longer matches files already written.
constexpr const char* kKindName[kStrokeKindCount] = {
    "foreground", "background", "hard-boundary", "soft-boundary", "eraser"};

// Follows the parser's position as a JSON location ("runs[0].strokes[3]"), so
// that a syntax error names where it happened; builds nothing.
class CLocationSax : public json::json_sax_t {
public:
    // A scalar has no location of its own; it just moves the enclosing array on by one element.
    // Returning true lets the parser continue.
    bool null() override { return Value(); }
    bool boolean(bool) override { return Value(); }
    bool number_integer(number_integer_t) override { return Value(); }
    bool number_unsigned(number_unsigned_t) override { return Value(); }
    bool number_float(number_float_t, const string_t&) override { return Value(); }
    bool string(string_t&) override { return Value(); }
    bool binary(binary_t&) override { return Value(); }
    bool start_object(std::size_t) override
    {
        // The container is itself an element of the array around it, so it is counted there before
        // its own frame goes on the stack. In the other order the new frame would take the count.
        Value();
        m_frames.push_back({false, -1, ""});
        return Deepen();
    }
    bool key(string_t& name) override
    {
        // The parser reports keys only inside an object, so the top frame exists and is that
        // object. The key stays until the next one, so an error in the value is placed under it.
        m_frames.back().key = name;
        return true;
    }
    bool end_object() override
    {
        m_frames.pop_back();
        return true;
    }
    bool start_array(std::size_t) override
    {
        Value();
        m_frames.push_back({true, -1, ""});
        return Deepen();
    }
    bool end_array() override
    {
        m_frames.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override
    {
        // The element being read when the error struck is the next one of its array.
        if (!m_frames.empty() && m_frames.back().array) {
            // Value() runs only once an element has been read, so the index still points at the
            // previous one. After two good elements it is 1, and the broken third is reported as
            // [2].
            ++m_frames.back().index;
        }
        m_location = Location();
        std::string what = ex.what();
        const std::size_t close = what.find("] ");
        // The library starts its text with a bracketed exception name and id. Cutting after "] "
        // leaves the readable part.
        if (what.rfind("[json.exception", 0) == 0 && close != std::string::npos) {
            what = what.substr(close + 2);
        }
        // The parser quotes the token it last read, which can be the rest of the file.
        if (what.size() > 4 * kMaxQuote) {
            what = what.substr(0, 4 * kMaxQuote) + "...";
        }
        // 406 is the library's id for a number too large for a double, such as 1e999. That is
        // correct syntax, so it gets its own wording.
        m_message = ex.id == 406 ? "number is not finite (" + what + ")" : what;
        // False ends the parse, so the location and message stored here are the ones ParseSession
        // reports.
        return false;
    }

    std::string m_location;
    std::string m_message;

private:
    // One open array or object, outermost first on the stack. `index` is used for arrays and
    // starts at -1, so the first element becomes 0; `key` is used for objects.
    struct Frame {
        bool array;
        long index;
        std::string key;
    };

    bool Deepen()
    {
        // Runs after the push, so 16 open containers pass and the 17th is refused. The false
        // return stops the parser at once, before the document is built.
        if (m_frames.size() <= kMaxDepth) {
            return true;
        }
        m_frames.pop_back();
        m_location = Location();
        // ParseSession recognises this message by its first word, "nested", and then leaves out
        // the "not valid JSON" prefix. Change the two together.
        m_message = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
    }
    bool Value()
    {
        if (!m_frames.empty() && m_frames.back().array) {
            ++m_frames.back().index;
        }
        return true;
    }
    std::string Location() const
    {
        std::string where;
        for (const Frame& f : m_frames) {
            if (f.array) {
                // An array with no element read yet adds nothing, and neither does an object with
                // no key yet. An error before anything was read therefore gives an empty location.
                if (f.index >= 0) {
                    where += '[';
                    where += std::to_string(f.index);
                    where += ']';
                }
            } else if (!f.key.empty()) {
                // The dot goes before a key, not before an index, which gives forms such as
                // runs[0].strokes[3].width.
                if (!where.empty()) {
                    where += '.';
                }
                where += Quote(f.key);
            }
        }
        return where;
    }

    std::vector<Frame> m_frames;
};

// Collects the first validation failure as "<file>: <location>: <problem>".
class CValidator {
public:
    explicit CValidator(std::string file) : m_file(std::move(file)) {}

    // Returns false in all cases, so a check can report and leave in one statement. Later failures
    // do not overwrite the first, which is the one nearest the cause.
    bool Fail(const std::string& where, const std::string& problem)
    {
        if (m_error.empty()) {
            m_error = m_file + ": " + (where.empty() ? "top level" : where) + ": " + problem;
        }
        return false;
    }
    const std::string& Error() const { return m_error; }

    // `object` must already be known to be a JSON object, because asking an iterator for its key
    // throws on other types. The callers test that first.
    bool OnlyFields(const json& object, const std::string& where, std::initializer_list<const char*> names)
    {
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool known = false;
            for (const char* name : names) {
                known = known || it.key() == name;
            }
            if (!known) {
                return Fail(Join(where, Quote(it.key())), "unknown field");
            }
        }
        return true;
    }

    static std::string Join(const std::string& where, const std::string& field)
    {
        return where.empty() ? field : where + "." + field;
    }

    // The bounds must lie within the int32 range, since the value is narrowed after the check, and
    // `hi` must not be negative because it is compared as unsigned. `out` keeps its old value on
    // failure.
    bool Int32(const json& value, const std::string& where, int64_t lo, int64_t hi, int32_t& out)
    {
        // The test is on the JSON type, not the value: 3 passes, 3.0 is refused.
        if (!value.is_number_integer()) {
            return Fail(where, "must be a whole number");
        }
        const bool isUnsigned = value.is_number_unsigned();
        const uint64_t u = isUnsigned ? value.get<uint64_t>() : 0;
        // The parser stores non-negative whole numbers as unsigned 64-bit. Casting
        // 18446744073709551615 directly would give -1, which passes where `lo` is negative;
        // mapping anything above `hi` to hi + 1 makes the range test refuse it.
        const int64_t v = isUnsigned ? (u > static_cast<uint64_t>(hi) ? hi + 1 : static_cast<int64_t>(u))
                                     : value.get<int64_t>();
        if (v < lo || v > hi) {
            return Fail(where, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
        }
        out = static_cast<int32_t>(v);
        return true;
    }

    bool Number(const json& value, const std::string& where, double lo, double hi, double& out)
    {
        if (!value.is_number()) {
            return Fail(where, "must be a number");
        }
        const double v = value.get<double>();
        // Needed before the range test: a NaN compares false with both bounds and would slip
        // through.
        if (!std::isfinite(v)) {
            return Fail(where, "must be a finite number");
        }
        if (v < lo || v > hi) {
            std::ostringstream range;
            range << "must be from " << lo << " to " << hi;
            return Fail(where, range.str());
        }
        out = v;
        return true;
    }

private:
    std::string m_file;
    std::string m_error;
};

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
// Used as plus and minus bounds, this lets any finite number through, so only type and finiteness
// are checked.
constexpr double kAnyDouble = std::numeric_limits<double>::max();

// The SegmentParams fields a session may set, with the ranges the options
// dialog enforces where it edits them.
struct IntField {
    // The JSON key, matched exactly. It is also what paramsGiven holds, so it links a stored value
    // to its member.
    const char* name;
    int32_t SegmentParams::*member;
    // 64 bits wide so that hi + 1 in CValidator::Int32 cannot overflow when `hi` is the largest
    // int32.
    int64_t lo, hi;
};
struct DoubleField {
    const char* name;
    double SegmentParams::*member;
    double lo, hi;
};
// A row here is enough for a field to be read, saved, applied and listed by AllParamNames. The
// full int32 range means that only the type is checked.
const IntField kIntFields[] = {
    {"method", &SegmentParams::method, kInt32Min, kInt32Max},
    {"fgGaussians", &SegmentParams::fgGaussians, 0, 1000},
    {"bgGaussians", &SegmentParams::bgGaussians, 0, 1000},
    {"rwModel", &SegmentParams::rwModel, kInt32Min, kInt32Max},
    {"edgeWeightType", &SegmentParams::edgeWeightType, kInt32Min, kInt32Max},
    {"accurateMode", &SegmentParams::accurateMode, kInt32Min, kInt32Max},
};
const DoubleField kDoubleFields[] = {
    {"lambda", &SegmentParams::lambda, 0.0, 1000.0},
    // A negative prior weight makes the random-walk system indefinite.
    {"priorScale", &SegmentParams::priorScale, 0.0, 1000.0},
    {"beta", &SegmentParams::beta, 0.0, 1000.0},
};
constexpr const char* kTuningField = "rwTuning";
constexpr int kTuningCount = 6;
// [1] is a weight like beta; [4] and [5] are thresholds on a probability; the
// others have no effect and get the weight's range.
constexpr double kTuningHigh[kTuningCount] = {1000.0, 1000.0, 1000.0, 1000.0, 1.0, 1.0};

// Hands the field called `name` to `onField` (an IntField or a DoubleField) or,
// for the tuning array, calls `onTuning`; false when no field has that name.
template <typename OnField, typename OnTuning>
bool VisitParam(const std::string& name, OnField onField, OnTuning onTuning)
{
    // The two tables hold different struct types, so `onField` is a generic lambda compiled once
    // for each. Its body must be valid for both int32_t and double members.
    for (const IntField& f : kIntFields) {
        if (name == f.name) {
            onField(f);
            return true;
        }
    }
    for (const DoubleField& f : kDoubleFields) {
        if (name == f.name) {
            onField(f);
            return true;
        }
    }
    if (name == kTuningField) {
        onTuning();
        return true;
    }
    return false;
}

// The overload is picked by the table row's type inside the generic lambda of ReadParams, which
// sends whole-number fields to Int32 and the others to Number.
bool ReadField(const json& value, const std::string& at, const IntField& f, CValidator& check, SegmentParams& params)
{
    return check.Int32(value, at, f.lo, f.hi, params.*f.member);
}

bool ReadField(const json& value, const std::string& at, const DoubleField& f, CValidator& check,
               SegmentParams& params)
{
    return check.Number(value, at, f.lo, f.hi, params.*f.member);
}

// Values are written into `params` as they are read, so a failure can leave some fields set. That
// does no harm here because ParseSession drops the whole local Session on failure.
bool ReadParams(const json& object, const std::string& where, CValidator& check, SegmentParams& params,
                std::vector<std::string>& given)
{
    if (!object.is_object()) {
        return check.Fail(where, "must be an object");
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& name = it.key();
        const std::string at = CValidator::Join(where, name);
        bool valid = true;
        const bool found = VisitParam(
            name,
            [&](const auto& f) { valid = ReadField(it.value(), at, f, check, params); },
            [&] {
                // The length must match exactly, because the loop below indexes the JSON array and
                // rwTuning with the same counter.
                if (!it.value().is_array() || it.value().size() != kTuningCount) {
                    valid = check.Fail(at, "must be an array of " + std::to_string(kTuningCount) + " numbers");
                    return;
                }
                // `valid` in the condition stops at the first bad number; otherwise a later good
                // one would set it back to true and hide the failure.
                for (int i = 0; i < kTuningCount && valid; ++i) {
                    valid = check.Number(it.value()[i], at + "[" + std::to_string(i) + "]", 0.0,
                                         kTuningHigh[i], params.rwTuning[i]);
                }
            });
        if (!found) {
            return check.Fail(CValidator::Join(where, Quote(name)), "unknown field");
        }
        if (!valid) {
            return false;
        }
        // Recorded after the value passed, so a name in `given` has a checked value behind it.
        // This list is what later tells a field that was set from one that holds its default.
        given.push_back(name);
    }
    return true;
}

bool ReadBool(const json& run, const char* name, const std::string& where, CValidator& check, bool& out)
{
    // An absent flag is not an error and leaves the default already in `out`.
    auto it = run.find(name);
    if (it == run.end()) {
        return true;
    }
    if (!it->is_boolean()) {
        return check.Fail(CValidator::Join(where, name), "must be true or false");
    }
    out = it->get<bool>();
    return true;
}

bool ReadStroke(const json& object, const std::string& where, CValidator& check, SessionStroke& out)
{
    if (!object.is_object()) {
        return check.Fail(where, "must be an object");
    }
    if (!check.OnlyFields(object, where, {"kind", "width", "points"})) {
        return false;
    }
    const std::string kindAt = CValidator::Join(where, "kind");
    auto kind = object.find("kind");
    if (kind == object.end()) {
        return check.Fail(kindAt, "missing");
    }
    // Comes before the get_ref below, which throws when the value is not a string.
    if (!kind->is_string()) {
        return check.Fail(kindAt, "must be a string");
    }
    int found = -1;
    for (int k = 0; k < kStrokeKindCount; ++k) {
        if (kind->get_ref<const std::string&>() == kKindName[k]) {
            found = k;
        }
    }
    if (found < 0) {
        return check.Fail(kindAt, "unknown kind \"" + Quote(kind->get<std::string>()) +
                                      "\" (foreground, background, hard-boundary, soft-boundary or eraser)");
    }
    out.kind = static_cast<StrokeKind>(found);

    const std::string widthAt = CValidator::Join(where, "width");
    auto width = object.find("width");
    if (width == object.end()) {
        return check.Fail(widthAt, "missing");
    }
    // Width 0 is accepted, as is 100; 101 is refused.
    if (!check.Int32(*width, widthAt, 0, kMaxStrokeWidth, out.stroke.width)) {
        return false;
    }

    const std::string pointsAt = CValidator::Join(where, "points");
    auto points = object.find("points");
    if (points == object.end()) {
        return check.Fail(pointsAt, "missing");
    }
    if (!points->is_array()) {
        return check.Fail(pointsAt, "must be an array of [x, y] points");
    }
    // An empty array is valid and gives a stroke without points. Coordinates off the frame are
    // accepted too, as the frame size is not known here; StrokeNearFrame deals with them at
    // replay.
    for (std::size_t i = 0; i < points->size(); ++i) {
        const std::string at = pointsAt + "[" + std::to_string(i) + "]";
        const json& p = (*points)[i];
        if (!p.is_array() || p.size() != 2) {
            return check.Fail(at, "must be a point [x, y]");
        }
        Point2D point;
        if (!check.Number(p[0], at + "[0]", -kAnyDouble, kAnyDouble, point.x) ||
            !check.Number(p[1], at + "[1]", -kAnyDouble, kAnyDouble, point.y)) {
            return false;
        }
        out.stroke.points.push_back(point);
    }
    return true;
}

bool ReadRuns(const json& runs, CValidator& check, Session& session)
{
    if (!runs.is_array()) {
        return check.Fail("runs", "must be an array");
    }
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::string where = "runs[" + std::to_string(r) + "]";
        const json& run = runs[r];
        if (!run.is_object()) {
            return check.Fail(where, "must be an object");
        }
        if (!check.OnlyFields(run, where, {"frame", "params", "clearStrokes", "newSegmenter", "strokes"})) {
            return false;
        }
        SessionRun out;
        auto frame = run.find("frame");
        // An absent frame keeps the default -1, meaning that the run names none. Writing -1 in the
        // file is refused, since the range starts at 0.
        if (frame != run.end() && !check.Int32(*frame, where + ".frame", 0, kInt32Max, out.frame)) {
            return false;
        }
        auto params = run.find("params");
        if (params != run.end() && !ReadParams(*params, where + ".params", check, out.params, out.paramsGiven)) {
            return false;
        }
        if (!ReadBool(run, "clearStrokes", where, check, out.clearStrokes) ||
            !ReadBool(run, "newSegmenter", where, check, out.newSegmenter)) {
            return false;
        }
        auto strokes = run.find("strokes");
        // Unlike the other run fields, strokes must be present, though the array may be empty.
        if (strokes == run.end()) {
            return check.Fail(where + ".strokes", "missing");
        }
        if (!strokes->is_array()) {
            return check.Fail(where + ".strokes", "must be an array");
        }
        for (std::size_t s = 0; s < strokes->size(); ++s) {
            SessionStroke stroke;
            if (!ReadStroke((*strokes)[s], where + ".strokes[" + std::to_string(s) + "]", check, stroke)) {
                return false;
            }
            out.strokes.push_back(std::move(stroke));
        }
        session.runs.push_back(std::move(out));
    }
    return true;
}

bool ReadDocument(const json& doc, const std::string& path, CValidator& check, Session& session)
{
    if (!doc.is_object()) {
        return check.Fail("", "must be an object");
    }
    auto format = doc.find("format");
    if (format == doc.end()) {
        return check.Fail("format", "missing (a session file has \"format\": \"lumeron-session\")");
    }
    if (!format->is_string() || format->get_ref<const std::string&>() != kFormat) {
        return check.Fail("format", "must be \"lumeron-session\"");
    }
    auto version = doc.find("version");
    if (version == doc.end()) {
        return check.Fail("version", "missing");
    }
    // Format and version are checked before the unknown-field test, so a file of another version
    // is reported as such and not for a field that version may have added.
    if (!version->is_number_integer() || version->get<int64_t>() != kVersion) {
        return check.Fail("version", "unsupported version " + Quote(version->dump()) + " (this program reads version 1)");
    }
    if (!check.OnlyFields(doc, "", {"format", "version", "frame", "params", "runs"})) {
        return false;
    }
    auto frame = doc.find("frame");
    if (frame != doc.end()) {
        if (!frame->is_string() || frame->get_ref<const std::string&>().empty()) {
            return check.Fail("frame", "must be a non-empty path");
        }
        std::filesystem::path framePath = frame->get<std::string>();
        if (framePath.is_relative()) {
            // With the session at sessions/a.json, the frame ../img/1.png becomes
            // sessions/../img/1.png and then img/1.png. The normalising works on the text alone
            // and does not need the file to exist.
            framePath = std::filesystem::path(path).parent_path() / framePath;
        }
        session.frame = framePath.lexically_normal().string();
    }
    auto params = doc.find("params");
    if (params != doc.end() && !ReadParams(*params, "params", check, session.params, session.paramsGiven)) {
        return false;
    }
    auto runs = doc.find("runs");
    if (runs == doc.end()) {
        return check.Fail("runs", "missing");
    }
    return ReadRuns(*runs, check, session);
}

// The file is read relative to the session file's folder, so a path relative to
// the working folder is written relative to that folder; an absolute one stays.
std::string FramePathToStore(const std::string& frame, const std::string& sessionPath)
{
    namespace fs = std::filesystem;
    const fs::path given(frame);
    if (given.is_absolute()) {
        return frame;
    }
    std::error_code ec;
    const fs::path folder = fs::absolute(sessionPath, ec).parent_path();
    const fs::path relative = fs::absolute(given, ec).lexically_normal().lexically_relative(folder);
    // The relative path is empty when none leads from the folder to the frame, for example between
    // two Windows drives. The absolute path is stored then.
    return ec || relative.empty() ? fs::absolute(given, ec).lexically_normal().string() : relative.string();
}

// A name that VisitParam does not know is left out without an error. The int32_t members are
// written as JSON integers, which Int32 requires when the file is read back.
json ParamsToJson(const SegmentParams& values, const std::vector<std::string>& given)
{
    json params = json::object();
    for (const std::string& name : given) {
        VisitParam(
            name, [&](const auto& f) { params[name] = values.*f.member; },
            [&] {
                params[name] = json::array();
                for (double v : values.rwTuning) {
                    params[name].push_back(v);
                }
            });
    }
    return params;
}

// Fields not named keep what `params` held, so settings add up over successive calls.
void ApplyGivenParams(const SegmentParams& values, const std::vector<std::string>& given, SegmentParams& params)
{
    for (const std::string& name : given) {
        VisitParam(
            name, [&](const auto& f) { params.*f.member = values.*f.member; },
            [&] { std::copy(std::begin(values.rwTuning), std::end(values.rwTuning), params.rwTuning); });
    }
}

} // namespace

// `session` changes only on success. When the size cannot be found, file_size returns the largest
// possible value and sets `ec`; the !ec test keeps that from being reported as too large, and
// opening the file decides instead.
bool LoadSession(const std::string& path, Session& session, std::string& error)
{
    // A folder opens like a file and reads as nothing, which would pass for broken JSON.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = path + ": is a folder";
        return false;
    }
    // Millions of points fit; the parsed document takes about ten times the file's size.
    if (std::filesystem::file_size(path, ec) > kMaxFileBytes && !ec) {
        error = path + ": too large for a session file (more than " + std::to_string(kMaxFileBytes >> 20) + " MB)";
        return false;
    }
    // Binary mode keeps the bytes as they are, so the positions in parser messages match the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseSession(text.str(), path, session, error);
}

bool ParseSession(const std::string& content, const std::string& path, Session& session, std::string& error)
{
    CLocationSax sax;
    // This pass must come first: it enforces the depth limit before a nested document is built,
    // and it knows the location of an error, which the plain parse below does not give.
    if (!json::sax_parse(content, &sax)) {
        error = path + ": " + (sax.m_location.empty() ? "" : sax.m_location + ": ") +
                (sax.m_message.rfind("nested", 0) == 0 ? "" : "not valid JSON: ") + sax.m_message;
        return false;
    }
    // The text was already accepted above, so exceptions are switched off; a failure would give a
    // discarded value, which ReadDocument refuses as not an object.
    const json doc = json::parse(content, nullptr, false);
    Session loaded;
    CValidator check(path);
    if (!ReadDocument(doc, path, check, loaded)) {
        error = check.Error();
        return false;
    }
    // The caller's session is replaced as a whole here, after the last check.
    session = std::move(loaded);
    return true;
}

bool SaveSession(const std::string& path, const Session& session, std::string& error)
{
    json doc = json::object();
    doc["format"] = kFormat;
    doc["version"] = kVersion;
    if (!session.frame.empty()) {
        doc["frame"] = FramePathToStore(session.frame, path);
    }
    if (!session.paramsGiven.empty()) {
        doc["params"] = ParamsToJson(session.params, session.paramsGiven);
    }
    doc["runs"] = json::array();
    for (const SessionRun& run : session.runs) {
        json strokes = json::array();
        for (const SessionStroke& s : run.strokes) {
            json points = json::array();
            for (const Point2D& p : s.stroke.points) {
                // The library turns a braced list into an object only if its items are all pairs
                // starting with a string. Two numbers therefore become the array [x, y], while the
                // list for the stroke below becomes an object.
                points.push_back({p.x, p.y});
            }
            strokes.push_back({{"kind", kKindName[s.kind]}, {"width", s.stroke.width}, {"points", points}});
        }
        json out = json::object();
        // -1 must be left out rather than written, because ReadRuns refuses negative frame
        // numbers.
        if (run.frame >= 0) {
            out["frame"] = run.frame;
        }
        if (!run.paramsGiven.empty()) {
            out["params"] = ParamsToJson(run.params, run.paramsGiven);
        }
        // False is expressed by absence, which ReadBool reads back as the default.
        if (run.clearStrokes) {
            out["clearStrokes"] = true;
        }
        if (run.newSegmenter) {
            out["newSegmenter"] = true;
        }
        // Written even when empty, because the reader demands the field.
        out["strokes"] = strokes;
        doc["runs"].push_back(out);
    }
    // A crash while saving leaves the previous file whole.
    OutputFiles file;
    // Commit is not attempted when AddBytes fails, and either failure leaves its text in
    // file.Error().
    if (!file.AddBytes(path, doc.dump(2) + '\n') || !file.Commit()) {
        error = file.Error();
        return false;
    }
    return true;
}

// ReplaySession applies just the runs' own fields, so session-wide ones have to be applied to the
// context beforehand. Applied in that order, a run's value wins over the session's.
void ApplySessionParams(const Session& session, SegmentParams& params)
{
    ApplyGivenParams(session.params, session.paramsGiven, params);
}

void ApplyRunParams(const SessionRun& run, SegmentParams& params)
{
    ApplyGivenParams(run.params, run.paramsGiven, params);
}

const std::vector<std::string>& AllParamNames()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The names come from the tables VisitParam searches, so it recognises them all.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const IntField& f : kIntFields) {
            all.push_back(f.name);
        }
        for (const DoubleField& f : kDoubleFields) {
            all.push_back(f.name);
        }
        all.push_back(kTuningField);
        return all;
    }();
    return names;
}

// Returns copies in session order, which matters because parameters and strokes build up from run
// to run. For runs naming frames -1, 3, 5, 3 and frameNumber 3, the result is the first, second
// and fourth.
std::vector<SessionRun> RunsOfFrame(const Session& session, int32_t frameNumber)
{
    std::vector<SessionRun> runs;
    for (const SessionRun& run : session.runs) {
        if (run.frame < 0 || run.frame == frameNumber) {
            runs.push_back(run);
        }
    }
    return runs;
}

std::vector<int32_t> SessionFrames(const Session& session)
{
    std::vector<int32_t> frames;
    for (const SessionRun& run : session.runs) {
        // Runs that name no frame are skipped, so a session made up of those gives an empty list.
        // Frames 5, 2, 5, -1 give 2, 5.
        if (run.frame >= 0 && std::find(frames.begin(), frames.end(), run.frame) == frames.end()) {
            frames.push_back(run.frame);
        }
    }
    std::sort(frames.begin(), frames.end());
    return frames;
}

Stroke StrokeNearFrame(const Stroke& stroke, cv::Size frame, const std::string& where)
{
    // The same margin is used on both axes. A 640x480 frame gives 640, so x may run from -640 to
    // 1279 and y from -640 to 1119. The frame must not be empty: with size 0x0 the upper bound
    // falls below the lower one, which std::clamp does not allow.
    const double margin = std::max(frame.width, frame.height);
    const double loX = -margin, hiX = frame.width - 1 + margin;
    const double loY = -margin, hiY = frame.height - 1 + margin;
    // Works on a copy, so the session keeps the coordinates as they were drawn. Points are moved
    // but not dropped, so their count and order stay the same.
    Stroke near = stroke;
    bool told = false; // one line per stroke is enough
    for (std::size_t i = 0; i < near.points.size(); ++i) {
        Point2D& p = near.points[i];
        const Point2D was = p;
        // The axes are limited separately: on a 640x480 frame, (2000, 100) becomes (1279, 100).
        p.x = std::clamp(p.x, loX, hiX);
        p.y = std::clamp(p.y, loY, hiY);
        if ((p.x != was.x || p.y != was.y) && !told) {
            told = true;
            std::ostringstream line;
            line << where << ".points[" << i << "]: (" << was.x << ", " << was.y << ") lies far outside the "
                 << frame.width << "x" << frame.height << " frame: moved to (" << p.x << ", " << p.y << ")";
            DiagnosticLog() << line.str() << std::endl;
        }
    }
    return near;
}

// Plays all runs it is given without looking at their frame numbers, so a caller working on one
// frame selects them first with RunsOfFrame. With no runs it returns a default RunResult.
RunResult ReplaySession(const Session& session, CSegmentContext& context, const AfterRunStep& afterRun,
                        RunProgress* progress)
{
    RunResult result;
    for (std::size_t r = 0; r < session.runs.size(); ++r) {
        const SessionRun& run = session.runs[r];
        // Changes context.params in place, so a field set by one run stays in force for later runs
        // that do not name it.
        ApplyRunParams(run, context.params);
        // Must come before the strokes are added, or this run's own strokes would be cleared as
        // well.
        if (run.clearStrokes) {
            context.ClearStrokes();
        }
        if (run.newSegmenter) {
            context.segmenterReady = false;
        }
        for (std::size_t k = 0; k < run.strokes.size(); ++k) {
            const SessionStroke& s = run.strokes[k];
            const std::string where = "runs[" + std::to_string(r) + "].strokes[" + std::to_string(k) + "]";
            // Without a frame there is no size to derive the margin from, so the stroke goes in
            // unchanged.
            context.AddStroke(s.kind, context.frame.empty() ? s.stroke
                                                            : StrokeNearFrame(s.stroke, context.frame.size(), where));
        }
        result = RunSegmentation(context, progress);
        if (result.status == RunStatus::Done && afterRun) {
            // The step's result replaces the run's, so a step that is not Done ends the replay
            // just as a failed segmentation does.
            result = afterRun(context);
        }
        if (result.status != RunStatus::Done) {
            // Nothing is rolled back: the context keeps the parameters and strokes applied up to
            // this point, including those of the run that stopped.
            return result;
        }
    }
    return result;
}
