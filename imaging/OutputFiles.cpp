/*
 * Writes each output to a temporary beside its target, flushes it on a background thread and moves
 * the temporaries over their targets only at commit. Images are encoded in memory first, side by
 * side when there are several, then staged one by one on the calling thread. The first error
 * recorded stays in the set, so later additions are refused and a commit removes the temporaries
 * instead of renaming them. The free functions near the end join the set registered for the
 * calling thread, or commit a set of their own when there is none.
 */
#include "imaging/OutputFiles.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/parallel_for.h>

#include "imaging/ImageCodecs.h"

namespace fs = std::filesystem;

namespace {

// Not owned: the set must outlive the scope that registered it. Being per thread, a write made
// from another thread finds null here and is committed on its own.
thread_local OutputFiles* t_current = nullptr;

std::string TemporaryNameFor(const fs::path& target)
{
    // The process number and this counter keep stagings of one target apart: in process 412 the
    // first name for /out/mask.png is /out/.mask.png.tmp-412-0, and the next number drawn is 1.
    static std::atomic<unsigned> counter{0};
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) about "." + string.
    std::string name = ".";
    name += target.filename().string();
    name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    return (target.parent_path() / name).string();
}

bool WriteAll(int fd, const char* data, size_t size)
{
    // write() may take only part of the data: of 10 bytes it may accept 4, and the loop goes on
    // with the other 6. On false, errno still holds the reason, which the caller reports.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Flushes a written temporary to disk and closes it: 0, or the error number.
int FlushAndClose(int fd)
{
    const bool flushed = ::fsync(fd) == 0;
    // Kept before close(), which may overwrite errno. The descriptor is closed even when the flush
    // failed.
    const int flushErrno = errno;
    const bool closed = ::close(fd) == 0;
    return !flushed ? flushErrno : (closed ? 0 : errno);
}

// Makes the renames themselves durable.
void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

OutputFiles::~OutputFiles()
{
    Abort();
}

bool OutputFiles::Fail(const std::string& message)
{
    // Only the first message is kept, since later failures may merely follow from it. Returning
    // false lets callers write "return Fail(...)".
    if (m_error.empty())
        m_error = message;
    return false;
}

bool OutputFiles::Stage(const std::string& path, const char* data, size_t size)
{
    if (!Ok())
        return false;
    std::error_code ec;
    const fs::path target = fs::absolute(path, ec);
    // A path that ends in a slash has no file name and is refused here.
    if (ec || path.empty() || !target.has_filename())
        return Fail(path + ": not a file name that can be written");
    const std::string name = target.string();
    // A folder at the target would make the final rename fail after other files were renamed.
    if (fs::is_directory(fs::symlink_status(target, ec)))
        return Fail(name + ": cannot be written: it is a folder");

    const std::string temporary = TemporaryNameFor(target);
    // O_EXCL refuses a name that already exists, so a temporary left by another run is not
    // overwritten.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return Fail(name + ": cannot be written (" + std::strerror(errno) + ")");
    // A replaced regular file keeps its permissions.
    struct stat old {};
    // lstat looks at the target itself: a symlink is not a regular file, so the permissions behind
    // it are not copied. fchmod, unlike the mode given to open(), is not reduced by the umask.
    if (::lstat(name.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);
    if (!WriteAll(fd, data, size)) {
        const int writeErrno = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return Fail(name + ": cannot be written (" + std::strerror(writeErrno) + ")");
    }
    // The flush to disk waits on the device, not on the processor: it runs
    // beside the rest of the run, and Commit() waits for it before any rename.
    std::future<int> flushed;
    try {
        flushed = std::async(std::launch::async, FlushAndClose, fd);
    } catch (const std::system_error&) {
        // No thread to be had: flushed here and now.
        std::promise<int> now;
        now.set_value(FlushAndClose(fd));
        flushed = now.get_future();
    }

    // A target staged again keeps its place in the order but points to the new temporary. The old
    // one's flush may still be running; unlinking an open file does not disturb it, and its future
    // is kept so that it is waited for too.
    for (Staged& s : m_staged) {
        if (s.target == name) {
            ::unlink(s.temporary.c_str());
            s.temporary = temporary;
            s.flushes.push_back(std::move(flushed));
            return true;
        }
    }
    m_staged.push_back({name, temporary, {}});
    m_staged.back().flushes.push_back(std::move(flushed));
    return true;
}

bool OutputFiles::WaitForFlushes()
{
    for (Staged& s : m_staged) {
        for (std::future<int>& flushed : s.flushes) {
            // get() may be called only once on a future, so the list is cleared below. A second
            // wait, as when Commit() calls Abort(), then finds nothing to do.
            const int error = flushed.get();
            if (error != 0)
                Fail(s.target + ": cannot be written (" + std::strerror(error) + ")");
        }
        s.flushes.clear();
    }
    return Ok();
}

bool OutputFiles::Encode(const std::string& path, const cv::Mat& image, std::vector<uint8_t>& bytes,
                         std::string& error)
{
    // Uses nothing but its arguments, so that several calls can run at the same time on different
    // elements.
    if (image.empty()) {
        error = path + ": cannot be written: the image is empty";
        return false;
    }
    const std::string extension = fs::path(path).extension().string();
    if (extension.empty()) {
        error = path + ": cannot be written: no image format for \"\"";
        return false;
    }
    std::string why;
    if (!EncodeImageBytes(extension, image, bytes, why)) {
        error = path + ": cannot be written: " + why;
        return false;
    }
    return true;
}

bool OutputFiles::AddImage(const std::string& path, const cv::Mat& image)
{
    return AddImages({{path, image}});
}

bool OutputFiles::AddImages(const std::vector<NamedImage>& images)
{
    if (!Ok())
        return false;
    std::vector<std::vector<uint8_t>> bytes(images.size());
    std::vector<std::string> errors(images.size());
    // char and not bool: vector<bool> packs several flags into one byte, which the parallel tasks
    // would then write at the same time.
    std::vector<char> encoded(images.size(), 0);
    const auto encode = [&](size_t i) { encoded[i] = Encode(images[i].first, images[i].second, bytes[i], errors[i]); };
    if (images.size() == 1)
        encode(0);
    else
        tbb::parallel_for(size_t(0), images.size(), encode);
    // Back in list order on one thread, because Stage() changes the set. If image 1 of 3 fails to
    // encode, image 0 is already staged, but the recorded error keeps it from being committed.
    for (size_t i = 0; i < images.size(); ++i) {
        if (!encoded[i])
            return Fail(errors[i]);
        if (!Stage(images[i].first, reinterpret_cast<const char*>(bytes[i].data()), bytes[i].size()))
            return false;
    }
    return true;
}

bool OutputFiles::AddBytes(const std::string& path, const std::string& bytes)
{
    return Stage(path, bytes.data(), bytes.size());
}

std::vector<std::string> OutputFiles::Targets() const
{
    std::vector<std::string> targets;
    for (const Staged& s : m_staged)
        targets.push_back(s.target);
    return targets;
}

std::string OutputFiles::StagedFileFor(const std::string& path) const
{
    std::error_code ec;
    const std::string target = fs::absolute(path, ec).string();
    // Compares absolute paths as text, as Stage() does, so "a.png" and "x/../a.png" count as
    // different targets.
    for (const Staged& s : m_staged)
        if (!ec && s.target == target)
            return s.temporary;
    return {};
}

bool OutputFiles::Commit()
{
    // Also false when an earlier addition failed, so nothing is renamed in a set that holds an
    // error.
    if (!WaitForFlushes()) {
        Abort();
        return false;
    }
    std::set<std::string> folders;
    for (size_t k = 0; k < m_staged.size(); ++k) {
        const Staged& s = m_staged[k];
        if (::rename(s.temporary.c_str(), s.target.c_str()) != 0) {
            Fail(s.target + ": cannot be replaced (" + std::strerror(errno) + ")");
            // The first k temporaries have already become their targets. They leave the list so
            // that Abort() unlinks only the ones that remain.
            m_staged.erase(m_staged.begin(), m_staged.begin() + static_cast<std::ptrdiff_t>(k));
            Abort();
            return false;
        }
        folders.insert(fs::path(s.target).parent_path().string());
    }
    // Cleared so that the destructor's Abort() has nothing to remove. Each folder is then synced
    // once, however many files it received.
    m_staged.clear();
    for (const std::string& folder : folders)
        SyncFolder(folder);
    return true;
}

void OutputFiles::Abort()
{
    // Waits first, so that no background flush outlives the set. The recorded error is not
    // cleared: a failed set stays failed after this.
    WaitForFlushes();
    for (const Staged& s : m_staged)
        ::unlink(s.temporary.c_str());
    m_staged.clear();
}

RunOutputScope::RunOutputScope(OutputFiles& files)
{
    if (!t_current) {
        t_current = &files;
        m_owns = true;
    }
}

RunOutputScope::~RunOutputScope()
{
    // Only the scope that registered the set clears it; an inner one would otherwise cut the outer
    // run off from its remaining writes.
    if (m_owns)
        t_current = nullptr;
}

OutputFiles* CurrentRunOutput()
{
    return t_current;
}

bool WriteRunImage(const std::string& path, const cv::Mat& image)
{
    return WriteRunImages({{path, image}});
}

bool WriteRunImages(const std::vector<OutputFiles::NamedImage>& images)
{
    if (OutputFiles* run = CurrentRunOutput())
        return run->AddImages(images);
    OutputFiles alone;
    // When adding fails, the commit is skipped and the destructor of the local set removes what
    // was staged.
    return alone.AddImages(images) && alone.Commit();
}

bool WriteRunText(const std::string& path, const std::string& text)
{
    if (OutputFiles* run = CurrentRunOutput())
        return run->AddBytes(path, text);
    OutputFiles alone;
    return alone.AddBytes(path, text) && alone.Commit();
}

namespace {

bool FolderExists(const std::string& path)
{
    std::error_code ec;
    const fs::path folder = fs::path(path).parent_path();
    // A bare file name has an empty parent and goes to the working folder, which counts as
    // existing.
    return folder.empty() || fs::is_directory(folder, ec);
}

} // namespace

bool WriteDiagnosticImage(const std::string& path, const cv::Mat& image)
{
    // A skipped file counts as success, so callers see false only when a write was tried and
    // failed.
    return !FolderExists(path) || WriteRunImage(path, image);
}

bool WriteDiagnosticText(const std::string& path, const std::string& text)
{
    return !FolderExists(path) || WriteRunText(path, text);
}
