#include "lists/position_list.h"
#include "lists/records.h"
namespace rotpack {  // placeholder
template <typename P> PositionList<P>::~PositionList() {}
template <typename P> P* PositionList<P>::GetAt(int32_t) { return nullptr; }
template <typename P> uint8_t PositionList<P>::RemoveRange(int32_t, int32_t) { return 0; }
template <typename P> uint8_t PositionList<P>::Append(const P&) { return 0; }
template <typename P> void PositionList<P>::Recount() {}
template class PositionList<EntryRecord>;
template class PositionList<int32_t>;
}
