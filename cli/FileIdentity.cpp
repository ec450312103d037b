// SPDX-License-Identifier: BSD-3-Clause
#include "FileIdentity.h"

#include "Options.h"

#include <sys/stat.h>

namespace nerivo::cli {

// Tells files apart by device and inode instead of by spelling, and uses this to refuse an output
// that is already one of the inputs.
std::optional<FileIdentity>
identityOf(const std::string& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity { st.st_dev, st.st_ino };
}

void
refuseWritingInputs(const std::string& output, const std::string& outputRole,
    const std::vector<std::string>& inputs)
{
    const std::optional<FileIdentity> written = identityOf(output);
    // Without this return a missing input would compare equal to a missing output, both being
    // nullopt.
    if (!written)
        return;
    for (const std::string& input : inputs) {
        if (identityOf(input) == written)
            throw CliError(outputRole + " " + output + " is the input " + input
                + " itself: write it to another name, so that the input is kept");
    }
}

} // namespace nerivo::cli
