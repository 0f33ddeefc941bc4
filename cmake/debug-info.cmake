# Clang writes DWARF 5 with forms that valgrind 3.19 cannot read and gives
# up; learners' tools all read DWARF 4. Only the version: -gdwarf-4 would
# also turn debug information on in builds that have none.
add_compile_options($<$<COMPILE_LANG_AND_ID:C,Clang>:-fdebug-default-version=4>
                    $<$<COMPILE_LANG_AND_ID:CXX,Clang>:-fdebug-default-version=4>)
