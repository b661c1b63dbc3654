/*
 * Carries out the four-step index switch on an open file descriptor. Each write and sync goes
 * through Switch, which first asks the test hook whether the step should fail, retries interrupted
 * writes, and turns errno into an Error. Only a failure while appending or syncing the full index
 * is rolled back, by cutting the file back to its old size. Failures in later steps propagate
 * unchanged, because each later state already plays from one of the two indexes.
 */
#include "platform/media/MovieIndexSwitch.h"

#include "platform/core/Error.h"
#include "platform/media/FileOperations.h"

#include <cerrno>
#include <cstring>
#include <limits>

namespace ravelt {

namespace {

const QString kErrorDomain = QStringLiteral("ravelt.MediaWriter");

MovieIndexSwitch::StepHook& stepHook()
{
    // A single hook shared by every switch in the process, read without a lock.
    static MovieIndexSwitch::StepHook hook;
    return hook;
}

Error systemError(int code)
{
    return Error(kErrorDomain, code,
                 QStringLiteral("Could not complete the movie file: %1").arg(QString::fromLocal8Bit(strerror(code))));
}

// A box header: 32-bit size and type, or with size 1, a 64-bit size after the type.
std::vector<uint8_t> boxHeader(uint64_t size, uint64_t headerSize)
{
    std::vector<uint8_t> header;
    const auto put = [&](uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            header.push_back(uint8_t(value >> (8 * i)));
    };
    // With a 16-byte header, the 32-bit field holds 1 and the real size follows the type.
    put(headerSize == 16 ? 1 : size, 4);
    for (const char c : {'f', 'r', 'e', 'e'})
        header.push_back(uint8_t(c));
    if (headerSize == 16)
        put(size, 8);
    return header;
}

class Switch {
public:
    explicit Switch(int fd)
        : m_fd(fd)
        , m_files(FileOperations::current())
    {
    }

    void write(MovieIndexSwitch::Step step, uint64_t offset, const uint8_t* data, size_t size) const
    {
        enter(step);
        size_t done = 0;
        while (done < size) {
            // pwrite writes at an absolute offset, so partial writes resume at `offset + done`
            // without moving any file position.
            const ssize_t result = m_files.pwrite(m_fd, data + done, size - done, off_t(offset + done));
            if (result < 0 && errno == EINTR)
                continue;
            if (result < 0)
                throw systemError(errno);
            done += size_t(result);
        }
    }

    void sync(MovieIndexSwitch::Step step) const
    {
        enter(step);
        if (m_files.fdatasync(m_fd) != 0)
            throw systemError(errno);
    }

    // The result is ignored: truncation only runs while another error is already being rethrown.
    void truncate(uint64_t size) const { (void)!m_files.ftruncate(m_fd, off_t(size)); }

private:
    static void enter(MovieIndexSwitch::Step step)
    {
        // A nonzero errno from the hook fails the step before the file is touched.
        if (const auto& hook = stepHook())
            if (const int error = hook(step))
                throw systemError(error);
    }

    int m_fd;
    FileOperations& m_files;
};

} // namespace

void MovieIndexSwitch::setStepHook(StepHook hook)
{
    stepHook() = std::move(hook);
}

void MovieIndexSwitch::apply(int fd, const Layout& layout, const std::vector<uint8_t>& index)
{
    const Switch file(fd);
    try {
        file.write(Step::AppendIndex, layout.fileSize, index.data(), index.size());
        file.sync(Step::SyncIndex);
    } catch (...) {
        // A part of an index would confuse readers of the fragmented movie.
        file.truncate(layout.fileSize);
        throw;
    }

    // The covering box spans from the fragmented index to the old end of file, everything but the
    // full index. Example: an index at 32 in a 1000-byte file covers 968 bytes with an 8-byte
    // header.
    const uint64_t covered = layout.fileSize - layout.fragmentedIndexOffset;
    const uint64_t coverHeaderSize = covered > std::numeric_limits<uint32_t>::max() ? 16 : 8;
    const std::vector<uint8_t> cover = boxHeader(covered, coverHeaderSize);
    file.write(Step::CoverFragments, layout.fragmentedIndexOffset, cover.data(), cover.size());
    file.sync(Step::SyncCover);

    static const uint8_t freeType[4] = {'f', 'r', 'e', 'e'};
    for (const uint64_t offset : layout.retiredBoxOffsets)
        file.write(Step::RetireFragmentIndex, offset + 4, freeType, 4);
    file.sync(Step::SyncRetired);

    // The fragmented index's own size and header length are restored, but the type written is
    // still free, so it stays a free box and the media after it is visible again.
    const std::vector<uint8_t> uncover = boxHeader(layout.fragmentedIndexSize, layout.fragmentedIndexHeaderSize);
    file.write(Step::UncoverMedia, layout.fragmentedIndexOffset, uncover.data(), uncover.size());
    file.sync(Step::SyncFinished);
}

} // namespace ravelt
