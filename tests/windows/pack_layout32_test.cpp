// The 32-bit layout of every pack, as a 32-bit Windows program compiled
// against marlix.h sees it: every field 4 bytes (pointers too), no gaps,
// except the byte layout of the field descriptor.  A change here breaks
// every application binary of the Windows form.
#include <gtest/gtest.h>

#include <cstddef>

#include "marlix.h"

// Compile-time checks hold the byte offset of the pack fields and the total size of each pack, so
// a moved or resized field stops the build before a test can run. The two macros carry the checks:
// one compares a field's offset, the other the size of the whole type, and both put the names into
// the error message. The one check left to run time is the value of the bad-link pointer, at the
// end.
#define PIN(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)
// Offsets alone miss growth at the tail: a field added after the last one moves nothing before it,
// yet changes the size.
#define SIZE(type, size) static_assert(sizeof(type) == (size), "sizeof " #type)

static_assert(sizeof(void *) == 4, "these offsets are the 32-bit ones");
// Routine addresses are passed as integers, for example in itemValue of QSP, so both must fit one
// 4-byte field.
static_assert(sizeof(uintptr_t) == 4 && sizeof(MarlixCompareFn) == 4 && sizeof(MarlixProgressFn) == 4);

PIN(AP, func, 0);
PIN(AP, stat, 4);
PIN(AP, handle, 8);
PIN(AP, recNo, 12);
PIN(AP, recData, 16);
PIN(AP, keyData, 20);
PIN(AP, nextFlag, 24);
SIZE(AP, 28);

// Byte layout: the name fills bytes 0 to 10, so the type lands at 11; altFieldLength has the two
// bytes 18 and 19, and the tail from 20 to 32 is 12 bytes.
PIN(FD, fieldName, 0);
PIN(FD, fieldType, 11);
PIN(FD, fieldDA, 12);
PIN(FD, fieldLen, 16);
PIN(FD, fieldDC, 17);
PIN(FD, altFieldLength, 18);
PIN(FD, reserved, 20);
SIZE(FD, 32);

PIN(CDP, func, 0);
PIN(CDP, stat, 4);
PIN(CDP, filename, 8);
PIN(CDP, noFields, 12);
PIN(CDP, fieldListPtr, 16);
PIN(CDP, fileID, 20);
SIZE(CDP, 24);

PIN(CIP, filename, 8);
PIN(CIP, keyExp, 12);
PIN(CIP, xbLink, 16);
PIN(CIP, sortFunction, 20);
PIN(CIP, codePage, 24);
PIN(CIP, countryCode, 28);
PIN(CIP, collateTable, 32);
PIN(CIP, nodeSize, 36);
SIZE(CIP, 40);

PIN(CP, handle, 8);
PIN(CP, filename, 12);
SIZE(CP, 16);

PIN(DFP, filename, 8);
PIN(DFP, handle, 12);
PIN(DFP, asMode, 16);
PIN(DFP, bytes, 20);
PIN(DFP, seekTo, 24);
PIN(DFP, method, 28);
PIN(DFP, bufferData, 32);
PIN(DFP, attr, 36);
PIN(DFP, newName, 40);
SIZE(DFP, 44);

PIN(DP, handle, 8);
PIN(DP, fieldNumber, 12);
PIN(DP, fieldOffset, 16);
// This member is stored inside the pack, not pointed to: 52 - 20 = 32 bytes, the size pinned for
// FD. A change in the size of FD therefore changes this pack too.
PIN(DP, FD, 20);
SIZE(DP, 52);

PIN(HP, handle, 8);
SIZE(HP, 12);

PIN(IP, JFTsize, 8);
PIN(IP, versionDOS, 12);
PIN(IP, versionMarlix, 16);
PIN(IP, versionOS, 20);
PIN(IP, exitPtr, 24);
SIZE(IP, 28);

PIN(EP, func, 0);
PIN(EP, stat, 4);
SIZE(EP, 8);

PIN(LP, handle, 8);
PIN(LP, xlMode, 12);
PIN(LP, dlMode, 16);
PIN(LP, recStart, 20);
PIN(LP, recCount, 24);
PIN(LP, nextFlag, 28);
SIZE(LP, 32);

PIN(MDP, dbfHandle, 8);
PIN(MDP, memoBypass, 12);
PIN(MDP, memoData, 16);
PIN(MDP, memoNo, 20);
PIN(MDP, memoOffset, 24);
PIN(MDP, memoBytes, 28);
SIZE(MDP, 32);

PIN(MP, memory, 8);
SIZE(MP, 12);

PIN(OP, handle, 8);
PIN(OP, filename, 12);
PIN(OP, asMode, 16);
PIN(OP, xbLink, 20);
SIZE(OP, 24);

PIN(QSP, item, 8);
PIN(QSP, itemValue, 12);
SIZE(QSP, 16);

PIN(RP, handle, 8);
PIN(RP, drive, 12);
PIN(RP, isRemote, 16);
PIN(RP, flags, 20);
PIN(RP, isShare, 24);
SIZE(RP, 28);

PIN(SDP, handle, 8);
PIN(SDP, fileType, 12);
PIN(SDP, flags, 16);
PIN(SDP, progress, 20);
PIN(SDP, morePtr, 24);
PIN(SDP, fields, 28);
PIN(SDP, asMode, 32);
PIN(SDP, filename, 36);
PIN(SDP, fileID, 40);
PIN(SDP, lastUpdate, 44);
PIN(SDP, records, 48);
PIN(SDP, recordLength, 52);
PIN(SDP, xactionFlag, 56);
PIN(SDP, encryptFlag, 60);
PIN(SDP, herePtr, 64);
PIN(SDP, memoHandle, 68);
PIN(SDP, memoBlockSize, 72);
PIN(SDP, memoFlags, 76);
PIN(SDP, memoLastRecord, 80);
PIN(SDP, memoLastSize, 84);
PIN(SDP, lockCount, 88);
SIZE(SDP, 92);

PIN(SHP, handle, 8);
PIN(SHP, ID, 12);
SIZE(SHP, 16);

// Same size as SDP, and filename, herePtr and lockCount sit at the same offsets, but 28 and the
// fields from 44 to 60 differ.
PIN(SIP, handle, 8);
PIN(SIP, fileType, 12);
PIN(SIP, flags, 16);
PIN(SIP, progress, 20);
PIN(SIP, morePtr, 24);
PIN(SIP, xbLink, 28);
PIN(SIP, asMode, 32);
PIN(SIP, filename, 36);
PIN(SIP, fileID, 40);
PIN(SIP, keyExp, 44);
PIN(SIP, keys, 48);
PIN(SIP, keyLength, 52);
PIN(SIP, keyRecNo, 56);
PIN(SIP, key, 60);
PIN(SIP, herePtr, 64);
PIN(SIP, codePage, 68);
PIN(SIP, countryCode, 72);
PIN(SIP, collateTable, 76);
PIN(SIP, nodeSize, 80);
PIN(SIP, sortFunction, 84);
PIN(SIP, lockCount, 88);
SIZE(SIP, 92);

PIN(XEP, stat, 4);
PIN(XEP, errClass, 8);
PIN(XEP, action, 12);
PIN(XEP, location, 16);
SIZE(XEP, 20);

// Unlike the packs above, this record has no func or stat pinned in front; its first 4 bytes are
// reserved.
PIN(MarlixProgress, reserved, 0);
PIN(MarlixProgress, fileKind, 4);
PIN(MarlixProgress, handle, 8);
PIN(MarlixProgress, percent, 12);
SIZE(MarlixProgress, 16);

// A reinterpret_cast is not allowed in a constant expression, so this cannot be a static_assert.
TEST(PackLayout32Test, BadLinkIsTheAllOnesPointer) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(MARLIX_BAD_LINK), 0xFFFFFFFFu);
}
