/* A script that ends without mlx_Exit: when its process ends, the plug-in
   shuts the engine down, which writes the header of every open file. */
failures = 0
parse source . . me
here = left(me, lastpos('/', me))
address system 'regina' here'unclosed_files.rexx left.dbf'
call expect 'child script', rc, 0
call expect 'record count written at process exit', c2d(reverse(charin('left.dbf', 5, 4))), 3
call expect 'header dated at process exit', c2d(charin('left.dbf', 2, 1)) > 0, 1
call stream 'left.dbf', 'c', 'close'
if failures > 0 then do
  say failures 'check(s) failed'
  exit 1
end
say 'process exit: all checks passed'
exit 0

expect: procedure expose failures
  parse arg label, got, want
  if got == want then return
  failures = failures + 1
  say 'FAIL' label': got "'got'", want "'want'"'
  return
