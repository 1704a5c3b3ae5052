// The "not mapped" form of file_map.h for builds that are not Linux: every
// access goes to the file services.
#ifndef __linux__

#include "engine/platform/file_map.h"

namespace marlix::svc {

void MapFile(uint32_t) {}
void RefreshFileMap(uint32_t) {}
bool MapInForce() { return false; }
bool MappedRead(uint32_t, uint32_t, void *, uint32_t) { return false; }
bool MappedWrite(uint32_t, uint32_t, const void *, uint32_t) { return false; }
void NoteFileWrite(int, uint64_t, uint64_t, int32_t) {}
void NoteStreamWrite(int, uint64_t, int32_t) {}
void NoteFileSize(int, uint64_t) {}
void NoteReplacementWrite() {}
void ForgetFileMap(int) {}

}  // namespace marlix::svc

#endif  // !__linux__
