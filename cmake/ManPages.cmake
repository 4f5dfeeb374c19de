# Manual pages: each program prints its own page for "--man-page", made from
# the texts and option table its -h prints, so the page is asked of the
# program once it is built. A program gets its page with one line beside
# its target:
#
#   razozo_man_page(razozo-apply)
#
# which writes <build>/man/razozo-apply.1 in every full build and installs
# it in share/man/man1 (so in the Debian package too). A cross build runs
# the program through CMAKE_CROSSCOMPILING_EMULATOR, and has no pages
# without one.

set(RAZOZO_WRITE_MAN_PAGE ${CMAKE_CURRENT_LIST_DIR}/WriteManPage.cmake)

function(razozo_man_page program)
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -DPAGE=${page} -P ${RAZOZO_WRITE_MAN_PAGE}
    DEPENDS ${program} ${RAZOZO_WRITE_MAN_PAGE}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  add_custom_target(${program}-man-page ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION share/man/man1)
  # The suite renders every page (tests/CMakeLists.txt).
  set_property(GLOBAL APPEND PROPERTY RAZOZO_MAN_PAGE_PROGRAMS ${program})
endfunction()
