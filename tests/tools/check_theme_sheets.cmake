# The highlighter themes as the build wrote them and as the installation
# holds them: every theme of the package is there, none refers to anything
# but a data: URL (the page loads no other images), a theme that named an
# image beside it holds exactly that image, base64 encoded with its type, and
# every other theme is the package's file byte for byte.
#
#   cmake -DSTYLES=<package styles folder> -DBUILT=<build resources folder>
#         -DINSTALL_SCRIPT=<resources/cmake_install.cmake>
#         -DSHARE=<installed resources folder, relative to the prefix>
#         -DSCRATCH=<folder> -P check_theme_sheets.cmake
cmake_minimum_required(VERSION 3.20)
foreach(variable IN ITEMS STYLES BUILT INSTALL_SCRIPT SHARE SCRATCH)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "check_theme_sheets.cmake: ${variable} is not set")
    endif()
endforeach()
# coreutils' encoder, so that the build's own is checked against another.
find_program(BASE64 base64 REQUIRED)

set(failures 0)
macro(fail text)
    message(SEND_ERROR "${text}")
    math(EXPR failures "${failures} + 1")
endmacro()

# What a theme of the package must become: its images inlined.
function(expected_sheet source out)
    file(READ "${source}" css)
    get_filename_component(folder "${source}" DIRECTORY)
    # Without the data URLs, whose semicolons would split the list.
    string(REGEX REPLACE "url\\(data:[^)]*\\)" "" others "${css}")
    string(REGEX MATCHALL "url\\([^)]*\\)" references "${others}")
    foreach(reference IN LISTS references)
        string(REGEX REPLACE "^url\\([\"']?([^\"')]*)[\"']?\\)$" "\\1" target "${reference}")
        if(target MATCHES "\\.png$")
            set(mime image/png)
        elseif(target MATCHES "\\.jpe?g$")
            set(mime image/jpeg)
        else()
            message(FATAL_ERROR "${source}: no expectation for ${reference}")
        endif()
        execute_process(COMMAND "${BASE64}" -w0 "${folder}/${target}"
                        OUTPUT_VARIABLE encoded COMMAND_ERROR_IS_FATAL ANY)
        string(REPLACE "${reference}" "url(data:${mime};base64,${encoded})" css "${css}")
    endforeach()
    set(${out} "${css}" PARENT_SCOPE)
endfunction()

file(GLOB plain LIST_DIRECTORIES false "${STYLES}/*.min.css")
file(GLOB base16 LIST_DIRECTORIES false "${STYLES}/base16/*.min.css")
set(sources "")
set(names "")
foreach(source IN LISTS plain base16)
    get_filename_component(name "${source}" NAME)
    if(source IN_LIST base16)
        set(name "base16-${name}")
    endif()
    list(APPEND sources "${source}")
    list(APPEND names "${name}")
endforeach()
list(LENGTH sources theme_count)
if(theme_count LESS 100)
    message(FATAL_ERROR "Only ${theme_count} themes under ${STYLES}: is the package installed?")
endif()

# The installation of the resources folder alone, under a new prefix.
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(COMMAND "${CMAKE_COMMAND}" -DCMAKE_INSTALL_PREFIX=${SCRATCH}/prefix
                        -P "${INSTALL_SCRIPT}"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(installed "${SCRATCH}/prefix/${SHARE}")
if(NOT IS_DIRECTORY "${installed}")
    message(FATAL_ERROR "The resources were not installed in ${installed}")
endif()

set(inlined 0)
foreach(root IN ITEMS "${BUILT}" "${installed}")
    set(themes "${root}/scripts/themes")
    foreach(source name IN ZIP_LISTS sources names)
        set(sheet "${themes}/${name}")
        if(NOT EXISTS "${sheet}")
            fail("${sheet} is missing")
            continue()
        endif()
        expected_sheet("${source}" expected)
        file(READ "${sheet}" actual)
        if(NOT actual STREQUAL expected)
            fail("${sheet} is not the package's theme with its images inlined")
        endif()
        file(READ "${source}" original)
        if(NOT original STREQUAL expected)
            math(EXPR inlined "${inlined} + 1")
        endif()
    endforeach()

    # Whatever else lies there (a theme of an older package) loads no file
    # either.
    file(GLOB sheets LIST_DIRECTORIES false "${themes}/*.css")
    foreach(sheet IN LISTS sheets)
        file(READ "${sheet}" css)
        string(TOLOWER "${css}" css)
        string(REGEX REPLACE "url\\([ \t\r\n]*[\"']?data:[^)]*\\)" "" css "${css}")
        string(FIND "${css}" "url(" other)
        if(NOT other EQUAL -1)
            string(SUBSTRING "${css}" ${other} 60 reference)
            fail("${sheet} refers to something other than a data: URL: ${reference}")
        endif()
    endforeach()
endforeach()

# The package's two textured themes were among them, built and installed:
# without them the checks above would prove nothing about inlining.
if(inlined LESS 4)
    fail("only ${inlined} inlined themes were checked (brown-paper and pojoaque, built and installed)")
endif()
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} problem(s) with the highlighter themes")
endif()
message(STATUS "${theme_count} themes checked, built and installed")
