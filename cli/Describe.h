// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "PluginLibrary.h"

#include <string>

namespace nerivo::cli {

/// The effect as the host sees it after describe and describe in context: identity, version,
/// contexts, pixel depths, the effect's flags, the clips (of the Filter context, else the first
/// context the host offers) and every parameter in page order (the pages' children in turn,
/// then any parameter that no page lists), each with type, label, hint, default, range, display
/// range, increment, digits and animates where the parameter has them.
///
/// describeText is a readable table (hints on their own lines); describeJson is one JSON object
/// in UTF-8 with non-ASCII text as it is. Both end in a newline.
std::string describeText(host::PluginLibrary& library, host::Plugin& plugin);
std::string describeJson(host::PluginLibrary& library, host::Plugin& plugin);

} // namespace nerivo::cli
