#include "archive/unpack/output_file.h"

#include "walk/path_builder.h"

namespace rotpack {

bool OutputFile::Open(platform::Folder* in, const char* name, CreateFailure* failure) {
  Abandon();
  replacing = false;
  folder = in;
  if (!CopyPath(finalName, name)) {
    *failure = CreateFailure::PathTooLong;
    return false;
  }
  // A free name costs one exclusive creation, which follows no link.
  bool exists = false;
  file = platform::CreateNewIn(folder, name, &exists);
  if (file != nullptr) {
    if (durability.early) platform::WriteBackEarly(file);
    return true;
  }
  if (!exists) {
    *failure = CreateFailure::CannotCreate;
    return false;
  }
  switch (platform::QueryEntryIn(folder, name)) {
    case platform::EntryKind::Directory:
      *failure = CreateFailure::FolderStands;
      return false;
    case platform::EntryKind::Other:
      *failure = CreateFailure::OtherStands;
      return false;
    case platform::EntryKind::File:
      // A file another program holds is left alone, as on Windows, where
      // it could not be replaced.
      if (platform::HeldIn(folder, name)) {
        *failure = CreateFailure::Held;
        return false;
      }
      break;
    case platform::EntryKind::Link:
    case platform::EntryKind::Missing:
      break;
  }
  // The new file is written beside the old one (a file, or a link, which is
  // replaced and never followed) and renamed over it once it is whole.
  file = platform::CreateBesideIn(folder, name, writtenName);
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
  if (closed && platform::RenameOverIn(folder, writtenName, finalName, durability.replacements)) {
    return true;
  }
  platform::RemoveFileIn(folder, writtenName);
  return false;
}

void OutputFile::Abandon() {
  if (file == nullptr) return;
  platform::CloseFile(file);
  file = nullptr;
  // A new file keeps what arrived; a replacement is dropped, and the file
  // it would have replaced stays whole.
  if (replacing) platform::RemoveFileIn(folder, writtenName);
  replacing = false;
}

}  // namespace rotpack
