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
  const std::unique_ptr<refhost::Module> module =
      znhost::LoadModule(invocation->modulePath, &error);
  if (module == nullptr) {
    znhost::Report(error);
    return znhost::kFileFailed;
  }
  switch (invocation->command) {
    case znhost::Command::Convert: return znhost::Convert(*module, *invocation);
    case znhost::Command::Info: return znhost::Info(*module, *invocation);
    case znhost::Command::Trace: return znhost::Trace(*module, *invocation);
    case znhost::Command::Check: return znhost::Check(*module, *invocation);
  }
  return znhost::kBadUsage;
}
