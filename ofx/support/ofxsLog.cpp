// SPDX-License-Identifier: BSD-3-Clause
#include "ofxsLog.h"

// Deliberately empty: a plug-in that writes files next to the host is a plug-in that users
// cannot trust, so the log has no output in any build.

namespace OFX {
namespace Log {

void
indent(void)
{
}

void
outdent(void)
{
}

void
setFileName(const std::string& /*value*/)
{
}

bool
open(void)
{
    return false;
}

void
close(void)
{
}

void
print(const char* /*format*/, ...)
{
}

void
warning(bool /*condition*/, const char* /*format*/, ...)
{
}

void
error(bool /*condition*/, const char* /*format*/, ...)
{
}

} // namespace Log
} // namespace OFX
