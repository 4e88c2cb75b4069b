/*
 * Keeps at most one output file open: Open first closes a leftover one, and Commit and Abandon
 * clear the handle, so a repeated call closes nothing twice.
 */
#include "archive/output_file.h"

#include "walk/path_builder.h"

namespace rotpack {

bool OutputFile::Open(const char* path, CreateFailure* failure) {
  Abandon();
  CopyPath(finalPath, path);
  replacing = false;
  file = platform::CreateForWriting(path);
  if (file == nullptr) {
    *failure = platform::QueryPath(path) == platform::PathKind::Directory
                   ? CreateFailure::FolderStands
                   : CreateFailure::CannotCreate;
    return false;
  }
  CopyPath(writtenPath, path);
  return true;
}

bool OutputFile::Commit() {
  if (file == nullptr) return false;
  const bool closed = platform::CloseFile(file);
  // Cleared even when closing failed, which only the result reports.
  file = nullptr;
  return closed;
}

void OutputFile::Abandon() {
  if (file == nullptr) return;
  platform::CloseFile(file);
  file = nullptr;
}

}  // namespace rotpack
