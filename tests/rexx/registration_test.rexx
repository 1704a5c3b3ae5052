/* Registration and dispatch: the package functions, the 85 mlx_ names,
   case-blind lookup, refusals with error 40, and deregistration. */
failures = 0
call expect 'RxFuncAdd', RxFuncAdd('MarlixLoadFuncs', 'MREXXI2', 'MarlixLoadFuncs'), 0
call expect 'first load', MarlixLoadFuncs(), '0'
/* Already registered names are not an error. */
call expect 'second load', MarlixLoadFuncs(), '0'

/* The names of the engine's function list (the build passes them in). */
names = value('MARLIX_FUNCTION_NAMES', , 'ENVIRONMENT')
call expect 'name count', words(names), 85
missing = ''
do i = 1 to words(names)
  if RxFuncQuery('mlx_'word(names, i)) \= 0 then missing = missing word(names, i)
end
call expect 'every name registered', strip(missing), ''
/* Codes without a name are not registered. */
call expect 'unnamed code', RxFuncQuery('mlx_Reserved'), 1

/* The package functions take no arguments. */
call expect 'load with an argument', try('MarlixLoadFuncs', 'x'), 'ERROR 40'
call expect 'drop with an argument', try('MarlixDropFuncs', 'x'), 'ERROR 40'

/* Registered without a handler. */
call expect 'SetDVMon', try('mlx_SetDVMon'), 'ERROR 40'

/* Letters a to z compare without case, whatever the spelling of the call. */
call expect 'Init', mlx_Init(), 0
call expect 'upper case', try('MLX_MEMORY'), 0
call expect 'mixed case', try('mLx_mEmOrY'), 0
call expect 'quoted lower case', "mlx_memory"(), 0
call expect 'quoted mixed case', "MLX_Memory"(), 0

/* A name the table does not hold, registered by hand on the dispatcher,
   fails with 40; the first four characters are never examined. */
call RxFuncAdd 'mlx_NoSuchFunction', 'MREXXI2', 'MarlixFuncs'
call expect 'unknown name', try('mlx_NoSuchFunction'), 'ERROR 40'
call RxFuncAdd 'abc_Memory', 'MREXXI2', 'MarlixFuncs'
call expect 'other prefix', try('abc_Memory'), 0
/* A name that continues past a table name does not match it. */
call RxFuncAdd 'mlx_MemoryX', 'MREXXI2', 'MarlixFuncs'
call expect 'longer name', try('mlx_MemoryX'), 'ERROR 40'
call RxFuncAdd 'mlx_Memor', 'MREXXI2', 'MarlixFuncs'
call expect 'shorter name', try('mlx_Memor'), 'ERROR 40'
/* An unknown name is refused before anything runs: the engine is still up. */
call expect 'engine still up', mlx_Memory(), 0

/* Function results: Exit reports no blocks left over. */
call expect 'Exit', mlx_Exit(), 0
call expect 'Exit func', mlx_EP.func, 2
call expect 'Exit stat', mlx_EP.stat, 0
call expect 'rxAllocsLeft', mlx_EP.rxAllocsLeft, 0
/* A second Exit is the engine's refusal, not a failure of the call. */
call expect 'Exit again', mlx_Exit(), 8302

/* After MarlixDropFuncs nothing is registered, whatever the engine's state. */
call expect 'Init before drop', mlx_Init(), 0
call expect 'drop', MarlixDropFuncs(), '0'
left = ''
do i = 1 to words(names)
  if RxFuncQuery('mlx_'word(names, i)) = 0 then left = left word(names, i)
end
call expect 'no mlx_ name left', strip(left), ''
call expect 'load dropped', RxFuncQuery('MarlixLoadFuncs'), 1
call expect 'drop dropped', RxFuncQuery('MarlixDropFuncs'), 1

/* Loading again restores every name. */
call RxFuncAdd 'MarlixLoadFuncs', 'MREXXI2', 'MarlixLoadFuncs'
call expect 'reload', MarlixLoadFuncs(), '0'
call expect 'Init registered again', RxFuncQuery('mlx_Init'), 0
call expect 'Exit after reload', mlx_Exit(), 0

if failures > 0 then do
  say failures 'check(s) failed'
  exit 1
end
say 'registration: all checks passed'
exit 0

/* Calls the function named by the first argument (with the second as its
   only argument when given); returns its result, or ERROR and the error
   number when the call raised a syntax condition. */
try:
  parse arg try_name, try_arg
  signal on syntax name try_trap
  if arg(2, 'E') then interpret 'try_result = "'try_name'"(try_arg)'
  else interpret 'try_result = "'try_name'"()'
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
