// The one pack loop: walks the folders in the archive's order, judges each
// listed file, and streams the entries of those it takes from a file supply
// (file_supply.h): inline on the caller's thread, or read ahead by workers.
// The walk runs ahead of the writer by as many files as the supply takes,
// and what the listing reports is queued between them, so that the writer
// tells the observer everything in the same order whatever the threads.
#ifndef ROTPACK_ARCHIVE_PACK_PACK_LOOP_H
#define ROTPACK_ARCHIVE_PACK_PACK_LOOP_H

#include "archive/pack/file_supply.h"
#include "archive/pack/pack_call.h"

namespace rotpack {

// Streams the entries of every file of the source from supply. False when
// memory ran out.
bool PackFiles(PackCall& call, FileSupply& supply);

}  // namespace rotpack

#endif
