// A model of what a crash may leave of a file system, for tests that record
// the calls of a Pack or an Unpack and ask, for every point at which the
// power could have gone, what the disk may then hold.
//
// The rules are the usual ones of POSIX file systems, with no promise
// beyond them:
// - bytes written to a file (and a change of its length) are only certain
//   once the file is synced; until then a crash may leave the file as it was
//   when last synced, or with the new bytes cut short anywhere, or at its new
//   length with zeros where the unsynced bytes should be;
// - a change to a folder's entries (a create, a rename, a link, an unlink, a
//   new folder) is only certain once the folder is synced; until then a
//   crash keeps the folder's changes since its last sync only up to some
//   point (in the order they were made: a journal replays in order);
// - a sync of the whole file system makes everything written so far certain.
// Everything present when the record starts counts as synced.
//
// Files and folders are named by ids the recorder gives; names are entries
// of folders. Portable: the recorder that feeds it is the OS-specific part.
#ifndef ROTPACK_TESTS_SUPPORT_CRASH_MODEL_H
#define ROTPACK_TESTS_SUPPORT_CRASH_MODEL_H

#include <stdint.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rotpack::testing::crash {

using Id = uint64_t;

struct Change {
  enum class Kind {
    NewFile,     // id: a new, empty file; named name in folder unless name is empty
    Link,        // id gets the name name in folder (a file made without one)
    NewFolder,   // id: a new folder, named name in folder
    Write,       // bytes at offset of file id
    Resize,      // file id cut (or grown with zeros) to length
    SyncData,    // file id synced
    SyncFolder,  // folder id synced
    SyncAll,     // everything synced
    Rename,      // name in folder moves to toName in toFolder, replacing what was there
    Unlink,      // name in folder goes
  };
  Kind kind = Kind::SyncAll;
  Id id = 0;
  Id folder = 0;
  std::string name;
  Id toFolder = 0;
  std::string toName;
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string bytes;
};

// What a crash may leave at one path: a file's bytes, or nothing (no entry,
// or a folder where a file was looked for).
using Outcome = std::optional<std::string>;

class Model {
 public:
  // The state before the record, all of it synced. The root folder has id
  // root and no name.
  explicit Model(Id root);
  void AddFolder(Id parent, const std::string& name, Id id);
  void AddFile(Id parent, const std::string& name, Id id, const std::string& bytes);

  void Apply(const Change& change);

  // Every outcome a crash now may leave at the path (components below the
  // root).
  std::set<Outcome> Outcomes(const std::vector<std::string>& path) const;

 private:
  struct File {
    std::string now;
    std::string synced;
  };
  struct Folder {
    std::map<std::string, Id> now;
    std::map<std::string, Id> synced;
    // Changes to the entries since the last sync, in order.
    std::vector<Change> pending;
  };

  // The entries of folder after its first kept pending changes.
  std::map<std::string, Id> EntriesAfter(Id folderId, const Folder& folder, size_t kept) const;
  void ApplyEntries(std::map<std::string, Id>& entries, Id folderId, const Change& change) const;
  std::vector<std::string> Contents(const File& file) const;
  void Walk(Id folder, const std::vector<std::string>& path, size_t depth,
            std::set<Outcome>& out) const;

  Id root;
  std::map<Id, File> files;
  std::map<Id, Folder> folders;
};

// A description of an outcome for messages: its length and where it first
// differs from the expected bytes.
std::string Describe(const Outcome& outcome, const Outcome& expected);

}  // namespace rotpack::testing::crash

#endif
