// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Everything a program needs to load OpenFX plug-ins and render with them.
#include "Bundle.h"
#include "EffectInstance.h"
#include "HostError.h"
#include "Image.h"
#include "PluginLibrary.h"
#include "PropertySet.h"
