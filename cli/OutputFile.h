// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <OpenImageIO/filesystem.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nerivo::cli {

/// The temporary file that an output is written to before it replaces its destination.
///
/// It is created at once inside a private folder of its own (mode 0700, created exclusively) in
/// the destination's folder, so that the final rename never crosses file systems; the folder's
/// name is hidden and holds 64 random bits, and the file inside has the destination's own name
/// (writers that look at a name see the one they would). The folder is held open: the file is
/// reached through it, never by a name in the destination's folder, so nothing planted or swapped
/// there is opened or followed. Creating it is also the proof that the destination can be
/// written, before anything costly happens. Until commit() the file and its folder are removed by
/// the destructor and by SIGINT, SIGTERM, SIGHUP and SIGABRT. CliError naming the destination for
/// every failure.
class PendingFile {
public:
    explicit PendingFile(const std::string& destination);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& destination() const { return _destination; }
    /// A name of the temporary file for writers that can only be given one. It reaches the file
    /// through the folder held open, whatever happens to the names around it.
    const std::string& path() const { return _path; }

    /// A writer's channel to the file that reports, rather than loses, a short write. One per
    /// PendingFile; it stays owned by this object.
    OIIO::Filesystem::IOProxy* proxy();
    /// CliError when anything written through proxy() did not reach the file whole.
    void checkWrites() const;
    /// CliError unless the file a writer left under path() is whole on the disk: a regular file,
    /// not empty, with no part left unwritten (a writer that ignored a full disk leaves holes).
    void checkWritten() const;
    /// Writes bytes at offset into the finished file (to mend what a writer left undefined).
    void patch(std::uint64_t offset, const void* bytes, std::size_t size);

    /// Flushes the file to the disk (fsync), renames it over the destination and flushes the
    /// folder; CliError when any step fails, the destination then being left as it was.
    void commit();

private:
    class FdProxy;

    /// The file as it is now in the private folder (a writer given the name may have replaced
    /// it), opened for reading and writing; CliError when it is not a regular file.
    int openWritten() const;
    /// Closes the file and removes it and its folder, with anything a writer left there.
    void removeFolder() noexcept;

    std::string _destination;
    std::string _folder; ///< the private folder, by its name in the destination's folder
    std::string _name; ///< the file's name in it
    std::string _path;
    int _folderFd = -1;
    int _fd = -1;
    int _slot = -1; ///< where a signal handler finds the temporary file
    std::unique_ptr<FdProxy> _proxy;
    bool _committed = false;
};

/// One writer per output: advisory record locks (fcntl) on a hidden lock file beside the
/// outputs, named for them (".OUT.nerivo-lock", OUT being the output's name or frame pattern as
/// given), held while it lives: one byte per frame, so that the chunks of a shot that a farm
/// renders at once into one pattern share the file without waiting on each other, while a second
/// run onto any of the same frames is refused. The locks go with their process, also when that is
/// killed. CliError naming the other run's process and the frame when one holds it. Where the
/// file system cannot lock, nothing is held.
class OutputLock {
public:
    /// frames: the frames of a shot to be written; empty for one file.
    OutputLock(const std::string& outputs, const std::vector<int>& frames = {});
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

private:
    std::string _path;
    int _fd = -1;
    bool _signalled = false; ///< whether a signal's cleanup removes it
};

/// Removes from folder the temporary folders of PendingFiles whose process has died (killed
/// before it could clean up): each is locked while its file is pending, so one that can be
/// locked and holds a file has no owner left. Only this user's own are looked at; what cannot
/// be removed stays, without a word.
void removeDeadTemporaries(const std::string& folder);

} // namespace nerivo::cli
