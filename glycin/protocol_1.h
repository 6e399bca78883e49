// glycin 1's loader protocol (loaders in the compat directory 1+): object /org/gnome/glycin,
// interface org.gnome.glycin.Loader, methods Init and Frame.
#pragma once

#include "protocol.h"
#include "wbmp_image.h"

namespace glycin_loader {

Answer Protocol1(WbmpImage& image);

}  // namespace glycin_loader
