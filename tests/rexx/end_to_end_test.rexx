/* A data file with a memo file and two indexes, used the way a script
   would: two-pack inserts under a lock list, reads in key order through
   both indexes, memos stored in the records, region locks, close and Exit
   with nothing left over. */
numeric digits 12
failures = 0
call RxFuncAdd 'MarlixLoadFuncs', 'MREXXI2', 'MarlixLoadFuncs'
call MarlixLoadFuncs
mlx_IP.JFTsize = 40
call expect 'Init', mlx_Init(), 0

/* emp.dbf: SSN C 9, LNAME C 10, NOTES M 10; version byte 0x8B: with memos. */
mlx_CDP.filename = 'emp.dbf'
mlx_CDP.noFields = 3
call field 1, 'ssn', 'C', 9
call field 2, 'lname', 'C', 10
call field 3, 'notes', 'M', 10
mlx_CDP.fileID = 139
call expect 'CreateData', mlx_CreateData(), 0
call expect 'CreateData func', mlx_CDP.func, 20

mlx_OP.filename = 'emp.dbf'
mlx_OP.asMode = 66
call expect 'OpenData', mlx_OpenData(), 0
dbf = mlx_OP.handle
mlx_SDP.handle = dbf
call expect 'StatData', mlx_StatData(), 0
call expect 'never dated', mlx_SDP.lastUpdate, ''
call expect 'record length', mlx_SDP.recordLength, 30
call expect 'fields', mlx_SDP.fields, 3
call expect 'file name', mlx_SDP.filename, 'emp.dbf'
call expect 'version byte', mlx_SDP.fileID, 139
call expect 'has a memo file', mlx_SDP.memoHandle > 0, 1

mlx_DP.handle = dbf
mlx_DP.fieldNumber = 2
call expect 'GetDescriptor by number', mlx_GetDescriptor(), 0
call expect 'descriptor name', mlx_DP.FD.fieldName, 'LNAME'
call expect 'descriptor type', mlx_DP.FD.fieldType, 'C'
call expect 'descriptor length', mlx_DP.FD.fieldLen, 10
call expect 'descriptor offset', mlx_DP.fieldOffset, 10
mlx_DP.fieldNumber = 0
mlx_DP.FD.fieldName = 'NOTES'
call expect 'GetDescriptor by name', mlx_GetDescriptor(), 0
call expect 'field number found', mlx_DP.fieldNumber, 3
call expect 'memo field type', mlx_DP.FD.fieldType, 'M'

/* Two indexes: unique SSN, and name prefix + SSN suffix with duplicates. */
ssn_ix = make_index('ssn.ix3', 'SSN', 1)
name_ix = make_index('name.ix3', 'SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)', 65537)
mlx_SIP.handle = name_ix
call expect 'StatIndex', mlx_StatIndex(), 0
call expect 'name key length', mlx_SIP.keyLength, 10
call expect 'name key expression', mlx_SIP.keyExp, 'SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)'
call expect 'linked data file', mlx_SIP.xbLink, dbf
call expect 'signature bytes', length(mlx_SIP.fileID), 4
call expect 'node size', mlx_SIP.nodeSize, 512

/* Exclusive locks on both indexes and their data file. */
call lock_list 0
call expect 'Lock', mlx_Lock(), 0
call expect 'Lock stat 1', mlx_TLP.1.stat, 0
call expect 'Lock stat 2', mlx_TLP.2.stat, 0
call expect 'Lock func', mlx_TLP.2.func, 80

people = '555667777 Smith 111223333 Jones 999001234 Smithers 444551234 Smith 222334444 Adams'
/* Pack 3 exists but is not part of the list. */
mlx_TAP.3.handle = 12345
mlx_TAP.3.stat = 'untouched'
mlx_TAP.3.keyData = 'untouched'
do i = 1 to words(people) by 2
  ssn = word(people, i)
  last = word(people, i + 1)
  r = insert_person(ssn, last)
  call expect 'Insert' last, r, 0
  n = (i + 1) / 2
  call expect 'Insert record number' n, mlx_TAP.1.recNo, n
  /* Pack 2 reports minus the record pack 1 added. */
  call expect 'Insert pack 2 recNo' n, mlx_TAP.2.recNo, 4294967296 - n
  call expect 'Insert ssn key' n, mlx_TAP.1.keyData, ssn
  call expect 'Insert name key length' n, length(mlx_TAP.2.keyData), 10
  call expect 'Insert name key' n, left(mlx_TAP.2.keyData, 8), left(left(last, 4), 4)right(ssn, 4)
  call expect 'Insert stats' n, mlx_TAP.1.stat mlx_TAP.2.stat, '0 0'
end
call expect 'pack 3 untouched', mlx_TAP.3.stat mlx_TAP.3.keyData, 'untouched untouched'
call expect 'pack func', mlx_TAP.2.func, 75
/* Two records share the name key Smit1234: their enumerators differ. */
call expect 'duplicate keys differ', dup_keys_differ(), 1

/* A data-side failure at pack 2 (a positive record number) reports -2. */
mlx_TAP.1.handle = ssn_ix; mlx_TAP.1.recNo = 0
mlx_TAP.1.recData = record('777889999', 'Young'); mlx_TAP.1.nextFlag = 1
mlx_TAP.2.handle = name_ix; mlx_TAP.2.recNo = 5
mlx_TAP.2.recData = mlx_TAP.1.recData; mlx_TAP.2.nextFlag = 0
call expect 'Insert failing at pack 2', mlx_Insert(), 4294967294
call expect 'failing pack stat', mlx_TAP.2.stat, 8561
mlx_SDP.handle = dbf
call mlx_StatData
call expect 'failed insert left no record', mlx_SDP.records, 5

call lock_list 0
call expect 'Unlock', mlx_Unlock(), 0
call expect 'Unlock stats', mlx_TLP.1.stat mlx_TLP.2.stat, '0 0'
/* The exclusive unlock wrote the header: it is dated today. */
call mlx_StatData
call expect 'dated by the unlock', mlx_SDP.lastUpdate, date('N')
call expect 'header written', mlx_SDP.flags // 2, 0

/* Key order through each index, forwards and backwards. */
call expect 'ssn order', walk(ssn_ix, 'GetFirst', 'GetNext'), '111223333 222334444 444551234 555667777 999001234'
call expect 'ssn reverse order', walk(ssn_ix, 'GetLast', 'GetPrev'), '999001234 555667777 444551234 222334444 111223333'
/* Equal name keys (Smit1234) follow each other in the order they came. */
call expect 'name order', walk(name_ix, 'GetFirst', 'GetNext'), '222334444 111223333 999001234 444551234 555667777'
mlx_AP.handle = ssn_ix
mlx_AP.keyData = '444551234'
call expect 'GetEqual', mlx_GetEqual(), 0
call expect 'GetEqual record', mlx_AP.recNo, 4
call expect 'GetEqual data', substr(mlx_AP.recData, 11, 10), left('Smith', 10)
mlx_AP.keyData = '3'
call expect 'GetEqualOrGreater', mlx_GetEqualOrGreater(), 0
call expect 'GetEqualOrGreater key', mlx_AP.keyData, '444551234'
mlx_AP.keyData = '000000000'
call expect 'EqualKey missing', mlx_EqualKey(), 8501
/* Key functions without records. */
mlx_AP.handle = name_ix
call expect 'LastKey', mlx_LastKey(), 0
call expect 'LastKey key', left(mlx_AP.keyData, 8), 'Smit7777'
call expect 'LastKey record', mlx_AP.recNo, 1

/* Memos: added, read whole and in part, grown, and kept in a record. */
mlx_MDP.dbfHandle = dbf
text = 'First memo' || '00'x || 'with a zero byte'
mlx_MDP.memoBytes = length(text)
mlx_MDP.memoData = text
call expect 'AddMemo', mlx_AddMemo(), 0
memo = mlx_MDP.memoNo
call expect 'memo number form', length(memo) datatype(memo, 'W'), '10 1'
call expect 'GetMemoSize', mlx_GetMemoSize(), 0
call expect 'memo size', mlx_MDP.memoBytes, length(text)
mlx_MDP.memoNo = memo; mlx_MDP.memoOffset = 0; mlx_MDP.memoBytes = 1000
call expect 'GetMemo', mlx_GetMemo(), 0
call expect 'memo bytes read', mlx_MDP.memoBytes, length(text)
call expect 'memo text', mlx_MDP.memoData, text
mlx_MDP.memoOffset = 6; mlx_MDP.memoBytes = 4
call mlx_GetMemo
call expect 'memo part', mlx_MDP.memoData, 'memo'
long = copies('0123456789', 200)
mlx_MDP.memoNo = memo; mlx_MDP.memoOffset = 0
mlx_MDP.memoBytes = length(long); mlx_MDP.memoData = long
call expect 'UpdateMemo', mlx_UpdateMemo(), 0
memo = mlx_MDP.memoNo
call expect 'updated memo number form', length(memo), 10
mlx_MDP.memoBytes = 5000
call mlx_GetMemo
call expect 'grown memo', mlx_MDP.memoData == long, 1

mlx_AP.handle = dbf
mlx_AP.recNo = 2
call expect 'GetRecord', mlx_GetRecord(), 0
rec = mlx_AP.recData
call expect 'record read', left(rec, 20), ' 111223333Jones     '
mlx_AP.recData = left(rec, 20)memo
call expect 'UpdateRecord', mlx_UpdateRecord(), 0
call mlx_GetRecord
call expect 'memo number in record', substr(mlx_AP.recData, 21), memo
call expect 'DeleteRecord', mlx_DeleteRecord(), 0
call mlx_GetRecord
call expect 'deleted mark', left(mlx_AP.recData, 1), '*'
call expect 'UndeleteRecord', mlx_UndeleteRecord(), 0
call mlx_GetRecord
call expect 'undeleted mark', left(mlx_AP.recData, 1), ' '

/* Region and whole-file locks one pack at a time.  The memo header the
   memo calls changed is written first: a first lock re-reads the headers. */
mlx_HP.handle = dbf
call expect 'FlushDataHeader', mlx_FlushDataHeader(), 0
mlx_LP.handle = dbf; mlx_LP.dlMode = 1; mlx_LP.recStart = 2; mlx_LP.recCount = 2
call expect 'LockData region', mlx_LockData(), 0
call expect 'UnlockData region', mlx_UnlockData(), 0
mlx_LP.recStart = 0; drop mlx_LP.recCount
call expect 'LockData whole file', mlx_LockData(), 0
call expect 'RelockData', mlx_RelockData(), 0
call expect 'UnlockData whole file', mlx_UnlockData(), 0
mlx_LP.handle = ssn_ix; mlx_LP.xlMode = 1
call expect 'LockIndex', mlx_LockIndex(), 0
mlx_SIP.handle = ssn_ix
call mlx_StatIndex
call expect 'lock count', mlx_SIP.lockCount, 1
call expect 'UnlockIndex', mlx_UnlockIndex(), 0

/* Update through a two-pack list: record 1 (555667777 Smith) becomes
   555667777 Brown; both indexes follow, and recNo stays as the script set it. */
mlx_TAP.1.handle = ssn_ix; mlx_TAP.1.recNo = 1
mlx_TAP.1.recData = record('555667777', 'Brown'); mlx_TAP.1.nextFlag = 1
mlx_TAP.2.handle = name_ix; mlx_TAP.2.recNo = 1
mlx_TAP.2.recData = mlx_TAP.1.recData; mlx_TAP.2.nextFlag = 0
call expect 'Update', mlx_Update(), 0
call expect 'Update stats', mlx_TAP.1.stat mlx_TAP.2.stat, '0 0'
call expect 'Update func', mlx_TAP.1.func, 76
call expect 'Update ssn key', mlx_TAP.1.keyData, '555667777'
call expect 'Update name key', left(mlx_TAP.2.keyData, 8) length(mlx_TAP.2.keyData), 'Brow7777 10'
call expect 'Update leaves recNo', mlx_TAP.2.recNo, 1
call expect 'name order after Update', walk(name_ix, 'GetFirst', 'GetNext'), '222334444 555667777 111223333 999001234 444551234'
/* A second unique key that already exists: pack 1 fails, nothing changes. */
mlx_TAP.1.recData = record('111223333', 'Brown'); mlx_TAP.2.recData = mlx_TAP.1.recData
call expect 'Update to an existing key', mlx_Update(), 1
call expect 'Update failure stat', mlx_TAP.1.stat, 8502
call expect 'ssn order after the failed Update', walk(ssn_ix, 'GetFirst', 'GetNext'), '111223333 222334444 444551234 555667777 999001234'

/* Reindex through a list of both indexes keeps the same order. */
mlx_TAP.1.handle = ssn_ix; mlx_TAP.1.nextFlag = 1
mlx_TAP.2.handle = name_ix; mlx_TAP.2.nextFlag = 0
call expect 'Reindex', mlx_Reindex(), 0
call expect 'Reindex stats', mlx_TAP.1.stat mlx_TAP.2.stat, '0 0'
call expect 'ssn order after Reindex', walk(ssn_ix, 'GetFirst', 'GetNext'), '111223333 222334444 444551234 555667777 999001234'
/* The two equal name keys may come in either order after a rebuild. */
after = walk(name_ix, 'GetFirst', 'GetNext')
call expect 'name order after Reindex', subword(after, 1, 3), '222334444 555667777 111223333'
call expect 'equal name keys after Reindex', wordpos('999001234', after) + wordpos('444551234', after), 9

mlx_HP.handle = name_ix; call expect 'CloseIndex name', mlx_CloseIndex(), 0
mlx_HP.handle = ssn_ix; call expect 'CloseIndex ssn', mlx_CloseIndex(), 0
mlx_HP.handle = dbf; call expect 'CloseData', mlx_CloseData(), 0
mlx_SHP.handle = dbf
call mlx_StatHandle
call expect 'closed handle unknown', mlx_SHP.ID, 4294967295
call expect 'Exit', mlx_Exit(), 0
call expect 'nothing left over', mlx_EP.rxAllocsLeft, 0

/* The files as written: opened again they hold the five records. */
call mlx_Init
mlx_OP.filename = 'emp.dbf'; mlx_OP.asMode = 66
call mlx_OpenData
mlx_SDP.handle = mlx_OP.handle
call mlx_StatData
call expect 'records on disk', mlx_SDP.records, 5
call mlx_Exit

if failures > 0 then do
  say failures 'check(s) failed'
  exit 1
end
say 'end to end: all checks passed'
exit 0

field: procedure expose mlx_CDP.
  parse arg n, name, type, len
  mlx_CDP.FD.n.fieldName = name
  mlx_CDP.FD.n.fieldType = type
  mlx_CDP.FD.n.fieldLen = len
  mlx_CDP.FD.n.fieldDC = 0
  return

make_index: procedure expose mlx_CIP. mlx_OP. dbf failures
  parse arg file, expr, sort
  mlx_CIP.filename = file; mlx_CIP.keyExp = expr; mlx_CIP.xbLink = dbf
  mlx_CIP.sortFunction = sort; mlx_CIP.codePage = 0; mlx_CIP.countrCode = 0
  mlx_CIP.collateTable = ''; mlx_CIP.nodeSize = 512
  call expect 'CreateIndex' file, mlx_CreateIndex(), 0
  mlx_OP.filename = file; mlx_OP.asMode = 66; mlx_OP.xbLink = dbf
  call expect 'OpenIndex' file, mlx_OpenIndex(), 0
  return mlx_OP.handle

record: procedure
  parse arg ssn, last
  return ' 'left(ssn, 9)left(last, 10)left('', 10)

lock_list: procedure expose mlx_TLP. ssn_ix name_ix
  parse arg shared
  mlx_TLP.1.handle = ssn_ix; mlx_TLP.1.xlMode = shared; mlx_TLP.1.dlMode = shared; mlx_TLP.1.nextFlag = 1
  mlx_TLP.2.handle = name_ix; mlx_TLP.2.xlMode = shared; mlx_TLP.2.dlMode = shared; mlx_TLP.2.nextFlag = 0
  return

insert_person: procedure expose mlx_TAP. ssn_ix name_ix
  parse arg ssn, last
  mlx_TAP.1.handle = ssn_ix; mlx_TAP.1.recNo = 0
  mlx_TAP.1.recData = record(ssn, last); mlx_TAP.1.nextFlag = 1
  /* 0x80000000: the record pack 1 added. */
  mlx_TAP.2.handle = name_ix; mlx_TAP.2.recNo = 2147483648
  mlx_TAP.2.recData = mlx_TAP.1.recData; mlx_TAP.2.nextFlag = 0
  return mlx_Insert()

/* The SSNs of the records in the order the index gives them. */
walk: procedure expose mlx_AP. failures
  parse arg ix, first, next
  mlx_AP.handle = ix
  drop mlx_AP.keyData
  order = ''
  interpret 'r = mlx_'first'()'
  do while r = 0
    order = order substr(mlx_AP.recData, 2, 9)
    interpret 'r = mlx_'next'()'
  end
  if r \= 8503 & r \= 8504 then call expect 'walk end' first, r, '8503 or 8504'
  return strip(order)

dup_keys_differ: procedure expose mlx_AP. name_ix
  mlx_AP.handle = name_ix
  keys_seen = ''
  r = mlx_FirstKey()
  do while r = 0
    if left(mlx_AP.keyData, 8) = 'Smit1234' then keys_seen = keys_seen c2x(mlx_AP.keyData)
    r = mlx_NextKey()
  end
  return words(keys_seen) = 2 & word(keys_seen, 1) \== word(keys_seen, 2)

expect: procedure expose failures
  parse arg label, got, want
  if got == want then return
  failures = failures + 1
  say 'FAIL' label': got "'got'", want "'want'"'
  return
