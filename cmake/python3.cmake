# The interpreter that runs the tools, in PYTHON3, by the one rule that
# ./exercise follows too: the machine's own python3, /usr/bin/python3, whose
# packages Debian installs (python3-openpyxl, python3-odf), before any other
# on PATH. Cached as ENCIPHERED_PYTHON3 (-DENCIPHERED_PYTHON3=... to choose
# another).
find_program(ENCIPHERED_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH DOC "The interpreter that runs the tools")
find_program(ENCIPHERED_PYTHON3 python3 DOC "The interpreter that runs the tools")
if(NOT ENCIPHERED_PYTHON3)
    message(FATAL_ERROR "python3 not found; it enciphers the programs' lines and writes the learners' checker: apt-get install python3")
endif()
set(PYTHON3 ${ENCIPHERED_PYTHON3})
