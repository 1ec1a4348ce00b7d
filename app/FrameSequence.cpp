/*
 * Finds numbered image frames on disk and decides which file names count as frames.
 * ListSequenceFrames knows the prefix and suffix and collects the numbers between them, while
 * FirstFrameInFolder knows only the folder and picks the lowest-numbered image in it. Both accept
 * a name only if writing its number back through Number3 gives the very same text, so a returned
 * number or path leads back to an existing file. Nothing is cached: each call reads the folder
 * anew.
 */
#include "app/FrameSequence.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>
#include <tuple>

#include "context/FramePath.h"

namespace fs = std::filesystem;

namespace {

// Entries stay lower case and without a dot: HasImageExtension lowers only the file's own
// extension, and ImageFileFilter adds the "*." itself.
const char* const kImageExtensions[] = {"png", "jpg", "jpeg", "jpe", "bmp", "dib", "tif", "tiff", "webp",
                                        "ppm", "pgm", "pbm", "pnm", "jp2", "exr", "hdr", "pic", "sr", "ras"};

std::string Lower(std::string text)
{
    // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
    // may hold.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Number3(int32_t number)
{
    // Three digits are a minimum, not a limit: 7 gives "007" and 1234 gives "1234".
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", number);
    return digits;
}

// The frame number that `digits` stands for when the pattern writes it exactly so; -1 otherwise.
int32_t ExactNumber(const std::string& digits)
{
    // Ten digits are enough for any int32_t, and the cap keeps the sum below from overflowing
    // int64_t.
    if (digits.size() < 3 || digits.size() > 10)
        return -1;
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    if (value > std::numeric_limits<int32_t>::max())
        return -1;
    const auto number = static_cast<int32_t>(value);
    // Surplus zeros fail here: "0007" is read as 7, which is written "007", so the answer is -1.
    return Number3(number) == digits ? number : -1;
}

} // namespace

std::vector<int32_t> ListSequenceFrames(const std::string& prefix, const std::string& suffix)
{
    std::vector<int32_t> frames;
    if (suffix.find('/') != std::string::npos)
        return frames;
    const size_t slash = prefix.find_last_of('/');
    // The slash stays on the folder, so that "/f" searches "/" and not an empty path.
    const std::string folder = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
    const std::string namePrefix = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length test comes first: it keeps prefix and suffix from overlapping and the
        // subtraction from wrapping below zero.
        if (name.size() < namePrefix.size() + suffix.size() + 3 || name.compare(0, namePrefix.size(), namePrefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const int32_t number =
            ExactNumber(name.substr(namePrefix.size(), name.size() - namePrefix.size() - suffix.size()));
        std::error_code fileError;
        if (number >= 0 && it->is_regular_file(fileError))
            frames.push_back(number);
    }
    // Directory order is unspecified, and StepFrame runs binary searches on this list.
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

bool HasImageExtension(const std::string& name)
{
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    const std::string extension = Lower(name.substr(dot + 1));
    return std::any_of(std::begin(kImageExtensions), std::end(kImageExtensions),
                       [&](const char* known) { return extension == known; });
}

std::string ImageFileFilter()
{
    std::string patterns;
    for (const char* extension : kImageExtensions)
        patterns += std::string(patterns.empty() ? "" : " ") + "*." + extension;
    return "Images (" + patterns + ");;All Files (*)";
}

std::string FirstFrameInFolder(const std::string& folder, std::string& error)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        error = "\"" + folder + "\" is not a folder.";
        return {};
    }
    std::string best;
    std::tuple<int32_t, std::string> bestKey{std::numeric_limits<int32_t>::max(), ""};
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        const std::string name = it->path().filename().string();
        std::string prefix, suffix;
        int32_t number = 0;
        std::error_code fileError;
        // Parsing alone is not enough: the rebuilt path must equal the original, or stepping to
        // this number would look for another file.
        if (!HasImageExtension(name) || !it->is_regular_file(fileError) ||
            !ParseFramePath(path, prefix, number, suffix) || prefix + Number3(number) + suffix != path)
            continue;
        const std::tuple<int32_t, std::string> key{number, name};
        if (best.empty() || key < bestKey) {
            best = path;
            bestKey = key;
        }
    }
    if (best.empty())
        error = "No numbered frame (such as frame000.png) in the folder \"" + folder + "\".";
    return best;
}
