/*
 * Turns options and paths into what the engine can take, and failures into a console message with
 * an exit code. Archives are checked before the engine call, standard output after the writing.
 * The working folder belongs to the whole process, so it matters whether a path is converted
 * before or after that folder is entered.
 */
#include "command_support.h"

#include <system_error>
#include <vector>

#include "base/limits.h"
#include "console.h"
#include "exit_codes.h"
#include "os/files.h"
#include "os/os.h"

namespace rotpack::tool {

namespace fs = std::filesystem;

namespace {
// The longest path the engine takes, without its terminator.
constexpr size_t kMaxPathBytes = kPathCapacity - 1;
}  // namespace

std::string About(const fs::path& path, const std::string& what) {
  return os::Display(path) + ": " + what;
}

PasswordSource PasswordSourceOf(const Options& options) {
  PasswordSource source;
  source.file = options.passwordFile;
  source.fromStdin = options.passwordStdin;
  source.ansi = options.passwordAnsi;
  return source;
}

// Each parent_path() drops an empty last part: "a/b/" becomes "a/b". A root such as "/" is its own
// parent, so the loop has to stop where no relative part is left.
fs::path Trimmed(const fs::path& path) {
  fs::path trimmed = path;
  while (!trimmed.has_filename() && trimmed.has_relative_path()) trimmed = trimmed.parent_path();
  return trimmed.make_preferred();
}

bool WorkingFolder::Enter(const fs::path& folder) {
  std::error_code error;
  fs::path previous = fs::current_path(error);
  if (!error) fs::current_path(folder, error);
  if (error) {
    Console::Get().Error(About(folder, "the folder cannot be entered: " + error.message()));
    return false;
  }
  // Set only once the move has worked, so that Leave() after a failed Enter() changes nothing.
  previous_ = std::move(previous);
  return true;
}

void WorkingFolder::Leave() {
  if (!previous_) return;
  std::error_code error;
  fs::current_path(*previous_, error);
  previous_.reset();
}

// A relative path is resolved against the folder the process is in at the call, so it has to be
// converted before Enter() moves away. For /data/out.rp and the working folder /data/src, the 9
// bytes of ../out.rp win over the 12 of the absolute spelling.
std::optional<std::string> LibraryPathFrom(const fs::path& path, const fs::path& workingFolder) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  std::vector<fs::path> spellings{absolute};
  const fs::path relative = fs::relative(absolute, workingFolder, error);
  if (!error && !relative.empty()) spellings.push_back(relative);
  std::optional<std::string> best;
  std::string why;
  for (const fs::path& spelling : spellings) {
    std::string problem;
    std::optional<std::string> bytes = os::LibraryPath(spelling.lexically_normal(), &problem);
    if (!bytes) {
      why = problem;
    } else if (bytes->size() > kMaxPathBytes) {
      // A conversion problem takes precedence over a length, and of two lengths the absolute
      // spelling's is named.
      if (why.empty()) {
        why = "it is " + std::to_string(bytes->size()) + " bytes long, more than the " +
              std::to_string(kMaxPathBytes) + " the library can take";
      }
    } else if (!best || bytes->size() < best->size()) {
      best = std::move(bytes);
    }
  }
  if (!best) Console::Get().Error(About(path, "the library cannot take this path: " + why));
  return best;
}

// *size is left alone on a path failure, but filled for a file that is too short: 19 bytes give
// kExitInvalidArchive, 20 pass.
int CheckArchiveToRead(const fs::path& archive, uint64_t* size) {
  Console& console = Console::Get();
  const files::Look look = files::LookAt(archive);
  if (look.kind == files::Kind::Missing) {
    console.Error(About(archive, "no such archive"));
    return kExitPath;
  }
  if (look.kind == files::Kind::Unknown) {
    console.Error(About(archive, "the archive cannot be looked at: " + look.error));
    return kExitPath;
  }
  if (look.kind == files::Kind::Folder) {
    console.Error(About(archive, "is a folder, not an archive"));
    return kExitPath;
  }
  // Never opened to find out: a FIFO would block, a device may answer.
  if (look.kind != files::Kind::File) {
    console.Error(About(archive, "not a regular file; pipe it into - instead"));
    return kExitPath;
  }
  const std::string why = files::WhyUnreadable(archive);
  if (!why.empty()) {
    console.Error(About(archive, "the archive cannot be read: " + why));
    return kExitPath;
  }
  *size = look.size;
  // The library accepts a file too short to test, and then unpacks nothing.
  if (*size < kSmallestArchiveBytes) {
    console.Error(
        About(archive, "not an archive: " + std::to_string(*size) + " bytes are too few"));
    return kExitInvalidArchive;
  }
  return kExitSuccess;
}

int CheckStdinArchive(const Options& options) {
  if (options.passwordStdin) {
    Console::Get().Error(
        "the archive comes from standard input, so the password cannot; use "
        "--password-file FILE or ROTPACK_PASSWORD");
    return kExitUsage;
  }
  if (os::StdinIsTerminal()) {
    Console::Get().Error("standard input is a terminal; pipe an archive into it");
    return kExitUsage;
  }
  return kExitSuccess;
}

// While cancellable lives, AskToStop() waits for the work to end instead of returning at once. The
// result is the call's own and can be true despite an interrupt, so a caller that cares has to ask
// os::Interrupted() too.
bool RunWithProgress(ProgressMeter& meter, const std::function<bool()>& call) {
  os::Cancellable cancellable;
  meter.Start();
  const bool ok = call();
  meter.Finish(ok && !os::Interrupted());
  return ok;
}

int StdoutOutcome() {
  if (!Console::Get().StdoutFailed() && os::StdoutFailure().empty()) return kExitSuccess;
  // Asked before the report, so that a closed pipe ends without a message.
  if (os::StdoutGone()) return kExitBrokenPipe;
  Console::Get().Error("standard output cannot be written: " + os::StdoutFailure());
  return kExitPath;
}

std::string Count(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace rotpack::tool
