/*
 * Joins a folder path and an optional name into one path and hands it to the observer, if there is
 * one.
 */
#include "walk/left_out.h"

#include <string.h>

#include "base/limits.h"

namespace rotpack {

void ReportLeftOut(WalkObserver* observer, const char* folderPath, const char* name, bool isFolder,
                   LeftOutReason reason) {
  if (observer == nullptr) return;
  // Each part is cut to kPathCapacity - 1 characters, so with a separator and the terminator the
  // longest result fills the buffer exactly.
  char full[2 * kPathCapacity];
  const size_t folderLength = strnlen(folderPath, kPathCapacity - 1);
  const size_t nameLength = name == nullptr ? 0 : strnlen(name, kPathCapacity - 1);
  memcpy(full, folderPath, folderLength);
  size_t length = folderLength;
  if (nameLength > 0) {
    if (length > 0 && full[length - 1] != '\\') full[length++] = '\\';
    memcpy(full + length, name, nameLength);
    length += nameLength;
  }
  full[length] = '\0';
  observer->LeftOut(full, isFolder, reason);
}

}  // namespace rotpack
