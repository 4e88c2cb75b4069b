// The walk run ahead of the writer while workers read the files ahead
// (read_ahead.h): the caller's thread lists the folders and queues the files
// for the workers in the archive's order, and what the listing reports is
// queued between them, so that the writer tells the observer everything in
// the order that packing on one thread would.
#ifndef ROTPACK_ARCHIVE_PACK_WALK_AHEAD_H
#define ROTPACK_ARCHIVE_PACK_WALK_AHEAD_H

#include "archive/pack/pack_call.h"
#include "archive/pack/read_ahead.h"

namespace rotpack {

// Streams the entries of every file of the tree with the workers of
// readAhead (started) reading ahead. False when memory ran out.
bool PackAhead(PackCall& call, ReadAhead& readAhead);

}  // namespace rotpack

#endif
