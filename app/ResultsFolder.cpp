/*
 * Works out the folder for a sequence's results and makes it the process's working folder.
 * ResultsFolderFor only computes a path, which is empty when no frame is open and no absolute
 * folder is configured; EnterResultsFolder refuses that empty path. Entering creates the folder,
 * moves the log there and changes the working folder last.
 */
#include "app/ResultsFolder.h"

#include <filesystem>
#include <system_error>

#include "imaging/DiagnosticLog.h"

namespace fs = std::filesystem;

namespace {

// Absolute, without "." and "..", and without a separator at the end.
std::string Clean(const fs::path& path)
{
    std::error_code ec;
    // Normalising is purely textual and does not resolve symbolic links.
    fs::path clean = fs::absolute(path, ec).lexically_normal();
    // A trailing separator leaves the file name empty, so "/a/b/" becomes "/a/b"; a bare root has
    // no relative part and is kept.
    if (!clean.has_filename() && clean.has_relative_path())
        clean = clean.parent_path();
    return clean.string();
}

} // namespace

std::string ResultsFolderFor(const std::string& framePath, const std::string& configured)
{
    const fs::path chosen(configured);
    if (chosen.is_absolute())
        return Clean(chosen);
    if (framePath.empty())
        return std::string();
    // For frames at "/v/f001.bmp", a configured "out" gives "/v/out".
    const fs::path frames = fs::path(Clean(framePath)).parent_path();
    return Clean(frames / (configured.empty() ? fs::path(kResultsFolderName) : chosen));
}

bool EnterResultsFolder(const std::string& folder, std::string& error)
{
    if (folder.empty()) {
        error = "No results folder: open a frame first.";
        return false;
    }
    std::error_code ec;
    const fs::path path(folder);
    fs::create_directories(path, ec);
    // The folder itself is checked rather than the return value, because create_directories also
    // returns false for a folder that already exists.
    if (!fs::is_directory(path)) {
        error = "The results folder \"" + folder + "\" cannot be created" + (ec ? ": " + ec.message() : ".");
        return false;
    }
    // Opening the log for appending also proves that the folder takes files.
    const std::string previousLog = DiagnosticLogFile();
    std::string logError;
    if (!SetDiagnosticLogFile((path / kLogFileName).string(), logError)) {
        error = "The results folder \"" + folder + "\" cannot be written: " + logError;
        return false;
    }
    fs::current_path(path, ec);
    if (ec) {
        error = "The results folder \"" + folder + "\" cannot be entered: " + ec.message();
        std::string ignored;
        // The log has already moved by now, so it goes back to its previous file, or is reset when
        // there was none or it cannot be reopened.
        if (previousLog.empty() || !SetDiagnosticLogFile(previousLog, ignored))
            ResetDiagnosticLog();
        return false;
    }
    return true;
}
