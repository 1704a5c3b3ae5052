// The language byte of a data file (header offset 29, dbf_format.h): the
// code page its text is written in, as dBASE, FoxPro and the programs that
// follow them record it.  CreateData writes 0 (not recorded).  The engine
// itself never decodes text; the typed layers and the tools use this to
// decode and report it.
//
//   byte  code page        byte  code page        byte  code page
//   0x01  437              0x26  866              0x6A  737
//   0x02  850              0x37  850              0x6B  857
//   0x03  1252             0x40  852              0x6C  863
//   0x04  10000 (Mac)      0x4D  936              0x78  950
//   0x08  865              0x4E  949              0x79  949
//   0x09  437              0x4F  950              0x7A  936
//   0x0A  850              0x50  874              0x7B  932
//   0x0B  437              0x57  1252             0x7C  874
//   0x0D  437              0x58  1252             0x7D  1255
//   0x0E  850              0x59  1252             0x7E  1256
//   0x0F  437              0x64  852              0x86  737
//   0x10  850              0x65  866              0x87  852
//   0x11  437              0x66  865              0x88  857
//   0x12  850              0x67  861              0x96  10007 (Mac Cyrillic)
//   0x13  932              0x68  895 (Kamenicky)  0x97  10029 (Mac Central European)
//   0x14  850              0x69  620 (Mazovia)    0x98  10006 (Mac Greek)
//   0x15  437                                     0xC8  1250
//   0x16  850                                     0xC9  1251
//   0x17  865                                     0xCA  1254
//   0x18  437                                     0xCB  1253
//   0x19  437                                     0xCC  1257
//   0x1A  850
//   0x1B  437
//   0x1C  863
//   0x1D  850
//   0x1F  852
//   0x22  852
//   0x23  852
//   0x24  860
//   0x25  850
// Any other byte (0 among them) names no code page.
#pragma once

#include <cstdint>

namespace marlix {

// The code page language byte `language` names, or 0 when it names none.
[[nodiscard]] uint32_t CodePageOfLanguageByte(uint8_t language);

}  // namespace marlix
