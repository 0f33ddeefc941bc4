include(${CMAKE_CURRENT_LIST_DIR}/python3.cmake)

# What the package's tool MODULE prints when run with ARGS, one item a
# line, as a list in VARIABLE: the build asks the tools, at configure time,
# what their tables say. Configuring stops with what the tool said where it
# fails.
function(enciphered_ask variable module)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PROJECT_SOURCE_DIR}/lib ${PYTHON3} -B -m enciphered.${module} ${ARGN}
        OUTPUT_VARIABLE lines ERROR_VARIABLE error RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        # its last line: the error itself, without a traceback
        string(STRIP "${error}" error)
        string(REGEX REPLACE ".*\n" "" error "${error}")
        list(JOIN ARGN " " arguments)
        string(STRIP "python3 -m enciphered.${module} ${arguments}" command)
        message(FATAL_ERROR "${command}: ${error}")
    endif()
    string(REPLACE "\n" ";" lines "${lines}")
    set(${variable} ${lines} PARENT_SCOPE)
endfunction()

# The package's files that the tools MODULES run with (their own and what
# they import, as enciphered.deps finds them), in VARIABLE, for the steps
# that run them to depend on. An edit of any of them configures again, so
# that a new import is a new dependency.
function(enciphered_tool_depends variable)
    enciphered_ask(files deps ${ARGN})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${files} ${PROJECT_SOURCE_DIR}/lib/enciphered/deps.py)
    set(${variable} ${files} PARENT_SCOPE)
endfunction()

# The programs' names, PROGRAMS, from their table, lib/programs.tsv, as
# its reader, the programs module, reads it.
enciphered_tool_depends(programs_reader programs)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/lib/programs.tsv)
enciphered_ask(PROGRAMS programs)

# A program of the table: its one source file, NAME/NAME.cpp, with the
# constants header that the build makes from its line in answers.sh and its
# key in the table (CONSTANTS_DIR/NAME-message.h), linked with the shared
# core by the C driver, so that it needs libc.so.6 and nothing else. Each
# compile and link is recorded, as it runs, in VARIANT_COMMANDS_DIR/NAME.*,
# for a class build to run again with a learner's own constants, whatever
# CMake's generator.
set(CONSTANTS_DIR ${CMAKE_BINARY_DIR}/constants)
set(VARIANT_COMMANDS_DIR ${CMAKE_BINARY_DIR}/variant-commands)
enciphered_tool_depends(ENCIPHER_DEPENDS encipher)
function(enciphered_program name)
    set(lib ${PROJECT_SOURCE_DIR}/lib)
    set(header ${CONSTANTS_DIR}/${name}-message.h)
    add_custom_command(
        OUTPUT ${header}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CONSTANTS_DIR}
        COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${lib} ${PYTHON3} -B -m enciphered.encipher
                ${name} ${PROJECT_SOURCE_DIR}/answers.sh ${header}
        DEPENDS ${PROJECT_SOURCE_DIR}/answers.sh ${lib}/programs.tsv ${ENCIPHER_DEPENDS}
        COMMENT "Enciphering ${name}'s line")
    add_executable(${name} ${name}.cpp ${header})
    target_include_directories(${name} PRIVATE ${CONSTANTS_DIR})
    target_link_libraries(${name} PRIVATE message)
    set(record "${PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/record-command")
    set_target_properties(${name} PROPERTIES
        LINKER_LANGUAGE C
        RULE_LAUNCH_COMPILE "${record} ${VARIANT_COMMANDS_DIR}/${name}.compile --"
        RULE_LAUNCH_LINK "${record} ${VARIANT_COMMANDS_DIR}/${name}.link --")
    # What in those commands a class build puts its own in place of: the
    # constants' folder, the object and the program.
    foreach(path IN ITEMS ${CONSTANTS_DIR} ${CMAKE_BINARY_DIR})
        if(path MATCHES "[\"\\\n]")
            message(FATAL_ERROR "the build's folder '${path}' holds a quote, a backslash or a line break")
        endif()
    endforeach()
    file(GENERATE OUTPUT ${VARIANT_COMMANDS_DIR}/${name}.json CONTENT
         "{\"constants\": \"${CONSTANTS_DIR}\", \"object\": \"$<TARGET_OBJECTS:${name}>\", \"program\": \"$<TARGET_FILE:${name}>\"}\n")
endfunction()
