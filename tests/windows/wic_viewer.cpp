// A small image viewer reading through WIC, as Windows' own viewers do: it opens the file named
// on its command line with the imaging factory, converts the frame to 32-bit BGRA and draws it
// in a window titled with the file's name, its size and the decoder's name, which it also writes
// under the image. For showing the
// decoder at work under Wine and a display:
//   wic_viewer FILE
#include <windows.h>

#include <wincodec.h>

#include <string>
#include <vector>

namespace {

struct Picture {
  UINT width = 0, height = 0;
  std::vector<BYTE> pixels;  // BGRA, top row first
  std::wstring title;
};

Picture picture;

HRESULT Load(const wchar_t* file) {
  IWICImagingFactory* factory = nullptr;
  HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICBitmapSource* bgra = nullptr;
  IWICBitmapDecoderInfo* info = nullptr;
  if (SUCCEEDED(result))
    result = factory->CreateDecoderFromFilename(file, nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, &decoder);
  if (SUCCEEDED(result)) result = decoder->GetFrame(0, &frame);
  if (SUCCEEDED(result))
    result = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame, &bgra);
  if (SUCCEEDED(result)) result = bgra->GetSize(&picture.width, &picture.height);
  if (SUCCEEDED(result)) {
    picture.pixels.resize(std::size_t{picture.width} * 4 * picture.height);
    result = bgra->CopyPixels(nullptr, picture.width * 4, static_cast<UINT>(picture.pixels.size()),
                              picture.pixels.data());
  }
  wchar_t name[128] = L"";
  UINT length = 0;
  if (SUCCEEDED(result) && SUCCEEDED(decoder->GetDecoderInfo(&info)))
    info->GetFriendlyName(128, name, &length);
  picture.title = std::wstring(file) + L" - " + std::to_wstring(picture.width) + L" x " +
                  std::to_wstring(picture.height) + L" - " + name;
  for (IUnknown* each :
       {static_cast<IUnknown*>(info), static_cast<IUnknown*>(bgra), static_cast<IUnknown*>(frame),
        static_cast<IUnknown*>(decoder), static_cast<IUnknown*>(factory)})
    if (each != nullptr) each->Release();
  return result;
}

LRESULT CALLBACK Window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    BITMAPINFO bitmap{};
    bitmap.bmiHeader.biSize = sizeof bitmap.bmiHeader;
    bitmap.bmiHeader.biWidth = static_cast<LONG>(picture.width);
    bitmap.bmiHeader.biHeight = -static_cast<LONG>(picture.height);  // top row first
    bitmap.bmiHeader.biPlanes = 1;
    bitmap.bmiHeader.biBitCount = 32;
    bitmap.bmiHeader.biCompression = BI_RGB;
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    SetDIBitsToDevice(dc, 16, 16, picture.width, picture.height, 0, 0, 0, picture.height,
                      picture.pixels.data(), &bitmap, DIB_RGB_COLORS);
    // The title again under the image, for displays without a window manager to show it.
    RECT caption{16, static_cast<LONG>(picture.height) + 24, client.right - 8, client.bottom};
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, picture.title.c_str(), -1, &caption, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
    EndPaint(window, &paint);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count != 2) return 2;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  if (FAILED(Load(args[1]))) {
    MessageBoxW(nullptr, (L"WIC cannot read " + std::wstring(args[1])).c_str(), L"wic_viewer",
                MB_OK);
    return 1;
  }
  WNDCLASSW kind{};
  kind.lpfnWndProc = Window;
  kind.hInstance = instance;
  kind.hCursor = LoadCursor(nullptr, IDC_ARROW);
  kind.lpszClassName = L"wic_viewer";
  RegisterClassW(&kind);
  RECT size{0, 0, static_cast<LONG>(picture.width) + 32, static_cast<LONG>(picture.height) + 72};
  AdjustWindowRect(&size, WS_OVERLAPPEDWINDOW, FALSE);
  HWND window = CreateWindowW(L"wic_viewer", picture.title.c_str(), WS_OVERLAPPEDWINDOW, 20, 20,
                              size.right - size.left, size.bottom - size.top, nullptr, nullptr,
                              instance, nullptr);
  ShowWindow(window, show);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  CoUninitialize();
  return 0;
}
