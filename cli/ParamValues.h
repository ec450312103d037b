// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "Options.h"
#include "PluginLibrary.h"

#include <string>
#include <vector>

namespace nerivo::host {
class EffectInstance;
}

namespace nerivo::cli {

/// A parameter value checked against the plug-in's own description of the parameter.
struct ParamValue {
    std::string name;
    std::string type; ///< "OfxParamTypeDouble" etc.
    std::vector<double> numbers; ///< double, integer, choice: one; RGB: three; RGBA: four
    bool flag = false; ///< boolean
    std::string text; ///< string
};

/// Parses assignment.value by the type of the described parameter of that name and checks it
/// against the parameter's OfxParamPropMin/Max (per component for colours). Booleans take
/// 0/1/true/false/on/off/yes/no; RGBA takes R,G,B[,A] (A = 1 when left out). Integer, choice
/// and string parameters are set too; other types (RGB and the 2D/3D kinds among them) are not.
/// CliError for an unknown name (the message lists the known ones), a value that does not
/// parse, a value out of range ("choke = 80 is outside [-50, 50]") and a type the command
/// cannot set.
ParamValue resolveAssignment(
    const Assignment& assignment, const std::vector<host::ParamDescription>& params);

/// Sets the value on the instance.
void applyParamValue(host::EffectInstance& instance, const ParamValue& value);

} // namespace nerivo::cli
