#pragma once

#include <future>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

// All-or-nothing output of one run.
//
// Each Add* writes its file at once to a temporary beside the target (same
// folder, so that the final rename cannot cross file systems); the flush to disk
// runs in the background. Commit() waits for the flushes, then renames every
// temporary over its target, and only when every Add* and every flush succeeded; Abort() or the destructor removes the temporaries. So a failed
// or refused run leaves the previous files exactly as they were, and a kill at
// any moment leaves either the old or the new content of each file, never a
// partial one (a kill can leave a hidden temporary ".<name>.tmp-..." behind).
//
// A symlink at a target is replaced by the new file, not followed. Adding the same
// target twice keeps the later content. Paths are made absolute when added, so
// the working folder may change before Commit(). Not thread-safe: one set per run.
class OutputFiles {
public:
    OutputFiles() = default;
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // Encodes `image` by the target's extension (.png, .bmp, .jpg, ...) and stages it.
    // False (and the set has failed) when it cannot be encoded or written.
    bool AddImage(const std::string& path, const cv::Mat& image);
    // AddImage for each (path, image) in turn, the images encoded side by side
    // first: a set's images (a mask and its alpha) are independent, and encoding
    // one takes milliseconds. Stops at the first failure, as the calls in turn would.
    using NamedImage = std::pair<std::string, cv::Mat>;
    bool AddImages(const std::vector<NamedImage>& images);
    // Stages `bytes` as the file's whole content.
    bool AddBytes(const std::string& path, const std::string& bytes);

    // False once any Add* failed; Error() then names the first failure.
    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    // The targets staged so far, absolute, in the order first added.
    std::vector<std::string> Targets() const;
    // Where the content staged for `path` lies until Commit(); empty when none is staged.
    std::string StagedFileFor(const std::string& path) const;

    // Renames every staged file over its target. Returns false (and removes what is
    // left staged) when an Add* or a flush to disk failed or a rename fails. The set
    // is empty afterwards.
    bool Commit();
    // Removes every staged temporary; the targets are untouched.
    void Abort();

private:
    struct Staged {
        std::string target;
        std::string temporary;
        // The flushes of this target's temporaries still under way: 0 or an error number.
        std::vector<std::future<int>> flushes;
    };
    bool Stage(const std::string& path, const char* data, size_t size);
    // The bytes of `image` for `path`, or the failure AddImage reports, in `error`.
    static bool Encode(const std::string& path, const cv::Mat& image, std::vector<uint8_t>& bytes, std::string& error);
    // Waits for every flush under way; false when any of them (or an Add*) failed.
    bool WaitForFlushes();
    bool Fail(const std::string& message);

    std::vector<Staged> m_staged;
    std::string m_error;
};

// The set that the writes of the current run on this thread join.
//
// Code deep inside a run (segmenters, diagnostics) writes through WriteRunImage
// and WriteRunText; whoever starts a run opens a scope on its OutputFiles, and
// those writes are staged there. Scopes do not nest: an inner scope while one
// is open is a no-op, so the outer run (for instance a whole session replay)
// decides when its files are committed.
class RunOutputScope {
public:
    explicit RunOutputScope(OutputFiles& files);
    ~RunOutputScope();
    RunOutputScope(const RunOutputScope&) = delete;
    RunOutputScope& operator=(const RunOutputScope&) = delete;
    // True when this scope is the one in force (no outer scope was open).
    bool Owns() const { return m_owns; }

private:
    bool m_owns = false;
};

// The set of the run in progress on this thread, or null.
OutputFiles* CurrentRunOutput();

// Writes one output file of the current run: staged in the run's set when a
// scope is open, otherwise written alone, still all-or-nothing. False on failure
// (inside a run the run's set has then failed too and will not commit).
bool WriteRunImage(const std::string& path, const cv::Mat& image);
bool WriteRunImages(const std::vector<OutputFiles::NamedImage>& images);
bool WriteRunText(const std::string& path, const std::string& text);

// The same for diagnostic files: a file addressed into a folder that does not
// exist (such as "results/", which the program never creates) is skipped.
bool WriteDiagnosticImage(const std::string& path, const cv::Mat& image);
bool WriteDiagnosticText(const std::string& path, const std::string& text);
