# cmake -DPROGRAM=<program> [-DEMULATOR=<runner>] -DPAGE=<file> -P WriteManPage.cmake
# Writes what the program answers to "--man-page" into PAGE; a program that
# fails leaves no page behind and fails the build.
get_filename_component(folder ${PAGE} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --man-page OUTPUT_FILE ${PAGE}.part RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${PAGE}.part)
  message(FATAL_ERROR "${PROGRAM} --man-page failed: ${status}")
endif()
file(RENAME ${PAGE}.part ${PAGE})
