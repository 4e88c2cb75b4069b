/*
 * Hands the integer to the base list's Append and returns its result.
 */
#include "lists/index_list.h"

namespace rotpack {

uint8_t IndexList::Add(int32_t value) { return Append(value); }

}  // namespace rotpack
