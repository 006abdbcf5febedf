# Builds the page (ui/ -> OUT_DIR). The compiled-in settings reach the page here, at
# build time, so the program and the page share one source for them. A tree without
# ui/ embeds the placeholder; a page that exists but cannot be built fails the build.
if(NOT EXISTS "${UI_DIR}/package.json")
  file(TOUCH "${STAMP}")
  return()
endif()
if(NOT EXISTS "${UI_DIR}/node_modules")
  message(FATAL_ERROR "ui/node_modules is missing: run scripts/setup")
endif()
set(ENV{VITE_ORVELLA_MODEL_HUB} "${MODEL_HUB}")
set(ENV{VITE_ORVELLA_ACCOUNT_ORIGIN} "${ACCOUNT_ORIGIN}")
execute_process(COMMAND npm run --silent build -- --outDir "${OUT_DIR}" --emptyOutDir
                WORKING_DIRECTORY "${UI_DIR}"
                RESULT_VARIABLE rv)
if(NOT rv EQUAL 0)
  message(FATAL_ERROR "the page build failed (${rv})")
endif()
file(TOUCH "${STAMP}")
