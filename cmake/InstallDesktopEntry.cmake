# Run at install time (see Targets.cmake): writes the desktop entry with Exec
# naming the executable under the prefix installed to, quoted as desktop
# entries quote arguments (then with the string escape of their values).
# In: WISTREL_ENTRY_TEMPLATE, WISTREL_ENTRY_STAGING, WISTREL_BINDIR, WISTREL_DATADIR.
set(executable "${CMAKE_INSTALL_PREFIX}/${WISTREL_BINDIR}/wistrel")
set(quoted "${executable}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
set(quoted "\"${quoted}\"")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
file(READ "${WISTREL_ENTRY_TEMPLATE}" entry)
string(REPLACE "@WISTREL_INSTALLED_EXECUTABLE@" "${quoted}" entry "${entry}")
file(WRITE "${WISTREL_ENTRY_STAGING}/wistrel.desktop" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${WISTREL_DATADIR}/applications" TYPE FILE
     FILES "${WISTREL_ENTRY_STAGING}/wistrel.desktop")
