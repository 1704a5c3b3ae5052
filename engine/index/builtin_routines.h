// The engine's built-in routines that Init installs as system-variable
// defaults: the compare routine of sort types 1..6 (items 1..6), the key
// builder (item 20) and the key-expression compiler (item 21).  They are
// defined by the index subsystem and have the routine types of marlix.h.
#pragma once

#include <cstdint>

#include "marlix.h"

namespace marlix {

intptr_t MARLIX_CALLBACK BuiltinCompare(const void *key1, const void *key2, uint32_t key_length, uint32_t handle);
int32_t MARLIX_CALLBACK BuiltinKeyBuild(uint32_t handle, const void *record, void *key, uint32_t *key_length,
                                        uint32_t *sort_function);
int32_t MARLIX_CALLBACK BuiltinKeyCompile(void *data_control_block, void *index_control_block, uint32_t *key_length);

}  // namespace marlix
