// REINDEX_XB: the first AccessPack of a list; each pack names an index to
// rebuild.  The result is 0 or the position of the failing pack, whose stat
// holds the code.
#include "engine/api/handlers.h"
#include "engine/txn/reindex.h"
#include "marlix.h"

namespace marlix::handlers {

int32_t Reindex(void *pack) { return ReindexList(static_cast<AP *>(pack)); }

}  // namespace marlix::handlers
