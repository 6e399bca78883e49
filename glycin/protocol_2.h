// glycin 2's loader protocol (loaders in the compat directory 2+): org.gnome.glycin.Loader at
// /org/gnome/glycin answers Init with an image object of its own, /org/gnome/glycin/image/N,
// whose org.gnome.glycin.Image interface answers Frame and Done. One connection may carry
// several images; each Init is read to its end before the next call is taken.
#pragma once

#include "hostlib/module.h"
#include "protocol.h"

namespace glycin_loader {

// `connection` is the client's socket, which each image watches for hang-up while it reads.
Answer Protocol2(const hostlib::Module& module, int connection);

}  // namespace glycin_loader
