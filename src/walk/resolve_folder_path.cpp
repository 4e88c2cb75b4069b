#include "walk/resolve_folder_path.h"

#include <string.h>

#include "lists/index_list.h"
#include "platform/platform.h"
#include "walk/path_builder.h"

namespace rotpack {

Resolution ResolveRelative(char* path, EntryList& folderTable, int32_t folderId,
                           const FolderIndex* index) {
  if (folderId <= 0) return Resolution::Resolved;
  const int32_t count = folderTable.GetCount();
  const size_t baseLength = strnlen(path, kPathCapacity);
  if (baseLength >= kPathCapacity) return Resolution::TooLong;

  // Walk up to the root, testing every record on the way and adding up the
  // length of the path it will give.
  IndexList chain;
  size_t length = baseLength;
  const bool endsInSeparator = baseLength > 0 && path[baseLength - 1] == '\\';
  for (int32_t id = folderId; id != 0;) {
    // Only an id within the table names a record; more steps than records
    // means the parent links run in a circle.
    if (id < 0 || id > count || chain.GetCount() >= count) return Resolution::Unresolvable;
    const FolderRecord& record =
        index != nullptr ? index->Find(folderTable, id) : folderTable.GetAt(id - 1)->folder;
    if (record.folderId != id) return Resolution::Unresolvable;
    const size_t nameLength = strnlen(record.name, kNameCapacity);
    if (nameLength >= kNameCapacity || !IsSingleComponent(record.name)) {
      return Resolution::Unresolvable;
    }
    // Without memory the folder is not unresolvable, only unresolved: its
    // callers must not take the root for it.
    if (!chain.Add(id)) return Resolution::NoMemory;
    // Every level adds a separator and its name; only the one joined to the
    // base may find a separator there already.
    length += 1 + nameLength;
    // A path that no longer fits ends the walk: a chain of 65535 nested
    // folders would otherwise cost a walk to the root for every folder.
    if (length - (endsInSeparator ? 1 : 0) >= kPathCapacity) return Resolution::TooLong;
    id = record.parentId;
  }
  if (endsInSeparator) --length;

  // Walk down from the folder below the root to the folder asked for.
  for (int32_t at = chain.GetCount() - 1; at >= 0; --at) {
    const int32_t id = *chain.GetAt(at);
    JoinPath(path, index != nullptr ? index->Find(folderTable, id).name
                                    : folderTable.GetAt(id - 1)->folder.name);
  }
  return Resolution::Resolved;
}

Resolution ResolveFolderPathFor(char* path, EntryList* folderTable, int32_t folderId,
                                const FolderIndex* index) {
  if (folderTable == nullptr || path == nullptr || folderId > folderTable->GetCount()) {
    return Resolution::Unresolvable;
  }
  // A buffer without a terminator holds no path.
  if (strnlen(path, kPathCapacity) >= kPathCapacity) return Resolution::Unresolvable;
  if (platform::QueryPath(path) != platform::PathKind::Directory) {
    return Resolution::Unresolvable;
  }
  if (folderId < 1) return Resolution::Resolved;
  return ResolveRelative(path, *folderTable, folderId, index);
}

uint8_t ResolveFolderPath(char* path, EntryList* folderTable, int32_t folderId) {
  return ResolveFolderPathFor(path, folderTable, folderId) == Resolution::Resolved ? 1 : 0;
}

}  // namespace rotpack
