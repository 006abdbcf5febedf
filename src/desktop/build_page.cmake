# Builds the page (ui/ -> ui/dist) when its sources are there. A failed or impossible
# build never fails ours: the asset step then embeds what ui/dist holds, or a placeholder.
if(EXISTS "${UI_DIR}/package.json" AND EXISTS "${UI_DIR}/node_modules")
  execute_process(COMMAND npm run --silent build
                  WORKING_DIRECTORY "${UI_DIR}"
                  RESULT_VARIABLE rv)
  if(NOT rv EQUAL 0)
    message(WARNING "the page build failed (${rv}); embedding the previous ui/dist or a placeholder")
  endif()
elseif(EXISTS "${UI_DIR}/package.json")
  message(WARNING "ui/node_modules is missing (run scripts/setup); the page is not rebuilt")
endif()
file(TOUCH "${STAMP}")
