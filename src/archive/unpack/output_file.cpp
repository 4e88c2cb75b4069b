#include "archive/unpack/output_file.h"

#include "walk/path_builder.h"

namespace rotpack {

bool OutputFile::Open(platform::Folder* in, const char* name, CreateFailure* failure,
                      bool madeHere) {
  Abandon(false);
  replacing = false;
  unnamed = false;
  systemError = 0;
  nameTaken = false;
  folder = in;
  if (!CopyPath(finalName, name)) {
    *failure = CreateFailure::PathTooLong;
    return false;
  }
  // Over a tree already there most names are taken: once one was, the next
  // is looked at first, rather than tried with a creation that fails.
  bool seenFree = false;
  if (expectTaken) {
    const platform::EntryKind standing = platform::QueryEntryIn(folder, name);
    if (standing != platform::EntryKind::Missing) return OpenReplacing(standing, failure);
    expectTaken = false;
    seenFree = true;
  }
  // A free name gets a file no one sees until it is whole; one that is
  // taken goes the ways below.
  if (madeHere || seenFree ||
      platform::QueryEntryIn(folder, name) == platform::EntryKind::Missing) {
    file = platform::CreateUnseenIn(folder, name);
    if (file != nullptr) {
      unnamed = true;
      if (durability.early) platform::WriteBackEarly(file);
      return true;
    }
  }
  // Where no such file can be had, a free name costs one exclusive
  // creation, which follows no link.
  bool exists = false;
  file = platform::CreateNewIn(folder, name, &exists);
  if (file != nullptr) {
    if (durability.early) platform::WriteBackEarly(file);
    return true;
  }
  if (!exists) {
    systemError = platform::LastSystemError();
    *failure = CreateFailure::CannotCreate;
    return false;
  }
  expectTaken = true;
  return OpenReplacing(platform::QueryEntryIn(folder, name), failure);
}

bool OutputFile::OpenReplacing(platform::EntryKind standing, CreateFailure* failure) {
  const char* name = finalName;
  switch (standing) {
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
    systemError = platform::LastSystemError();
    *failure = CreateFailure::CannotCreate;
    return false;
  }
  replacing = true;
  if (durability.early) platform::WriteBackEarly(file);
  return true;
}

bool OutputFile::Commit(CreateFailure* failure, WaitingReplacement* waiting) {
  CreateFailure ignored;
  if (failure == nullptr) failure = &ignored;
  *failure = CreateFailure::WriteFailed;
  waited = false;
  if (file == nullptr) return false;
  bool closedToWait = false;
  if (CloseToWait(waiting, failure, &closedToWait)) return closedToWait;
  // A replacement's bytes are on the disk before it replaces the old file.
  const bool sync = replacing ? durability.replacements : durability.newFiles;
  const bool synced = !sync || platform::SyncFile(file);
  if (!synced) systemError = platform::LastSystemError();
  if (unnamed) {
    unnamed = false;
    // Whatever came to stand at the name meanwhile is never replaced.
    const platform::LinkResult linked =
        synced ? platform::LinkNewIn(folder, file, finalName) : platform::LinkResult::Failed;
    if (synced && linked != platform::LinkResult::Linked) {
      systemError = platform::LastSystemError();
    }
    if (linked == platform::LinkResult::NameTaken) {
      nameTaken = true;
      *failure = CreateFailure::CannotCreate;
    }
    const bool closed = platform::CloseFile(file);
    if (!closed && linked == platform::LinkResult::Linked) {
      systemError = platform::LastSystemError();
    }
    file = nullptr;
    if (linked != platform::LinkResult::Linked) return false;
    if (closed) return true;
    // Its bytes could not all be stored: it goes again.
    platform::RemoveFileIn(folder, finalName);
    return false;
  }
  const bool closed = platform::CloseFile(file) && synced;
  if (!closed && synced) systemError = platform::LastSystemError();
  file = nullptr;
  if (!replacing) {
    // A new file whose bytes could not all be stored goes again.
    if (!closed) platform::RemoveFileIn(folder, finalName);
    return closed;
  }
  replacing = false;
  if (closed && platform::RenameOverIn(folder, writtenName, finalName, durability.replacements)) {
    return true;
  }
  platform::RemoveFileIn(folder, writtenName);
  return false;
}

bool OutputFile::CloseToWait(WaitingReplacement* waiting, CreateFailure* failure, bool* closed) {
  if (waiting == nullptr || waiting->held == nullptr || !replacing ||
      !durability.replacementsWait) {
    return false;
  }
  *closed = platform::CloseFile(file);
  file = nullptr;
  replacing = false;
  if (!*closed) {
    systemError = platform::LastSystemError();
    *failure = CreateFailure::WriteFailed;
    platform::RemoveFileIn(folder, writtenName);
    return true;
  }
  CopyPath(waiting->writtenName, writtenName);
  CopyPath(waiting->name, finalName);
  waited = true;
  return true;
}

bool OutputFile::Abandon(bool keepNew) {
  if (file == nullptr) return false;
  bool leftShort = !replacing;
  // A new file keeps what arrived only where the archive was cut; a
  // replacement is dropped, and the file it would have replaced stays whole.
  if (unnamed) {
    leftShort =
        keepNew && platform::LinkNewIn(folder, file, finalName) == platform::LinkResult::Linked;
  }
  platform::CloseFile(file);
  file = nullptr;
  if (replacing) platform::RemoveFileIn(folder, writtenName);
  // A new file made under its name is this unpack's own: it goes again.
  if (!replacing && !unnamed && !keepNew) leftShort = !platform::RemoveFileIn(folder, finalName);
  replacing = false;
  unnamed = false;
  return leftShort;
}

}  // namespace rotpack
