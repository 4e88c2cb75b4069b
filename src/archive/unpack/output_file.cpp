#include "archive/unpack/output_file.h"

#include "walk/path_builder.h"

namespace rotpack {

bool OutputFile::Open(platform::Folder* in, const char* name, CreateFailure* failure,
                      bool madeHere) {
  Abandon(false);
  replacing = false;
  unnamed = false;
  systemError = 0;
  refused = false;
  folder = in;
  if (!CopyPath(finalName, name)) {
    *failure = CreateFailure::PathTooLong;
    return false;
  }
  // Over a tree already there most names are taken: once one was, the next
  // is looked at first, which costs less than finding out once it is
  // written.
  if (expectTaken && !madeHere) {
    const platform::EntryKind standing = platform::QueryEntryIn(folder, name);
    if (standing != platform::EntryKind::Missing) return OpenReplacing(standing, failure);
    expectTaken = false;
  }
  // Otherwise the name is taken to be free: the file is written where no
  // one sees it, and whatever stands at the name once it is whole is met
  // then, by the rules below (Commit).
  file = platform::CreateUnseenIn(folder, name);
  if (file != nullptr) {
    unnamed = true;
    if (durability.early) platform::WriteBackEarly(file);
    return true;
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

bool OutputFile::Replaceable(platform::EntryKind standing, CreateFailure* failure) {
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
      if (closer->HeldIn(folder, finalName, &old)) {
        *failure = CreateFailure::Held;
        return false;
      }
      return true;
    case platform::EntryKind::Link:
    case platform::EntryKind::Missing:
      return true;
  }
  return true;
}

bool OutputFile::OpenReplacing(platform::EntryKind standing, CreateFailure* failure) {
  const char* name = finalName;
  if (!Replaceable(standing, failure)) return false;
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

bool OutputFile::Commit(CreateFailure* failure, PlaceMaker* places) {
  CreateFailure ignored;
  if (failure == nullptr) failure = &ignored;
  *failure = CreateFailure::WriteFailed;
  waited = false;
  if (file == nullptr) return false;
  bool closedToWait = false;
  if (CloseToWait(places, failure, &closedToWait)) return closedToWait;
  // A replacement's bytes are on the disk before it replaces the old file.
  const bool sync = replacing ? durability.replacements : durability.newFiles;
  bool synced = !sync || platform::SyncFile(file);
  if (!synced) systemError = platform::LastSystemError();
  if (unnamed) {
    unnamed = false;
    // Whatever came to stand at the name meanwhile is never replaced
    // unseen: a taken name gets the rules it gets when it is found before
    // the file is written, and the file goes on as a replacement.
    const platform::LinkResult linked =
        synced ? platform::LinkNewIn(folder, file, finalName) : platform::LinkResult::Failed;
    if (linked == platform::LinkResult::NameTaken) {
      if (!NameBeside(failure)) {
        platform::CloseFile(file);
        file = nullptr;
        return false;
      }
      // Now a replacement, it waits for its round behind those before it,
      // never renamed ahead of them.
      if (CloseToWait(places, failure, &closedToWait)) return closedToWait;
      if (!sync && durability.replacements) {
        synced = platform::SyncFile(file);
        if (!synced) systemError = platform::LastSystemError();
      }
    } else {
      // A link that failed, its bytes all handed over, is told for its own
      // reason, as a failed rename is.
      if (synced && linked != platform::LinkResult::Linked) {
        if (platform::FileFailed(file)) {
          systemError = platform::LastSystemError();
        } else {
          *failure = RenameFailure(folder, finalName, platform::LastSystemError(), &systemError);
        }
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
  if (closed) {
    if (platform::RenameOverIn(folder, writtenName, finalName, durability.replacements)) {
      closer->LetGo(&old, true);
      return true;
    }
    *failure = RenameFailure(folder, finalName, platform::LastSystemError(), &systemError);
  }
  closer->LetGo(&old, false);
  platform::RemoveFileIn(folder, writtenName);
  return false;
}

CreateFailure RenameFailure(platform::Folder* folder, const char* name, int error,
                            int* systemError) {
  *systemError = 0;
  switch (platform::QueryEntryIn(folder, name)) {
    case platform::EntryKind::Directory:
      return CreateFailure::FolderStands;
    case platform::EntryKind::Other:
      return CreateFailure::OtherStands;
    default:
      *systemError = error;
      return CreateFailure::CannotCreate;
  }
}

bool OutputFile::NameBeside(CreateFailure* failure) {
  // The next name is looked at before its file is written.
  expectTaken = true;
  systemError = 0;
  if (!Replaceable(platform::QueryEntryIn(folder, finalName), failure)) return false;
  // Named beside the old file, it is what a file written beside it is.
  if (!platform::NameBesideIn(folder, file, finalName, writtenName)) {
    systemError = platform::LastSystemError();
    *failure = CreateFailure::CannotCreate;
    return false;
  }
  replacing = true;
  return true;
}

bool OutputFile::CloseToWait(PlaceMaker* places, CreateFailure* failure, bool* closed) {
  if (places == nullptr || !replacing || !durability.replacementsWait) return false;
  WaitingReplacement* waiting = places->MakePlace();
  if (waiting == nullptr) return false;
  closer->LetGo(&old, false);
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
  closer->LetGo(&old, false);
  if (file == nullptr) return false;
  bool leftShort = !replacing;
  // A new file keeps what arrived only where the archive was cut; a
  // replacement is dropped, and the file it would have replaced stays whole.
  if (unnamed && keepNew) {
    const platform::LinkResult linked = platform::LinkNewIn(folder, file, finalName);
    leftShort = linked == platform::LinkResult::Linked;
    // What it met is told as it is when met before the file is written; a
    // file or link there stays whole.
    if (linked == platform::LinkResult::NameTaken) {
      expectTaken = true;
      refused = !Replaceable(platform::QueryEntryIn(folder, finalName), &refusal);
      closer->LetGo(&old, false);
    }
  } else if (unnamed) {
    leftShort = false;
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
