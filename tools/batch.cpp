// znhost convert -o DIR: many files in one process, each decoded on a record of its own, as
// many at once as -j says.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "commands.h"
#include "progress.h"

namespace znhost {

namespace {

// DIR/NAME with the extension replaced: a/x.wbmp -> DIR/x.png, a/x -> DIR/x.png,
// a/.x -> DIR/.x.png.
std::string OutputName(const std::string& directory, const std::string& input, ImageFormat format) {
  // Only the part after the last slash is kept, so inputs from different folders can end up with
  // the same name; ConvertMany looks for that before it converts anything.
  const std::size_t slash = input.find_last_of('/');
  std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  // Only the last extension goes: a.tar.gz becomes a.tar and then a.tar.png. No dot is added
  // below, so format.extension has to bring its own.
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  const bool separated = directory.empty() || directory.back() == '/';
  return directory + (separated ? "" : "/") + name.append(format.extension);
}

}  // namespace

// Settles every output name first, so that a clash ends the run with kBadUsage before the folder
// is made or a file converted. The format must already be set, which CheckConvert sees to.
int ConvertMany(const hostlib::Module& module, const Invocation& invocation) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string>& inputs = invocation.files;
  const ImageFormat format = *invocation.format;

  std::vector<std::string> outputs;
  outputs.reserve(inputs.size());
  // Maps each output name to the index of the first input that claims it, so the message can name
  // both: a/x.wbmp and b/x.wbmp both give DIR/x.png.
  std::map<std::string, std::size_t> writers;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    outputs.push_back(OutputName(invocation.directory, inputs[i], format));
    const auto [first, added] = writers.emplace(outputs.back(), i);
    if (!added) {
      Report(InputLabel(inputs[first->second]) + " and " + InputLabel(inputs[i]) +
             " would both be written to " + Printable(outputs.back()));
      return kBadUsage;
    }
  }
  // Two names of one file (a link to another output, a hard link) are one output too.
  std::map<std::pair<dev_t, ino_t>, std::size_t> files;
  // An output that does not exist yet has no inode to compare and is skipped, as is anything but a
  // regular file.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    struct stat existing {};
    if (stat(outputs[i].c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) continue;
    const auto [first, added] = files.emplace(std::make_pair(existing.st_dev, existing.st_ino), i);
    if (!added) {
      Report(InputLabel(inputs[first->second]) + " and " + InputLabel(inputs[i]) +
             " would both be written to one file: " + Printable(outputs[first->second]) + " and " +
             Printable(outputs[i]) + " are the same file");
      return kBadUsage;
    }
  }
  struct stat folder {};
  // EEXIST is let through because the folder may be there already; the stat below tells whether
  // the name really leads to a folder.
  if (mkdir(invocation.directory.c_str(), 0777) != 0 && errno != EEXIST) {
    Report(Printable(invocation.directory) + ": cannot write: " + std::strerror(errno));
    return kFileFailed;
  }
  const bool found = stat(invocation.directory.c_str(), &folder) == 0;
  if (!found || !S_ISDIR(folder.st_mode)) {
    // For a link to nowhere mkdir says EEXIST while stat says ENOENT; lstat, which does not follow
    // the link, tells this case apart.
    const bool dangling = !found && errno == ENOENT &&
                          lstat(invocation.directory.c_str(), &folder) == 0 &&
                          S_ISLNK(folder.st_mode);
    Report(Printable(invocation.directory) +
           ": cannot write: " + (dangling ? "a dangling symbolic link" : "not a directory"));
    return kFileFailed;
  }

  // Every output goes into the folder as it is now, held: one lookup of it for the whole run.
  const int held = open(invocation.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (held < 0) {
    Report(Printable(invocation.directory) + ": cannot write: " + std::strerror(errno));
    return kFileFailed;
  }
  std::atomic<std::size_t> failed{0};
  {
    Progress progress = Progress::ForFiles(inputs.size(), invocation.quiet);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    auto work = [&] {
      // fetch_add hands each index to one thread alone, so outputs need no lock. A thread stops at
      // its first index past the end.
      for (std::size_t i; (i = next.fetch_add(1)) < inputs.size();) {
        if (!ConvertFile(module, inputs[i], outputs[i], format, false, held)) failed.fetch_add(1);
        progress.Draw(done.fetch_add(1) + 1);
      }
    };
    const uint32_t jobs = invocation.jobs != 0 ? invocation.jobs : CoreCount();
    // This thread works too, hence the loop from 1: 3 files and 8 jobs give 2 workers besides it.
    const std::size_t threads = std::min<std::size_t>(jobs, inputs.size());
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    // The workers use `held` and the counters by reference, so all must have ended before the
    // folder is closed and the totals are read.
    for (std::thread& worker : workers) worker.join();
  }
  close(held);

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("convert: %zu converted, %zu failed, %.2f s\n", inputs.size() - failed.load(),
              failed.load(), seconds);
  return FinishStandardOutput(failed.load() == 0 ? kOk : kFileFailed);
}

}  // namespace znhost
