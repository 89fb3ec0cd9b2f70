# Writes the completion scripts and the Markdown reference pages of the
# program PROGRAM under OUT (cmake -DPROGRAM=... -DOUT=... -P GenerateExtras.cmake).
file(REMOVE_RECURSE ${OUT}/completions ${OUT}/doc)
file(MAKE_DIRECTORY ${OUT}/completions/bash ${OUT}/completions/zsh ${OUT}/completions/fish
     ${OUT}/doc)
foreach(pair "bash;bash/tarn-addon" "zsh;zsh/_tarn-addon" "fish;fish/tarn-addon.fish")
  list(GET pair 0 shell)
  list(GET pair 1 file)
  execute_process(COMMAND ${PROGRAM} completion ${shell}
                  OUTPUT_FILE ${OUT}/completions/${file} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} completion ${shell} failed: ${rc}")
  endif()
endforeach()
execute_process(COMMAND ${PROGRAM} generate-docs --docs-dir ${OUT}/doc RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} generate-docs failed: ${rc}")
endif()
file(TOUCH ${OUT}/extras.stamp)
