// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <OpenImageIO/filesystem.h>
#include <memory>
#include <string>

namespace nerivo::cli {

/// The temporary file that an output is written to before it replaces its destination.
///
/// It is created at once, in the destination's folder (so that the final rename never crosses
/// file systems), under a hidden name with 64 random bits, with O_EXCL and O_NOFOLLOW: nothing
/// planted in the folder beforehand is opened or followed. Creating it is also the proof that
/// the destination can be written, before anything costly happens. Until commit() it is removed
/// by the destructor and by SIGINT, SIGTERM and SIGHUP. CliError naming the destination for
/// every failure.
class PendingFile {
public:
    explicit PendingFile(const std::string& destination);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& destination() const { return _destination; }
    /// The temporary file's name, for writers that can only be given a name.
    const std::string& path() const { return _path; }

    /// A writer's channel to the file that reports, rather than loses, a short write. One per
    /// PendingFile; it stays owned by this object.
    OIIO::Filesystem::IOProxy* proxy();
    /// CliError when anything written through proxy() did not reach the file whole.
    void checkWrites() const;
    /// CliError unless the temporary name still refers to the file created here, and it is not
    /// empty (for writers given the name rather than the proxy).
    void checkSameFile() const;

    /// Flushes the file to the disk (fsync), renames it over the destination and flushes the
    /// folder; CliError when any step fails, the destination then being left as it was.
    void commit();

private:
    class FdProxy;

    std::string _destination;
    std::string _path;
    int _fd = -1;
    int _slot = -1; ///< where a signal handler finds the temporary file's name
    std::unique_ptr<FdProxy> _proxy;
    bool _committed = false;
};

} // namespace nerivo::cli
