/* The common failure path: an input a handler cannot read or does not
   accept fails the call with error 40, shuts the engine down (every file
   closed, mlx_EP. set as by mlx_Exit) and then frees the handler's blocks,
   so none is left once the call has returned.  Each
   case first makes the same call with acceptable inputs, which must not
   fail, then spoils one input. */
numeric digits 12
failures = 0
call RxFuncAdd 'MarlixLoadFuncs', 'MREXXI2', 'MarlixLoadFuncs'
call MarlixLoadFuncs

ncases = 0
/* The last column is the number of blocks the handler still held when it
   gave up: mlx_EP.rxAllocsLeft, set by the shutdown, counts them; they are
   freed right after.
         function       acceptable inputs                                      the spoiled input, blocks held */
call add 'OpenData',    "mlx_OP.filename = dbf_name; mlx_OP.asMode = 66",    "drop mlx_OP.asMode", 0
call add 'OpenData',    "mlx_OP.filename = copies('n', 259); mlx_OP.asMode = 66", "mlx_OP.filename = copies('n', 260)", 0
call add 'CreateData',  "call cdp_base",                                     "mlx_CDP.FD.1.fieldName = ''", 1
call add 'CreateData',  "call cdp_base",                                     "mlx_CDP.FD.2.fieldName = 'ELEVENCHARS'", 1
call add 'CreateData',  "call cdp_base",                                     "mlx_CDP.FD.2.fieldType = ''", 1
call add 'CreateData',  "call cdp_base",                                     "mlx_CDP.FD.1.fieldLen = 256", 1
call add 'CreateData',  "call cdp_base",                                     "mlx_CDP.FD.1.fieldDC = 18", 1
call add 'CreateData',  "call cdp_base; mlx_CDP.FD.1.altFieldLength = 65535", "mlx_CDP.FD.1.altFieldLength = 65536", 1
call add 'CreateData',  "call cdp_base; mlx_CDP.FD.1.altFieldLength = 0",    "mlx_CDP.FD.1.fieldLen = 0", 1
call add 'CreateData',  "call cdp_base",                                     "drop mlx_CDP.FD.2.fieldDC", 1
call add 'CreateData',  "call cdp_base",                                     "drop mlx_CDP.fileID", 1
call add 'CreateIndex', "call cip_base",                                     "mlx_CIP.collateTable = copies('x', 10)", 0
call add 'CreateIndex', "call cip_base; mlx_CIP.collateTable = xrange('00'x, 'ff'x)", "mlx_CIP.collateTable = xrange('00'x, 'ff'x)'x'", 0
call add 'CreateIndex', "call cip_base",                                     "drop mlx_CIP.countrCode", 0
call add 'EqualKey',    "mlx_AP.handle = ix; mlx_AP.keyData = copies('A', 64)", "mlx_AP.keyData = copies('A', 65)", 0
call add 'StoreKey',    "mlx_AP.handle = ix; mlx_AP.recNo = 1; mlx_AP.keyData = 'K'", "drop mlx_AP.recNo", 0
call add 'AddRecord',   "mlx_AP.handle = dbf; mlx_AP.recData = copies('r', 19)", "mlx_AP.recData = copies('r', 20)", 1
call add 'GetRecord',   "mlx_AP.handle = dbf; mlx_AP.recNo = 1",             "drop mlx_AP.recNo", 1
call add 'CloseData',   "mlx_HP.handle = right(dbf, 32, '0')",               "mlx_HP.handle = right(dbf, 33, '0')", 0
call add 'AddMemo',     "mlx_MDP.dbfHandle = dbf; mlx_MDP.memoBytes = 3; mlx_MDP.memoData = 'abc'", "mlx_MDP.memoBytes = 0", 0
call add 'AddMemo',     "mlx_MDP.dbfHandle = dbf; mlx_MDP.memoBytes = 3; mlx_MDP.memoData = 'abc'", "mlx_MDP.memoData = 'abcd'", 1
call add 'GetDescriptor', "mlx_DP.handle = dbf; mlx_DP.fieldNumber = 0; mlx_DP.FD.fieldName = 'NAME'", "mlx_DP.fieldNumber = 0; mlx_DP.FD.fieldName = copies('N', 11)", 0
call add 'CopyDataHeader', "mlx_CP.handle = dbf; mlx_CP.filename = copies('c', 263)", "mlx_CP.filename = copies('c', 264)", 0
call add 'LockData',    "mlx_LP.handle = dbf; mlx_LP.dlMode = 0; mlx_LP.recStart = 1; mlx_LP.recCount = 1", "drop mlx_LP.recCount", 0
call add 'SeekFileDos', "mlx_DFP.handle = 0; mlx_DFP.seekTo = 0; mlx_DFP.method = 0", "drop mlx_DFP.method", 0
call add 'Insert',      "call tap_list 1",                                   "mlx_TAP.1.recData = ''", 3
call add 'Insert',      "call tap_list 2",                                   "drop mlx_TAP.2.nextFlag", 4
call add 'Insert',      "call tap_list 2",                                   "mlx_TAP.2.recData = copies('r', 65536)", 4
call add 'Insert',      "call tap_list 256",                                 "call tap_list 257", 258
/* The write-back asks StatIndex for each pack's key length: a pack that
   names no index cannot be reported. */
call add 'Reindex',     "mlx_TAP.1.handle = ix; mlx_TAP.1.nextFlag = 0",     "mlx_TAP.1.handle = dbf", 2
call add 'Lock',        "call tlp_list 256",                                 "call tlp_list 257", 1
call add 'Unlock',      "call tlp_list 1",                                   "drop mlx_TLP.1.handle", 1

do c = 1 to ncases
  label = c case.c.func '('case.c.bad')'
  call fixture c
  interpret case.c.base
  call expect label 'acceptable', word(try('mlx_'case.c.func), 1) \== 'ERROR', 1
  interpret case.c.bad
  call expect label, try('mlx_'case.c.func), 'ERROR 40'
  call expect label 'exit func', mlx_EP.func, 2
  call expect label 'exit stat', mlx_EP.stat, 0
  call expect label 'blocks held', mlx_EP.rxAllocsLeft, case.c.held
  /* Everything was closed: the handle opened before is gone with the engine. */
  mlx_AP.handle = dbf; mlx_AP.recNo = 1
  call expect label 'engine down', mlx_GetRecord(), 8302
  call expect label 'engine down stat', mlx_AP.stat, 8302
  /* and nothing is left over once the failed call has returned */
  call expect label 'exit afterwards', mlx_Exit(), 8302
  call expect label 'nothing left over', mlx_EP.rxAllocsLeft, 0
end

/* The same holds when the error is trapped and the script goes on: only
   Init brings the engine back. */
call fixture 'again'
call expect 'Init twice', mlx_Init(), 8303
mlx_OP.filename = dbf_name
drop mlx_OP.asMode
call expect 'missing asMode', try('mlx_OpenData'), 'ERROR 40'
call expect 'Init after failure', mlx_Init(), 0
call mlx_Exit

if failures > 0 then do
  say failures 'check(s) failed'
  exit 1
end
say 'failure path:' ncases 'cases, all checks passed'
exit 0

add:
  ncases = ncases + 1
  case.ncases.func = arg(1)
  case.ncases.base = arg(2)
  case.ncases.bad = arg(3)
  case.ncases.held = arg(4)
  return

/* A running engine with f<n>.dbf (NAME C 8, NOTES M 10, with memos) open as
   dbf and its index f<n>.ix3 on NAME open as ix. */
fixture:
  drop mlx_AP. mlx_CDP. mlx_CIP. mlx_CP. mlx_DFP. mlx_DP. mlx_EP. mlx_HP. mlx_IP. mlx_LP.
  drop mlx_MDP. mlx_OP. mlx_TAP. mlx_TLP.
  call mlx_Init
  dbf_name = 'f'arg(1)'.dbf'
  ix_name = 'f'arg(1)'.ix3'
  mlx_CDP.filename = dbf_name; mlx_CDP.noFields = 2; mlx_CDP.fileID = 139
  call cdp_fields
  call expect 'fixture CreateData', mlx_CreateData(), 0
  mlx_OP.filename = dbf_name; mlx_OP.asMode = 66
  call expect 'fixture OpenData', mlx_OpenData(), 0
  dbf = mlx_OP.handle
  mlx_CIP.filename = ix_name; mlx_CIP.keyExp = 'NAME'; mlx_CIP.xbLink = dbf
  mlx_CIP.sortFunction = 1; mlx_CIP.codePage = 0; mlx_CIP.countrCode = 0
  mlx_CIP.collateTable = ''; mlx_CIP.nodeSize = 512
  call expect 'fixture CreateIndex', mlx_CreateIndex(), 0
  mlx_OP.filename = ix_name; mlx_OP.xbLink = dbf
  call expect 'fixture OpenIndex', mlx_OpenIndex(), 0
  ix = mlx_OP.handle
  return

cdp_fields:
  mlx_CDP.FD.1.fieldName = 'name'; mlx_CDP.FD.1.fieldType = 'C'
  mlx_CDP.FD.1.fieldLen = 8; mlx_CDP.FD.1.fieldDC = 0
  mlx_CDP.FD.2.fieldName = 'notes'; mlx_CDP.FD.2.fieldType = 'M'
  mlx_CDP.FD.2.fieldLen = 10; mlx_CDP.FD.2.fieldDC = 0
  return

cdp_base:
  mlx_CDP.filename = 'new'c'.dbf'; mlx_CDP.noFields = 2; mlx_CDP.fileID = 3
  call cdp_fields
  return

cip_base:
  mlx_CIP.filename = 'new'c'.ix3'; mlx_CIP.keyExp = 'NAME'; mlx_CIP.xbLink = dbf
  mlx_CIP.sortFunction = 2; mlx_CIP.codePage = 0; mlx_CIP.countrCode = 0
  mlx_CIP.collateTable = ''; mlx_CIP.nodeSize = 512
  return

/* A transaction list of `count` packs on ix, each adding a record; the
   last pack ends the list. */
tap_list:
  do p = 1 to arg(1)
    mlx_TAP.p.handle = ix; mlx_TAP.p.recNo = 0
    mlx_TAP.p.recData = ' 'right(p, 8, '0')
    mlx_TAP.p.nextFlag = (p < arg(1))
  end
  return

tlp_list:
  do p = 1 to arg(1)
    mlx_TLP.p.handle = ix; mlx_TLP.p.xlMode = 1; mlx_TLP.p.dlMode = 1
    mlx_TLP.p.nextFlag = (p < arg(1))
  end
  return

/* Calls the function named by the argument; returns its result, or ERROR
   and the error number when the call raised a syntax condition. */
try:
  parse arg try_name
  signal on syntax name try_trap
  interpret 'try_result = 'try_name'()'
  signal off syntax
  return try_result
try_trap:
  return 'ERROR' rc

expect: procedure expose failures
  parse arg label, got, want
  if got == want then return
  failures = failures + 1
  say 'FAIL' label': got "'got'", want "'want'"'
  return
