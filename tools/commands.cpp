#include "commands.h"

#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "progress.h"

namespace znhost {

void Report(const std::string& message) {
  std::fprintf(stderr, "znhost: %s\n", message.c_str());
}

int Convert(const refhost::Module& module, const Options& options, const std::string& input,
            const std::string& output, std::optional<ImageFormat> format) {
  Document document;
  OpenDocument(module, input, &document);
  if (!document.error.empty()) {
    Report(document.error);
    return kFileFailed;
  }
  refhost::Decoder& decoder = *document.decoder;
  const ZnImageHeader header = decoder.Header();

  OutputFile out;
  std::string why;
  if (!out.Open(output, &why)) {
    Report(output + ": cannot write: " + why);
    return kFileFailed;
  }
  std::unique_ptr<ImageWriter> writer = MakeWriter(*format, out.File());
  if (!writer->Begin(header.width, header.height)) {
    Report(output + ": cannot write: " + std::strerror(errno));
    return kFileFailed;
  }

  Progress progress(input, header.width, header.height, options.quiet);
  uint32_t truncatedAt = 0;
  bool writeFailed = false;
  decoder.rowSink = [&](const uint8_t* row, uint32_t rowBytes, uint32_t number) {
    if (truncatedAt == 0 && document.file.ShortReads() != 0) truncatedAt = number;
    if (truncatedAt == 0 && !writeFailed && !writer->Row(row, rowBytes)) writeFailed = true;
  };
  // Answering 1 hands control back between rows: to stop early, or to draw the bar.
  decoder.endOfRowAnswer = [&](uint32_t row) -> uint32_t {
    if (truncatedAt != 0 || writeFailed) return 1;
    return progress.Shown() && row % progress.Step() == 0 ? 1 : 0;
  };
  decoder.ReadToEnd([&] {
    progress.Draw(decoder.RowsDelivered());
    return truncatedAt == 0 && !writeFailed;
  });
  progress.Draw(decoder.RowsDelivered());

  if (document.file.ReadError() != 0) {
    Report(input + ": cannot read: " + std::strerror(document.file.ReadError()));
    return kFileFailed;
  }
  if (truncatedAt != 0) {
    Report(input + ": " + TruncatedAt(truncatedAt, header.height));
    return kFileFailed;
  }
  if (writeFailed || !writer->End()) {
    Report(output + ": cannot write: " + std::strerror(errno != 0 ? errno : EIO));
    return kFileFailed;
  }
  if (!decoder.Problems().empty()) {
    Report(input + ": the module broke the host contract: " + decoder.Problems().front());
    return kFileFailed;
  }
  if (!out.Commit(&why)) {
    Report(output + ": cannot write: " + why);
    return kFileFailed;
  }
  return kOk;
}

int Info(const refhost::Module& module, const std::vector<std::string>& inputs, bool json) {
  int code = kOk;
  for (const std::string& input : inputs) {
    Document document;
    OpenDocument(module, input, &document);
    nlohmann::ordered_json object;
    object["file"] = input;
    if (!document.error.empty()) {
      Report(document.error);
      code = kFileFailed;
      object["accepted"] = false;
      object["error"] = document.error.substr(input.size() + 2);
      if (json) std::printf("%s\n", object.dump().c_str());
      continue;
    }
    const ZnImageHeader& header = document.decoder->Header();
    const uint32_t rowBytes = document.decoder->RowBytes();
    const uint64_t imageBytes = uint64_t{rowBytes} * header.height;
    const uint64_t present = document.file.Size() - document.dataOffset;
    const bool complete = present >= imageBytes;
    if (!complete) {
      Report(input + ": " +
             TruncatedAt(static_cast<uint32_t>(present / rowBytes) + 1, header.height));
      code = kFileFailed;
    }
    const std::string format(
        document.fileInfo.formatName,
        strnlen(document.fileInfo.formatName, sizeof document.fileInfo.formatName));
    if (json) {
      object["accepted"] = true;
      object["format"] = format;
      object["width"] = header.width;
      object["height"] = header.height;
      object["rowBytes"] = rowBytes;
      object["dataOffset"] = document.dataOffset;
      object["fileBytes"] = document.file.Size();
      object["complete"] = complete;
      std::printf("%s\n", object.dump().c_str());
    } else {
      std::printf("%s: %s, %u x %u pixels, %u bytes per row%s\n", input.c_str(), format.c_str(),
                  header.width, header.height, rowBytes, complete ? "" : ", truncated");
    }
  }
  return code;
}

int Trace(const refhost::Module& module, const std::string& input, uint32_t endOfRowEvery,
          std::optional<uint32_t> saveAt) {
  refhost::TraceWriter trace(stdout);
  Document document;
  OpenDocument(module, input, &document, &trace);
  if (!document.error.empty()) {
    document.decoder.reset();  // the rest of the conversation: close and free
    std::fflush(stdout);
    Report(document.error);
    return kFileFailed;
  }
  refhost::Decoder& decoder = *document.decoder;
  const uint32_t height = decoder.Header().height;
  const bool saving = saveAt && *saveAt < height;
  uint32_t truncatedAt = 0;
  decoder.rowSink = [&](const uint8_t*, uint32_t, uint32_t number) {
    if (truncatedAt == 0 && document.file.ShortReads() != 0) truncatedAt = number;
  };
  decoder.endOfRowAnswer = [&](uint32_t row) -> uint32_t {
    if (saving && row == *saveAt) return 1;
    return endOfRowEvery != 0 && row % endOfRowEvery == 0 ? 1 : 0;
  };
  // Without --save-at the loop runs as a host's would: read again whenever the module returns.
  refhost::SavePoint point;
  bool saved = false;
  auto takeSavePoint = [&] {
    if (saving && !saved && decoder.RowsDelivered() == *saveAt) {
      point = decoder.Save();
      saved = true;
    }
    return true;
  };
  takeSavePoint();
  decoder.ReadToEnd(takeSavePoint);
  if (saved) {
    decoder.Restore(point);
    decoder.ReadToEnd([] { return true; });
  }
  int code = kOk;
  std::string problem;
  if (truncatedAt != 0) problem = input + ": " + TruncatedAt(truncatedAt, height);
  if (!decoder.Problems().empty())
    problem = input + ": the module broke the host contract: " + decoder.Problems().front();
  document.decoder.reset();
  std::fflush(stdout);
  if (!problem.empty()) {
    Report(problem);
    code = kFileFailed;
  }
  return code;
}

}  // namespace znhost
