# Copies the files named in MANIFEST ("source|destination" per line).
# Run by the lumetta_resources target; a copy always gets a fresh time stamp,
# so the build sees its outputs as up to date afterwards.
if(NOT DEFINED MANIFEST)
    message(FATAL_ERROR "copy_resources.cmake: MANIFEST is not set")
endif()

file(STRINGS "${MANIFEST}" entries)
foreach(entry IN LISTS entries)
    string(FIND "${entry}" "|" separator)
    if(separator LESS 1)
        message(FATAL_ERROR "copy_resources.cmake: bad manifest line: ${entry}")
    endif()
    string(SUBSTRING "${entry}" 0 ${separator} source)
    math(EXPR start "${separator} + 1")
    string(SUBSTRING "${entry}" ${start} -1 destination)
    get_filename_component(folder "${destination}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${source}" "${destination}")
endforeach()
