// znhost: the reference filter host. Loads the module through its routine table as a document
// engine does and converts, describes, traces or checks WBMP images with it.
#include "commands.h"
#include "progress.h"

int main(int argc, char** argv) {
  if (!znhost::HoldStandardDescriptors()) return znhost::kFileFailed;
  int code = znhost::kOk;
  const std::optional<znhost::Invocation> invocation = znhost::ParseCommandLine(argc, argv, &code);
  if (!invocation) return znhost::FinishStandardOutput(code);

  std::string error;
  const std::unique_ptr<hostlib::Module> module =
      znhost::LoadModule(invocation->modulePath, &error);
  if (module == nullptr) {
    znhost::Report(error);
    return znhost::kFileFailed;
  }
  return invocation->command->run(*module, *invocation);
}
