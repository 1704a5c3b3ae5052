/* Leaves the engine running: Init, a data file with three records whose
   header is not written yet, and no Exit.  Run by process_exit_test.rexx
   and by the termination-exit host.  The argument names the data file. */
parse arg file
call RxFuncAdd 'MarlixLoadFuncs', 'MREXXI2', 'MarlixLoadFuncs'
call MarlixLoadFuncs
if mlx_Init() \= 0 then exit 2
mlx_CDP.filename = file; mlx_CDP.noFields = 1; mlx_CDP.fileID = 3
mlx_CDP.FD.1.fieldName = 'name'; mlx_CDP.FD.1.fieldType = 'C'
mlx_CDP.FD.1.fieldLen = 8; mlx_CDP.FD.1.fieldDC = 0
if mlx_CreateData() \= 0 then exit 3
mlx_OP.filename = file; mlx_OP.asMode = 66
if mlx_OpenData() \= 0 then exit 4
mlx_AP.handle = mlx_OP.handle
do i = 1 to 3
  mlx_AP.recData = ' record'i
  if mlx_AddRecord() \= 0 then exit 5
end
/* The record count on disk is still 0: only a header write updates it. */
if c2d(reverse(charin(file, 5, 4))) \= 0 then exit 6
call stream file, 'c', 'close'
exit 0
