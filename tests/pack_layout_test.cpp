// The x86-64 layout of every pack: numbers are 32-bit, pointers native with
// natural alignment.  These offsets are what callers compiled against the
// header rely on; a change here breaks every application binary.
#include <gtest/gtest.h>

#include <cstddef>

#include "marlix.h"

// A wrong offset stops the build, so nothing here waits for a test run. The stringized names form
// the message: `PIN(AP, stat, 4)` reports `AP.stat`.
#define PIN(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)
#define SIZE(type, size) static_assert(sizeof(type) == (size), "sizeof " #type)

// Pointer width decides the offsets and padding below, so a build with another width fails here
// with a plain reason as well.
static_assert(sizeof(void *) == 8, "these offsets are the x86-64 ones");

PIN(AP, func, 0);
PIN(AP, stat, 4);
PIN(AP, handle, 8);
PIN(AP, recNo, 12);
PIN(AP, recData, 16);
PIN(AP, keyData, 24);
PIN(AP, nextFlag, 32);
SIZE(AP, 40);

// The name fills bytes 0 to 10, which puts the type at 11 and leaves `fieldDA` aligned at 12
// without a gap.
PIN(FD, fieldName, 0);
PIN(FD, fieldType, 11);
PIN(FD, fieldDA, 12);
PIN(FD, fieldLen, 16);
PIN(FD, fieldDC, 17);
PIN(FD, altFieldLength, 18);
PIN(FD, reserved, 20);
SIZE(FD, 32);

// `noFields` ends at 20, and the pointer after it must start on a multiple of 8, hence 24.
PIN(CDP, filename, 8);
PIN(CDP, noFields, 16);
PIN(CDP, fieldListPtr, 24);
PIN(CDP, fileID, 32);
SIZE(CDP, 40);

PIN(CIP, filename, 8);
PIN(CIP, keyExp, 16);
PIN(CIP, xbLink, 24);
PIN(CIP, sortFunction, 28);
PIN(CIP, codePage, 32);
PIN(CIP, countryCode, 36);
PIN(CIP, collateTable, 40);
PIN(CIP, nodeSize, 48);
SIZE(CIP, 56);

PIN(CP, handle, 8);
PIN(CP, filename, 16);
SIZE(CP, 24);

PIN(DFP, filename, 8);
PIN(DFP, handle, 16);
PIN(DFP, asMode, 20);
PIN(DFP, bytes, 24);
PIN(DFP, seekTo, 28);
PIN(DFP, method, 32);
PIN(DFP, bufferData, 40);
PIN(DFP, attr, 48);
PIN(DFP, newName, 56);
SIZE(DFP, 64);

PIN(DP, handle, 8);
PIN(DP, fieldNumber, 12);
PIN(DP, fieldOffset, 16);
// The descriptor is embedded, not pointed to: 20 plus the 32 bytes of `FD` gives the 52 below, so
// growing `FD` breaks this pack too.
PIN(DP, FD, 20);
SIZE(DP, 52);

PIN(HP, handle, 8);
SIZE(HP, 12);

PIN(IP, JFTsize, 8);
PIN(IP, versionDOS, 12);
PIN(IP, versionMarlix, 16);
PIN(IP, versionOS, 20);
PIN(IP, exitPtr, 24);
SIZE(IP, 32);

SIZE(EP, 8);

PIN(LP, handle, 8);
PIN(LP, xlMode, 12);
PIN(LP, dlMode, 16);
PIN(LP, recStart, 20);
PIN(LP, recCount, 24);
// `recCount` ends at 28; the jump to 32 shows that `nextFlag` is aligned as a pointer is.
PIN(LP, nextFlag, 32);
SIZE(LP, 40);

PIN(MDP, dbfHandle, 8);
PIN(MDP, memoBypass, 12);
PIN(MDP, memoData, 16);
PIN(MDP, memoNo, 24);
PIN(MDP, memoOffset, 28);
PIN(MDP, memoBytes, 32);
SIZE(MDP, 40);

PIN(MP, memory, 8);
// Twelve bytes leave four for `memory`, too few for a native pointer.
SIZE(MP, 12);

PIN(OP, handle, 8);
PIN(OP, filename, 16);
PIN(OP, asMode, 24);
PIN(OP, xbLink, 28);
SIZE(OP, 32);

PIN(QSP, item, 8);
PIN(QSP, itemValue, 16);
SIZE(QSP, 24);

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
// Despite its name `morePtr` takes four bytes, as `fields` follows at 28; `herePtr` at 72 has
// eight.
PIN(SDP, morePtr, 24);
PIN(SDP, fields, 28);
PIN(SDP, asMode, 32);
PIN(SDP, filename, 40);
PIN(SDP, fileID, 48);
PIN(SDP, lastUpdate, 52);
PIN(SDP, records, 56);
PIN(SDP, recordLength, 60);
PIN(SDP, xactionFlag, 64);
PIN(SDP, encryptFlag, 68);
PIN(SDP, herePtr, 72);
PIN(SDP, memoHandle, 80);
PIN(SDP, memoBlockSize, 84);
PIN(SDP, memoFlags, 88);
PIN(SDP, memoLastRecord, 92);
PIN(SDP, memoLastSize, 96);
PIN(SDP, lockCount, 100);
SIZE(SDP, 104);

PIN(SHP, handle, 8);
PIN(SHP, ID, 12);
SIZE(SHP, 16);

PIN(SIP, handle, 8);
PIN(SIP, fileType, 12);
PIN(SIP, flags, 16);
PIN(SIP, progress, 20);
PIN(SIP, morePtr, 24);
PIN(SIP, xbLink, 28);
PIN(SIP, asMode, 32);
PIN(SIP, filename, 40);
PIN(SIP, fileID, 48);
PIN(SIP, keyExp, 56);
PIN(SIP, keys, 64);
PIN(SIP, keyLength, 68);
PIN(SIP, keyRecNo, 72);
PIN(SIP, key, 80);
PIN(SIP, herePtr, 88);
PIN(SIP, codePage, 96);
PIN(SIP, countryCode, 100);
PIN(SIP, collateTable, 104);
PIN(SIP, nodeSize, 112);
PIN(SIP, sortFunction, 116);
PIN(SIP, lockCount, 120);
// `lockCount` ends at 124; four bytes of tail padding keep the pointers aligned in an array.
SIZE(SIP, 128);

PIN(XEP, stat, 4);
PIN(XEP, errClass, 8);
PIN(XEP, action, 12);
PIN(XEP, location, 16);
SIZE(XEP, 20);

PIN(MarlixProgress, fileKind, 4);
PIN(MarlixProgress, handle, 8);
PIN(MarlixProgress, percent, 12);
SIZE(MarlixProgress, 16);

TEST(PackLayoutTest, BadLinkIsTheAllOnesPointer) {
  // `reinterpret_cast` is not allowed in a constant expression, so this check runs as a test. All
  // 64 bits must be set; 0xFFFFFFFF widened with zeros would fail.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(MARLIX_BAD_LINK), ~uintptr_t{0});
}
