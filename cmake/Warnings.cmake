# Warnings for our own targets: call tevra_warnings(<target>).
function(tevra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()
