// The WIC decoder: a host of the module like the desktop loaders, its input an IStream. The
// module reads the header when the decoder is initialised and the rows at the frame's first
// CopyPixels, into one block of packed rows (height x RowBytes(width)) that every later
// rectangle is copied from; the pixels are WIC's 1-bit black-and-white format, exactly the
// module's rows. Every failure sets the thread's IErrorInfo to the host side's message.
#pragma once

#include <wincodec.h>

namespace wic {

// A new decoder with one reference, or null when there is no memory for it.
IWICBitmapDecoder* NewDecoder();

// Decoders and frames alive, for DllCanUnloadNow.
long LiveObjects();

}  // namespace wic
