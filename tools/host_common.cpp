#include "host_common.h"

#include <cstring>
#include <filesystem>

namespace znhost {

std::unique_ptr<refhost::Module> LoadModule(const Options& options, std::string* error) {
  if (!options.modulePath.empty()) {
    if (!std::filesystem::exists(options.modulePath)) {
      *error = "cannot load the module " + options.modulePath + ": no such file";
      return nullptr;
    }
    auto module = std::make_unique<refhost::Module>(options.modulePath);
    if (!module->Loaded()) {
      *error = "cannot load the module " + options.modulePath + ": " + module->Error();
      return nullptr;
    }
    return module;
  }
  // Beside the tool in a build folder; lib/znwbmp/ beside bin/ once installed.
  const std::string directory = refhost::ProgramDirectory();
  const std::string places[] = {
      directory + refhost::ModuleFileName(),
      directory + ZN_INSTALLED_MODULE_FROM_BIN + "/" + refhost::ModuleFileName(),
  };
  std::string looked;
  for (const std::string& place : places) {
    looked += (looked.empty() ? "" : ", ") + place;
    if (!std::filesystem::exists(place)) continue;
    auto module = std::make_unique<refhost::Module>(place);
    if (module->Loaded()) return module;
    *error = "cannot load the module " + place + ": " + module->Error();
    return nullptr;
  }
  *error = std::string("cannot find the module ") + refhost::ModuleFileName() + "; looked in " +
           looked + " (use --module PATH)";
  return nullptr;
}

void OpenDocument(const refhost::Module& module, const std::string& path, Document* document,
                  refhost::TraceWriter* trace) {
  std::string why;
  if (!document->file.Open(path, &why)) {
    document->error = path + ": cannot read: " + why;
    return;
  }
  if (document->file.Size() == 0) {
    document->error = path + ": empty file, " + kRefused;
    return;
  }
  document->file.TraceTo(trace);
  document->decoder = std::make_unique<refhost::Decoder>(module, document->file.Stream(), trace);
  refhost::Decoder& decoder = *document->decoder;
  if (!decoder.Prepare()) {
    document->error = decoder.Problems().empty()
                          ? path + ": the module could not allocate a record"
                          : path + ": the module is unusable: " + decoder.Problems().front();
    return;
  }
  ZnStatus status = decoder.Open(&document->fileInfo);
  if (status == ZN_STATUS_OK) status = decoder.Section();
  if (document->file.ReadError() != 0) {
    document->error = path + ": cannot read: " + std::strerror(document->file.ReadError());
  } else if (status == ZN_STATUS_NO_MEMORY) {
    document->error = path + ": the module could not allocate its row buffer";
  } else if (status != ZN_STATUS_OK) {
    document->error = path + ": " + kRefused;
    if (document->file.ShortReads() != 0) document->error += " (the file ends inside its header)";
  } else if (!decoder.Problems().empty()) {
    document->error = path + ": the module broke the host contract: " + decoder.Problems().front();
  }
  document->dataOffset = document->file.Position();
}

std::string TruncatedAt(uint32_t row, uint32_t height) {
  return "truncated: the file ends in row " + std::to_string(row) + " of " + std::to_string(height);
}

}  // namespace znhost
