#include "lists/index_list.h"
namespace rotpack {  // placeholder
uint8_t IndexList::Add(int32_t) { return 0; }
}
