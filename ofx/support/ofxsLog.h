// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFXS_LOG_H
#define NERIVO_OFXS_LOG_H

// The diagnostic log. This layer is built without file output, whatever OFX_PLUGIN_LOGFILE
// says: a plug-in must not write files of its own, so every call here does nothing.

#include <string>

namespace OFX {
namespace Log {

void indent(void);
void outdent(void);
void setFileName(const std::string& value);
bool open(void);
void close(void);
void print(const char* format, ...);
void warning(bool condition, const char* format, ...);
void error(bool condition, const char* format, ...);

} // namespace Log
} // namespace OFX

#endif
