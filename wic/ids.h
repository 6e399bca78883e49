// The decoder's identities, fixed for good once released: programs and the registry know it by
// them. The class id sorts after the ICO decoder's {C61BFCDF-...}: WIC tries decoders in the order
// of their key names, and WBMP's only fixed bytes, 00 00, also begin every ICO file.
#pragma once

#include <windows.h>

namespace wic {

// {F1D38BE0-E1FB-4F37-9E9A-C9810182CF1F}
inline constexpr GUID kDecoderClass = {
    0xF1D38BE0, 0xE1FB, 0x4F37, {0x9E, 0x9A, 0xC9, 0x81, 0x01, 0x82, 0xCF, 0x1F}};
// {5870135F-CA42-4701-99C1-C0B075BD05F5}: the container format, WBMP, which WIC has no id for.
inline constexpr GUID kContainerFormat = {
    0x5870135F, 0xCA42, 0x4701, {0x99, 0xC1, 0xC0, 0xB0, 0x75, 0xBD, 0x05, 0xF5}};
// {828603EC-81C0-45DA-B223-E17D4CAEF750}: the vendor, this project.
inline constexpr GUID kVendor = {
    0x828603EC, 0x81C0, 0x45DA, {0xB2, 0x23, 0xE1, 0x7D, 0x4C, 0xAE, 0xF7, 0x50}};

inline constexpr const wchar_t* kFriendlyName = L"znwbmp WBMP Decoder";
inline constexpr const wchar_t* kMimeTypes = L"image/vnd.wap.wbmp";
inline constexpr const wchar_t* kFileExtensions = L".wbmp";

}  // namespace wic
