/*
 * Replays recorded file system changes, keeping for files and folders the state a running program
 * sees beside the state known to be on disk. A change to a folder's entries edits the running
 * state and is also queued; a sync copies the running state over the synced one and, for folders,
 * empties the queue. A query walks a path from the root, tries every prefix of each queue it
 * meets, and collects the contents reached. Changes must be applied in the order they happened.
 */
#include "support/crash_model.h"

#include <algorithm>

namespace rotpack::testing::crash {

Model::Model(Id rootId) : root(rootId) { folders[root]; }

void Model::AddFolder(Id parent, const std::string& name, Id id) {
  // The bare lookup creates the folder's record even while it is empty; without it Walk would take
  // the id for nothing.
  folders[id];
  folders[parent].now[name] = id;
  folders[parent].synced[name] = id;
}

void Model::AddFile(Id parent, const std::string& name, Id id, const std::string& bytes) {
  files[id] = File{bytes, bytes};
  folders[parent].now[name] = id;
  folders[parent].synced[name] = id;
}

void Model::ApplyEntries(std::map<std::string, Id>& entries, Id folderId,
                         const Change& change) const {
  switch (change.kind) {
    case Change::Kind::NewFile:
    case Change::Kind::Link:
    case Change::Kind::NewFolder:
      entries[change.name] = change.id;
      break;
    case Change::Kind::Unlink:
      entries.erase(change.name);
      break;
    case Change::Kind::Rename:
      // Only the side that lies in folderId is changed. Within one folder both lines run, and
      // erasing first keeps the entry when a name is renamed to itself.
      if (change.folder == folderId) entries.erase(change.name);
      if (change.toFolder == folderId) entries[change.toName] = change.id;
      break;
    default:
      break;
  }
}

void Model::Apply(const Change& given) {
  Change change = given;
  switch (change.kind) {
    case Change::Kind::NewFile:
      files[change.id] = File{};
      if (change.name.empty()) return;
      break;
    case Change::Kind::NewFolder:
      folders[change.id];
      break;
    case Change::Kind::Link:
    case Change::Kind::Unlink:
      break;
    case Change::Kind::Rename: {
      // What moves is what the name names now.
      const auto& now = folders[change.folder].now;
      const auto found = now.find(change.name);
      if (found == now.end()) return;  // the call failed
      // Fixed here and queued with the change, so that a replay from older entries moves the same
      // object.
      change.id = found->second;
      break;
    }
    case Change::Kind::Write: {
      std::string& now = files[change.id].now;
      const size_t end = change.offset + change.bytes.size();
      // Writing 2 bytes at offset 5 of a 3-byte file makes it 7 long, with zeros at 3 and 4.
      if (now.size() < end) now.resize(end, '\0');
      std::copy(change.bytes.begin(), change.bytes.end(), now.begin() + change.offset);
      return;
    }
    case Change::Kind::Resize:
      files[change.id].now.resize(change.length, '\0');
      return;
    case Change::Kind::SyncData: {
      File& file = files[change.id];
      file.synced = file.now;
      return;
    }
    case Change::Kind::SyncFolder: {
      Folder& folder = folders[change.id];
      folder.synced = folder.now;
      folder.pending.clear();
      return;
    }
    case Change::Kind::SyncAll:
      for (auto& [id, file] : files) file.synced = file.now;
      for (auto& [id, folder] : folders) {
        folder.synced = folder.now;
        folder.pending.clear();
      }
      return;
  }
  Folder& folder = folders[change.folder];
  ApplyEntries(folder.now, change.folder, change);
  folder.pending.push_back(change);
  // Each folder queues its own copy and can be synced on its own, so a crash may leave the file
  // under both names or neither.
  if (change.kind == Change::Kind::Rename && change.toFolder != change.folder) {
    Folder& to = folders[change.toFolder];
    ApplyEntries(to.now, change.toFolder, change);
    to.pending.push_back(change);
  }
}

std::map<std::string, Id> Model::EntriesAfter(Id folderId, const Folder& folder,
                                              size_t kept) const {
  std::map<std::string, Id> entries = folder.synced;
  for (size_t i = 0; i < kept; ++i) ApplyEntries(entries, folderId, folder.pending[i]);
  return entries;
}

std::vector<std::string> Model::Contents(const File& file) const {
  if (file.now == file.synced) return {file.now};
  std::vector<std::string> out = {file.synced, file.now};
  const std::string& now = file.now;
  // Two cuts stand for the rest: a now of abcd gives ab and abc.
  out.push_back(now.substr(0, now.size() / 2));
  if (!now.empty()) out.push_back(now.substr(0, now.size() - 1));
  // Its new length reached the disk, but not the bytes.
  std::string zeros(now.size(), '\0');
  // With ab synced and abcd written, this gives ab and two zero bytes; the minimum matters when
  // the file has shrunk.
  std::copy_n(file.synced.begin(), std::min(file.synced.size(), zeros.size()), zeros.begin());
  out.push_back(zeros);
  return out;
}

void Model::Walk(Id folderId, const std::vector<std::string>& path, size_t depth,
                 std::set<Outcome>& out) const {
  const Folder& folder = folders.at(folderId);
  const bool last = depth + 1 == path.size();
  for (size_t kept = 0; kept <= folder.pending.size(); ++kept) {
    const auto entries = EntriesAfter(folderId, folder, kept);
    const auto found = entries.find(path[depth]);
    if (found == entries.end()) {
      out.insert(std::nullopt);
      continue;
    }
    const auto asFile = files.find(found->second);
    if (asFile != files.end()) {
      if (!last) {
        out.insert(std::nullopt);
        continue;
      }
      for (auto& content : Contents(asFile->second)) out.insert(content);
      continue;
    }
    if (last || folders.count(found->second) == 0) {
      out.insert(std::nullopt);
      continue;
    }
    // The subfolder's own prefixes are tried afresh for each one here: 2 pending changes in this
    // folder and 1 below give up to 3 times 2 combinations.
    Walk(found->second, path, depth + 1, out);
  }
}

std::set<Outcome> Model::Outcomes(const std::vector<std::string>& path) const {
  std::set<Outcome> out;
  // Walk reads path[depth] unchecked, so an empty path must stay out; it yields an empty set.
  if (!path.empty()) Walk(root, path, 0, out);
  return out;
}

std::string Describe(const Outcome& outcome, const Outcome& expected) {
  if (!outcome) return "nothing";
  std::string text = std::to_string(outcome->size()) + " bytes";
  if (!expected) return text;
  const size_t common = std::min(outcome->size(), expected->size());
  size_t first = 0;
  while (first < common && (*outcome)[first] == (*expected)[first]) ++first;
  // With abcdef expected, an outcome of abcd reads: 4 bytes (of 6; the first 4 as they should be).
  if (first < common || outcome->size() != expected->size()) {
    text += " (of " + std::to_string(expected->size()) + "; the first " + std::to_string(first) +
            " as they should be)";
  }
  return text;
}

}  // namespace rotpack::testing::crash
