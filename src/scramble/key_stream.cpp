#include "scramble/key_stream.h"
namespace rotpack {
KeyStream::~KeyStream() {}
bool KeyStream::Make(const char*) { return false; }  // placeholder
BlockStep KeyStream::NextBlock(IRotator*) { return BlockStep{1, 0}; }
}
