#include "archive/unpack/output_file.h"

#include "walk/path_builder.h"

namespace rotpack {

bool OutputFile::Open(const char* path, CreateFailure* failure) {
  Abandon();
  replacing = false;
  if (!CopyPath(finalPath, path)) {
    *failure = CreateFailure::PathTooLong;
    return false;
  }
  // A free name costs one exclusive creation, which follows no link.
  bool exists = false;
  file = platform::CreateNew(path, &exists);
  if (file != nullptr) {
    if (durability.early) platform::WriteBackEarly(file);
    return true;
  }
  if (!exists) {
    *failure = CreateFailure::CannotCreate;
    return false;
  }
  switch (platform::QueryEntry(path)) {
    case platform::EntryKind::Directory:
      *failure = CreateFailure::FolderStands;
      return false;
    case platform::EntryKind::Other:
      *failure = CreateFailure::OtherStands;
      return false;
    case platform::EntryKind::File: {
      // A file another program holds is left alone, as on Windows, where
      // it could not be replaced.
      platform::OpenFailure why = platform::OpenFailure::None;
      platform::File* held = platform::OpenForReading(path, &why);
      if (held != nullptr) platform::CloseFile(held);
      if (why == platform::OpenFailure::Held) {
        *failure = CreateFailure::Held;
        return false;
      }
      break;
    }
    case platform::EntryKind::Link:
    case platform::EntryKind::Missing:
      break;
  }
  // The new file is written beside the old one (a file, or a link, which is
  // replaced and never followed) and renamed over it once it is whole.
  file = platform::CreateBeside(path, writtenPath);
  if (file == nullptr) {
    *failure = CreateFailure::CannotCreate;
    return false;
  }
  replacing = true;
  if (durability.early) platform::WriteBackEarly(file);
  return true;
}

bool OutputFile::Commit() {
  if (file == nullptr) return false;
  // A replacement's bytes are on the disk before it replaces the old file.
  const bool sync = replacing ? durability.replacements : durability.newFiles;
  const bool synced = !sync || platform::SyncFile(file);
  const bool closed = platform::CloseFile(file) && synced;
  file = nullptr;
  if (!replacing) return closed;
  replacing = false;
  if (closed && platform::RenameOver(writtenPath, finalPath, durability.replacements)) return true;
  platform::RemoveFile(writtenPath);
  return false;
}

void OutputFile::Abandon() {
  if (file == nullptr) return;
  platform::CloseFile(file);
  file = nullptr;
  // A new file keeps what arrived; a replacement is dropped, and the file
  // it would have replaced stays whole.
  if (replacing) platform::RemoveFile(writtenPath);
  replacing = false;
}

}  // namespace rotpack
