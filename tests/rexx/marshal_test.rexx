/* Conversions between variables and pack fields: numbers in and out,
   record and key buffers, the preparatory status calls, status texts,
   memo numbers and the DOS-style file buffers. */
numeric digits 12
failures = 0
call RxFuncAdd 'MarlixLoadFuncs', 'MREXXI2', 'MarlixLoadFuncs'
call MarlixLoadFuncs
call expect 'Init', mlx_Init(), 0
call expect 'Init func', mlx_IP.func, 1
call expect 'version', mlx_IP.versionMarlix, 2503

/* Pointer-sized values (itemValue): -1 is the 32-bit all-ones value, and
   a value beyond 32 bits is kept whole. */
mlx_QSP.item = 30
call mlx_QuerySysVars
saved = mlx_QSP.itemValue
values = '-1 4294967296 250'
do i = 1 to words(values)
  mlx_QSP.item = 30; mlx_QSP.itemValue = word(values, i)
  call mlx_SetSysVars
  mlx_QSP.item = 30
  call mlx_QuerySysVars
  call expect 'itemValue' word(values, i), mlx_QSP.itemValue, word('4294967295 4294967296 250', i)
end
/* Set reports the previous value. */
mlx_QSP.item = 30; mlx_QSP.itemValue = saved
call expect 'SetSysVars', mlx_SetSysVars(), 0
call expect 'previous value', mlx_QSP.itemValue, 250
call expect 'Set func', mlx_QSP.func, 11
/* A pointer-sized value a script queried can be set back unchanged. */
mlx_QSP.item = 1
call mlx_QueryVectors
call mlx_QuerySysVars
routine = mlx_QSP.itemValue
mlx_QSP.item = 1; mlx_QSP.itemValue = routine
call expect 'routine set back', mlx_SetSysVars(), 0
call expect 'routine previous', mlx_QSP.itemValue, routine
mlx_QSP.item = 99
call expect 'item out of range', mlx_QuerySysVars(), 8314
call expect 'item out of range stat', mlx_QSP.stat, 8314

/* StatHandle: -1 shows as its unsigned value. */
mlx_SHP.handle = 4000
call expect 'StatHandle unknown', mlx_StatHandle(), 0
call expect 'unknown handle ID', mlx_SHP.ID, 4294967295
mlx_XEP.stat = 2
call expect 'GetErrorClass', mlx_GetErrorClass(), 0
call expect 'error class set', datatype(mlx_XEP.errClass, 'W') datatype(mlx_XEP.action, 'W') datatype(mlx_XEP.location, 'W'), '1 1 1'
mlx_RP.handle = 0; mlx_RP.drive = 0; mlx_RP.flags = 7; mlx_RP.isShare = 7
call expect 'CheckRemote', mlx_CheckRemote(), 0
call expect 'CheckRemote outputs', mlx_RP.isRemote mlx_RP.flags mlx_RP.isShare, '0 0 1'
call expect 'Memory', mlx_Memory(), 0
call expect 'memory reported', datatype(mlx_MP.memory, 'W'), 1

/* p.dbf: CODE C 4, TEXT C 6 (record length 11), with memos. */
mlx_CDP.filename = 'p.dbf'; mlx_CDP.noFields = 2; mlx_CDP.fileID = 139
mlx_CDP.FD.1.fieldName = 'code'; mlx_CDP.FD.1.fieldType = 'C'
mlx_CDP.FD.1.fieldLen = 4; mlx_CDP.FD.1.fieldDC = 0
mlx_CDP.FD.2.fieldName = 'text'; mlx_CDP.FD.2.fieldType = 'C'
mlx_CDP.FD.2.fieldLen = 6; mlx_CDP.FD.2.fieldDC = 0
call expect 'CreateData', mlx_CreateData(), 0
mlx_OP.filename = 'p.dbf'; mlx_OP.asMode = 66
call expect 'OpenData', mlx_OpenData(), 0
dbf = mlx_OP.handle
mlx_SHP.handle = dbf
call mlx_StatHandle
call expect 'data file ID', mlx_SHP.ID, 1

/* A record shorter than the record length is completed with zero bytes;
   one of exactly the record length is taken whole. */
mlx_AP.handle = dbf; mlx_AP.recData = ' AB'
call expect 'AddRecord short', mlx_AddRecord(), 0
call expect 'AddRecord number', mlx_AP.recNo, 1
call expect 'AddRecord func', mlx_AP.func, 42
mlx_AP.recData = ' CODEtext12'
call expect 'AddRecord full', mlx_AddRecord(), 0
mlx_AP.recNo = 1
call expect 'GetRecord', mlx_GetRecord(), 0
call expect 'short record completed', c2x(mlx_AP.recData), c2x(' AB')copies('00', 8)
mlx_AP.recNo = 2
call mlx_GetRecord
call expect 'full record', mlx_AP.recData, ' CODEtext12'
/* A record the file does not have: the engine's code, the buffer as it stands. */
mlx_AP.recNo = 9
call expect 'GetRecord beyond the end', mlx_GetRecord(), 8609
call expect 'record buffer after a failure', length(mlx_AP.recData), 11

/* A preparatory StatData that fails: its code, and only stat is set. */
mlx_AP.handle = 4000; mlx_AP.recNo = 1; mlx_AP.recData = 'untouched'; mlx_AP.func = 'untouched'
call expect 'GetRecord unknown handle', mlx_GetRecord(), 8306
call expect 'preparatory stat', mlx_AP.stat, 8306
call expect 'preparatory leaves the rest', mlx_AP.recData mlx_AP.func, 'untouched untouched'
/* A failed StatData sets only stat. */
mlx_SDP.handle = 4000; mlx_SDP.records = 'untouched'
call expect 'StatData unknown', mlx_StatData(), 8306
call expect 'StatData failure sets only stat', mlx_SDP.stat mlx_SDP.records, '8306 untouched'

/* The header write dates the file. */
mlx_HP.handle = dbf
call expect 'FlushDataHeader', mlx_FlushDataHeader(), 0
mlx_SDP.handle = dbf
call mlx_StatData
call expect 'lastUpdate after a header write', mlx_SDP.lastUpdate, date('N')
call expect 'records', mlx_SDP.records, 2

/* Stored dates (year byte, month, day) as StatData shows them: the day
   without a leading zero, the month by name (0 is Nul), a year byte below
   70 counted from 2000; year 2000 with month and day 0 was never dated. */
mlx_CDP.filename = 'd.dbf'; mlx_CDP.noFields = 1; mlx_CDP.fileID = 3
call expect 'CreateData for dates', mlx_CreateData(), 0
dates = '97 1 5|96 3 7|26 12 31|70 0 9|0 0 0|0 0 1'
wants = '5 Jan 1997|7 Mar 1996|31 Dec 2026|9 Nul 1970||1 Nul 2000'
do while dates \== ''
  parse var dates yy mm dd '|' dates
  parse var wants want '|' wants
  call charout 'd.dbf', d2c(yy)d2c(mm)d2c(dd), 2
  call stream 'd.dbf', 'c', 'close'
  mlx_OP.filename = 'd.dbf'; mlx_OP.asMode = 64
  call expect 'open dated' yy mm dd, mlx_OpenData(), 0
  mlx_SDP.handle = mlx_OP.handle
  call mlx_StatData
  call expect 'lastUpdate' yy mm dd, mlx_SDP.lastUpdate, want
  mlx_HP.handle = mlx_OP.handle
  call mlx_CloseData
end
mlx_OP.asMode = 66

/* Memo numbers are ten digits, the first memo included. */
mlx_MDP.dbfHandle = dbf; mlx_MDP.memoBytes = 5; mlx_MDP.memoData = 'memo1'
call expect 'AddMemo', mlx_AddMemo(), 0
call expect 'first memo number', mlx_MDP.memoNo, '0000000001'
mlx_MDP.memoBytes = 5; mlx_MDP.memoData = 'ab'
call expect 'AddMemo shorter data', mlx_AddMemo(), 0
mlx_MDP.memoOffset = 0; mlx_MDP.memoBytes = 5
call mlx_GetMemo
call expect 'memo completed with zeros', c2x(mlx_MDP.memoData), c2x('ab')'000000'
mlx_MDP.memoNo = 1; mlx_MDP.memoOffset = 0; mlx_MDP.memoBytes = 0
call expect 'GetMemo of no bytes', mlx_GetMemo(), 0
call expect 'GetMemo of no bytes data', length(mlx_MDP.memoData) <= 1, 1

/* Index of byte order on CODE; then an index whose keys the script builds,
   64 bytes long (sort function: key length 64 in bits 8-15). */
mlx_CIP.filename = 'p.ix3'; mlx_CIP.keyExp = 'CODE'; mlx_CIP.xbLink = dbf
mlx_CIP.sortFunction = 1; mlx_CIP.codePage = 0; mlx_CIP.countrCode = 0
mlx_CIP.collateTable = ''; mlx_CIP.nodeSize = 1024
call expect 'CreateIndex', mlx_CreateIndex(), 0
mlx_OP.filename = 'p.ix3'; mlx_OP.xbLink = dbf
call expect 'OpenIndex', mlx_OpenIndex(), 0
ix = mlx_OP.handle
mlx_SHP.handle = ix
call mlx_StatHandle
call expect 'index file ID', mlx_SHP.ID, 0
mlx_AP.handle = ix; mlx_AP.recData = ' WXYZabcdef'
call expect 'BuildKey', mlx_BuildKey(), 0
call expect 'built key', mlx_AP.keyData, 'WXYZ'
mlx_AP.keyData = 'WXYZ'; mlx_AP.recNo = 7
call expect 'StoreKey WXYZ', mlx_StoreKey(), 0
mlx_AP.keyData = ''; mlx_AP.recNo = 7
call expect 'GetKeyForRecord', mlx_GetKeyForRecord(), 0
call expect 'key for record', mlx_AP.keyData, 'WXYZ'
call expect 'DeleteKey WXYZ', mlx_DeleteKey(), 0
/* Keys are reported with exactly the index's key length. */
mlx_AP.keyData = 'KEY1'; mlx_AP.recNo = 2
call expect 'StoreKey', mlx_StoreKey(), 0
mlx_AP.keyData = 'KE'
call expect 'EqualOrGreaterKey', mlx_EqualOrGreaterKey(), 0
call expect 'neighbouring key', mlx_AP.keyData mlx_AP.recNo, 'KEY1 2'
call expect 'GetCurrentKey', mlx_GetCurrentKey(), 0
call expect 'current key', mlx_AP.keyData, 'KEY1'
drop mlx_AP.keyData
call expect 'NextKey without keyData', mlx_NextKey(), 8503
mlx_AP.keyData = 'KEY1'
call expect 'DeleteKey', mlx_DeleteKey(), 0
call expect 'FirstKey of an empty index', mlx_FirstKey(), 8505

mlx_CIP.filename = 'k.ix3'; mlx_CIP.keyExp = ''; mlx_CIP.xbLink = -1
mlx_CIP.sortFunction = 64 * 256 + 1
call expect 'CreateIndex without a data file', mlx_CreateIndex(), 0
mlx_OP.filename = 'k.ix3'; mlx_OP.xbLink = -1
call expect 'OpenIndex without a data file', mlx_OpenIndex(), 0
kx = mlx_OP.handle
long_key = copies('0123456789abcdef', 4)
mlx_AP.handle = kx; mlx_AP.recNo = 5; mlx_AP.keyData = long_key
call expect 'StoreKey of 64 bytes', mlx_StoreKey(), 0
drop mlx_AP.keyData
call expect 'FirstKey', mlx_FirstKey(), 0
call expect '64-byte key', mlx_AP.keyData, long_key
call expect '64-byte key record', mlx_AP.recNo, 5
/* No data file to size a record buffer: the preparatory call's code. */
mlx_AP.recNo = 'untouched'
r = mlx_GetFirst()
call expect 'GetFirst without a data file', r \= 0 & r = mlx_AP.stat, 1
call expect 'GetFirst left recNo', mlx_AP.recNo, 'untouched'

/* A national-order index keeps the 256-byte table it was given. */
table = reverse(xrange('00'x, 'ff'x))
mlx_CIP.filename = 'n.ix3'; mlx_CIP.keyExp = 'TEXT'; mlx_CIP.xbLink = dbf
mlx_CIP.sortFunction = 2; mlx_CIP.collateTable = table; mlx_CIP.nodeSize = 512
call expect 'CreateIndex with a table', mlx_CreateIndex(), 0
mlx_OP.filename = 'n.ix3'; mlx_OP.xbLink = dbf
call mlx_OpenIndex
mlx_SIP.handle = mlx_OP.handle
call expect 'StatIndex', mlx_StatIndex(), 0
call expect 'collate table kept', mlx_SIP.collateTable == table, 1
call expect 'StatIndex file name', mlx_SIP.filename, 'n.ix3'
call expect 'StatIndex key length', mlx_SIP.keyLength, 6
call expect 'StatIndex sort function', mlx_SIP.sortFunction, 2
call expect 'StatIndex handle', mlx_SIP.handle, mlx_OP.handle

/* Backup and header copies. */
mlx_CP.handle = dbf; mlx_CP.filename = 'backup.dbf'
call expect 'BackupFile', mlx_BackupFile(), 0
mlx_CP.filename = 'empty.dbf'
call expect 'CopyDataHeader', mlx_CopyDataHeader(), 0
mlx_OP.filename = 'backup.dbf'; mlx_OP.asMode = 66
/* The memo copy is backup._bt, so the backup opens without its memos. */
call expect 'open backup', mlx_OpenData(), 8701
call expect 'memo copy', stream('backup._bt', 'c', 'query exists') \== '', 1
mlx_SDP.handle = mlx_OP.handle
call mlx_StatData
call expect 'backup records', mlx_SDP.records, 2

/* DOS-style files: binary data both ways, positions, a read of nothing. */
mlx_DFP.filename = 'raw.bin'; mlx_DFP.attr = 0
call expect 'CreateFileDos', mlx_CreateFileDos(), 0
mlx_DFP.asMode = 66
call expect 'OpenFileDos', mlx_OpenFileDos(), 0
raw = '00'x'binary'||'00ff'x
mlx_DFP.bytes = length(raw); mlx_DFP.bufferData = raw
call expect 'WriteFileDos', mlx_WriteFileDos(), 0
call expect 'bytes written', mlx_DFP.bytes, 9
mlx_DFP.seekTo = -3; mlx_DFP.method = 1
call expect 'SeekFileDos', mlx_SeekFileDos(), 0
call expect 'position', mlx_DFP.seekTo, 6
/* Number reads: leading spaces, one sign, digits up to the first other
   character, modulo 2^32; no digits reads as 0.  Seeks from the start
   show the number read. */
numbers = '5|  +5xyz|4294967301|abc||  4 34|-0|00000000000000000000000000000007'
wants = '5 5 5 0 0 4 0 7'
do i = 1 to words(wants)
  parse var numbers text '|' numbers
  mlx_DFP.seekTo = text; mlx_DFP.method = 0
  call mlx_SeekFileDos
  call expect 'number "'text'"', mlx_DFP.seekTo, word(wants, i)
end
mlx_DFP.seekTo = '-1'; mlx_DFP.method = 2
call expect 'negative number', mlx_SeekFileDos() mlx_DFP.seekTo, '0 8'
mlx_DFP.seekTo = 0; mlx_DFP.method = 0
call mlx_SeekFileDos
mlx_DFP.bytes = 100
call expect 'ReadFileDos', mlx_ReadFileDos(), 0
call expect 'bytes read', mlx_DFP.bytes, 9
call expect 'data read', mlx_DFP.bufferData == raw, 1
mlx_DFP.bytes = 0; mlx_DFP.bufferData = 'untouched'
call expect 'ReadFileDos of nothing', mlx_ReadFileDos(), 87
call expect 'ReadFileDos of nothing stat', mlx_DFP.stat, 87
call expect 'ReadFileDos of nothing buffer', mlx_DFP.bufferData, 'untouched'
call expect 'engine still running', mlx_Memory(), 0
mlx_DFP.bytes = 7
call expect 'ExpandFileDos', mlx_ExpandFileDos(), 0
call expect 'CommitFileDos', mlx_CommitFileDos(), 0
call expect 'CloseFileDos', mlx_CloseFileDos(), 0
call expect 'file size', stream('raw.bin', 'c', 'query size'), 16
mlx_DFP.filename = 'raw.bin'; mlx_DFP.newName = 'moved.bin'
call expect 'RenameFileDos', mlx_RenameFileDos(), 0
mlx_DFP.filename = 'moved.bin'; mlx_DFP.asMode = 0
call expect 'AccessFileDos', mlx_AccessFileDos(), 0
call expect 'DeleteFileDos', mlx_DeleteFileDos(), 0
call expect 'AccessFileDos deleted', mlx_AccessFileDos(), 2
mlx_DFP.filename = 'sub'
call expect 'MakeDirDos', mlx_MakeDirDos(), 0

call expect 'Exit', mlx_Exit(), 0
call expect 'nothing left over', mlx_EP.rxAllocsLeft, 0
if failures > 0 then do
  say failures 'check(s) failed'
  exit 1
end
say 'marshalling: all checks passed'
exit 0

expect: procedure expose failures
  parse arg label, got, want
  if got == want then return
  failures = failures + 1
  say 'FAIL' label': got "'got'", want "'want'"'
  return
