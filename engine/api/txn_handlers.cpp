// Handlers of INSERT_XB (75) and UPDATE_XB (76).  Both take the first
// AccessPack of a transaction list and return a signed list position rather
// than an error code; the codes are in the packs' stat fields.
#include "engine/api/handlers.h"
#include "engine/txn/atomic_insert.h"
#include "engine/txn/atomic_update.h"
#include "marlix.h"

namespace marlix::handlers {

int32_t Insert(void *pack) { return txn::AtomicInsert(static_cast<AP *>(pack)); }

int32_t Update(void *pack) { return txn::AtomicUpdate(static_cast<AP *>(pack)); }

}  // namespace marlix::handlers
