#include "report.h"

#include <system_error>

#include "console.h"
#include "os/files.h"
#include "os/os.h"

namespace rotpack::tool {

namespace fs = std::filesystem;

namespace {
// After a folder's name in -v output: the system's own separator, as
// between the names.
constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);
}  // namespace

fs::path BelowRoot(const fs::path& root, const char* enginePath) {
  std::string relative(enginePath);
  if (relative.empty()) return root;
  return root / os::PathFromLibrary(relative);
}

std::string LeftOutText(LeftOutReason reason, const std::string& name) {
  switch (reason) {
    case LeftOutReason::CannotOpen:
      return "it cannot be read";
    case LeftOutReason::Held:
      return "it cannot be read: held open by another program";
    case LeftOutReason::PathTooLong:
      return "its path is longer than the 259 bytes the library can take";
    case LeftOutReason::TooLarge:
      return "it is 4 GiB or larger; an archive holds files below 4 GiB";
    case LeftOutReason::RefusedName:
      if (name.find(':') != std::string::npos) {
        return "the name cannot go into an archive: it holds a ':', which unpacking refuses";
      }
      if (name.find('\\') != std::string::npos) {
        return "the name cannot go into an archive: it holds a backslash, which the library "
               "reads as a folder separator";
      }
      return "the name cannot go into an archive: unpacking would refuse it";
    case LeftOutReason::NotRegular:
      return "it cannot be read: not a regular file";
    case LeftOutReason::LinkLoop:
      return "link loop: it leads back into a folder above it";
    case LeftOutReason::TooManyFolders:
      return "more than 65535 folders, more than one archive can hold";
    case LeftOutReason::CannotList:
      return "the folder cannot be listed";
    case LeftOutReason::IsArchive:
      return "it is the archive being written";
    case LeftOutReason::ChangedWhileRead:
      return "file changed as we read it";
    case LeftOutReason::ReadFailed:
      return "reading it failed part way; its entry is completed with zero bytes";
    case LeftOutReason::NotUtf8:
      return "the name is not valid UTF-8, so it cannot be stored as the same name for every "
             "system";
  }
  return "left out";
}

std::string NotCreatedText(CreateFailure failure, int systemError) {
  // Where the system said why, its words say it.
  const std::string system = systemError != 0 ? os::SystemErrorText(systemError) : std::string();
  if (!system.empty()) {
    switch (failure) {
      case CreateFailure::CannotCreate:
        return "it cannot be created here: " + system;
      case CreateFailure::WriteFailed:
        return "writing it failed: " + system;
      default:
        break;
    }
  }
  switch (failure) {
    case CreateFailure::NoPlace:
      return "its folder could not be made";
    case CreateFailure::PathTooLong:
      return "its path is longer than the 259 bytes the library can take";
    case CreateFailure::FolderStands:
      return "a folder of that name is in the way";
    case CreateFailure::LinkStands:
      return "a link of that name is in the way; unpack never writes through a link";
    case CreateFailure::OtherStands:
      return "something that is not a regular file is in the way";
    case CreateFailure::FileStands:
      return "a file of that name is in the way";
    case CreateFailure::Held:
      return "the file there is held open by another program";
    case CreateFailure::CannotCreate:
      return "it cannot be created here";
    case CreateFailure::WriteFailed:
      return "writing it failed (is the disk full?)";
    case CreateFailure::NameNotHere:
      return "this system cannot hold that name";
    case CreateFailure::NoMemory:
      return "out of memory";
    case CreateFailure::SameName:
      return "another entry of this archive has the same name here";
    case CreateFailure::FolderChanged:
      return "a folder on its way was replaced while unpacking; nothing is written through it";
  }
  return "it cannot be created";
}

Report::Report(fs::path root) : root_(std::move(root)) {
  std::error_code error;
  absoluteRoot_ = fs::absolute(root_, error);
}

void Report::Ignore(const fs::path& path) {
  std::error_code error;
  ignored_.push_back(fs::absolute(path, error));
}

// Names as they are done are shown relative to the source or target.
void Report::FolderPacked(const char* path) {
  ++folders_;
  // Shown only with --verbose: nothing is built for a name otherwise.
  if (Console::Get().Verbose())
    Console::Get().Detail(os::Display(os::PathFromLibrary(path)) + kSeparator);
}

void Report::FilePacked(const char* path, uint64_t size) {
  ++files_;
  fileBytes_ += size;
  if (Console::Get().Verbose()) Console::Get().Detail(os::Display(os::PathFromLibrary(path)));
}

bool Report::Ignored(const fs::path& path) const {
  for (const fs::path& ignored : ignored_) {
    if (files::SameFile(path, ignored)) return true;
  }
  return false;
}

void Report::LeftOut(const char* path, bool isFolder, LeftOutReason reason) {
  if (reason == LeftOutReason::IsArchive) return;
  if (Ignored(BelowRoot(absoluteRoot_, path))) return;
  const fs::path shown = BelowRoot(root_, path);
  std::string text = LeftOutText(reason, shown.filename().string());
  const fs::path where = BelowRoot(absoluteRoot_, path);
  if (reason == LeftOutReason::CannotOpen &&
      files::LookAt(where, false).kind == files::Kind::Other &&
      files::LookAt(where).kind == files::Kind::Missing) {
    // What the engine could not open is a link to nothing.
    text = "it is a link that leads nowhere";
  }
  Problem problem{shown, text,
                  reason == LeftOutReason::ChangedWhileRead || reason == LeftOutReason::ReadFailed};
  if (isFolder && reason == LeftOutReason::CannotList) {
    // The folder stays in the archive's table; only what is in it is lost.
    std::vector<fs::path> names;
    std::string why;
    problem.reason = "the folder cannot be listed" +
                     (!files::ListFolder(where, &names, &why) ? " (" + why + ")" : std::string()) +
                     "; it is kept in the archive, empty";
    problem.keptEmpty = true;
  } else if (isFolder && reason != LeftOutReason::TooManyFolders) {
    problem.reason += "; nothing in the folder is packed";
  }
  problems_.push_back(problem);
}

void Report::FolderUnpacked(const char* path) {
  ++folders_;
  // Shown only with --verbose: nothing is built for a name otherwise.
  if (Console::Get().Verbose())
    Console::Get().Detail(os::Display(os::PathFromLibrary(path)) + kSeparator);
}

void Report::FileUnpacked(const char* path, uint64_t size) {
  ++files_;
  fileBytes_ += size;
  if (Console::Get().Verbose()) Console::Get().Detail(os::Display(os::PathFromLibrary(path)));
}

void Report::FileIncomplete(const char* path, uint64_t written, uint64_t size) {
  incomplete_ = os::Display(BelowRoot(root_, path)) + " (" + std::to_string(written) + " of " +
                std::to_string(size) + " bytes)";
}

void Report::NotCreated(const char* path, bool isFolder, CreateFailure failure, int systemError) {
  (void)isFolder;
  Problem problem{BelowRoot(root_, path), NotCreatedText(failure, systemError)};
  // Without memory the engine gives up; every other failure it goes past.
  problem.stopped = failure == CreateFailure::NoMemory;
  problems_.push_back(problem);
}

void Report::Invalid(InvalidReason reason, uint64_t offset) {
  invalid_ = true;
  invalidReason_ = reason;
  invalidOffset_ = offset;
}

bool Report::Cancelled() { return os::Interrupted(); }

}  // namespace rotpack::tool
