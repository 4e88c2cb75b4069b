// The commands. Each returns the tool's exit code and has reported
// whatever went wrong.
#ifndef ROTPACK_TOOL_COMMANDS_H
#define ROTPACK_TOOL_COMMANDS_H

#include "cli.h"

namespace rotpack::tool {

int RunPack(const Options& options);
int RunUnpack(const Options& options);
int RunVerify(const Options& options);
int RunList(const Options& options);
int RunCat(const Options& options);
int RunTest(const Options& options);

}  // namespace rotpack::tool

#endif
