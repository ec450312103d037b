// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nerivo::cli {

/// A file as the system knows it, whatever name reaches it: its device and inode after every
/// symlink on the way is followed. Two names of one file (a symlinked folder, an absolute and a
/// relative path, a hard link) have one identity.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity& a, const FileIdentity& b)
    {
        return a.device == b.device && a.inode == b.inode;
    }
    friend bool operator<(const FileIdentity& a, const FileIdentity& b)
    {
        return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    }
};

/// The identity of the file that path names, or nothing when no file is there (yet).
std::optional<FileIdentity> identityOf(const std::string& path);

/// CliError, before anything is read, when output names the same file as one of inputs: what
/// the command writes must never replace what it reads. outputRole names output in the message
/// ("the sheet", "the output"), and each input is named as given.
void refuseWritingInputs(const std::string& output, const std::string& outputRole,
    const std::vector<std::string>& inputs);

} // namespace nerivo::cli
