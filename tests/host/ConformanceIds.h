// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The conformance plug-ins and the names the test and the plug-ins share.

namespace conformance {

enum class Kind {
    Order, ///< traces every action and renders a copy; uses the progress and time-line suites
    Preferences, ///< asks for a float Source, output PAR 2, unpremultiplied output, 50 fps, ...
    ByteOnly, ///< supports 8-bit only and inverts colour
    HalfOnly, ///< supports half floats only, which this host does not have
    Identity, ///< an identity on Source while "amount" is 0, colour times amount otherwise
    LargerRegion, ///< a region of definition kGrowth larger than Source's on every side
    OptionalClip, ///< an optional clip "Matte" whose alpha replaces Source's when connected
    NeedsTemporal, ///< refuses describe in context for temporal clip access
    NeedsInteract, ///< refuses describe in context for a custom parameter interact
    NeedsParametric, ///< refuses describe in context for a parametric parameter
};

inline const char* const kIds[] = {
    "org.nerivo.conformance.order",
    "org.nerivo.conformance.preferences",
    "org.nerivo.conformance.byteonly",
    "org.nerivo.conformance.halfonly",
    "org.nerivo.conformance.identity",
    "org.nerivo.conformance.largerregion",
    "org.nerivo.conformance.optionalclip",
    "org.nerivo.conformance.needstemporal",
    "org.nerivo.conformance.needsinteract",
    "org.nerivo.conformance.needsparametric",
};

inline const char* const kAmountParam = "amount";
inline const char* const kMatteClip = "Matte";
inline constexpr double kGrowth = 8.0;

} // namespace conformance
