# Highlighter themes that paint code on an image of their own name it by a
# relative URL. The preview page only loads data: images, so those sheets are
# written with each image inlined as a data: URL; the rest of the sheet is
# kept byte for byte.
#
# Included, it defines lumetta_theme_images(); run with
#   cmake -DSOURCE=theme.min.css -DOUTPUT=out.min.css -P embed_theme_images.cmake
# it writes OUTPUT.

# Sets OUT_URLS to the url(...) references of SHEET that are not data: URLs
# and OUT_FILES to the image files they name (index for index). Stops with an
# error for a reference that cannot be inlined: the page could not load it.
function(lumetta_theme_images sheet out_urls out_files)
    file(READ "${sheet}" css)
    set(urls "")
    set(files "")
    string(FIND "${css}" "url(" first)
    if(NOT first EQUAL -1)
        get_filename_component(folder "${sheet}" DIRECTORY)
        # Data URLs hold semicolons, which would split the list of matches.
        string(REGEX REPLACE "url\\([ \t]*[\"']?data:[^)]*\\)" "" css "${css}")
        string(REGEX MATCHALL "url\\([^)]*\\)" references "${css}")
        list(REMOVE_DUPLICATES references)
        foreach(reference IN LISTS references)
            string(REGEX REPLACE "^url\\([ \t]*[\"']?([^\"')]*)[\"']?[ \t]*\\)$" "\\1" target "${reference}")
            if(target MATCHES "^[A-Za-z][A-Za-z0-9+.-]*:" OR target MATCHES "^/"
               OR target MATCHES "(^|/)\\.\\.(/|$)" OR target STREQUAL "")
                message(FATAL_ERROR "The highlighter theme ${sheet} refers to ${reference}, "
                                    "which is not an image beside it; it cannot be inlined.")
            endif()
            set(file "${folder}/${target}")
            if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
                message(FATAL_ERROR "The highlighter theme ${sheet} refers to ${reference}, "
                                    "but ${file} does not exist.")
            endif()
            list(APPEND urls "${reference}")
            list(APPEND files "${file}")
        endforeach()
    endif()
    set(${out_urls} "${urls}" PARENT_SCOPE)
    set(${out_files} "${files}" PARENT_SCOPE)
endfunction()

# Sets OUT to IMAGE as a data: URL.
function(lumetta_data_url image out)
    get_filename_component(extension "${image}" LAST_EXT)
    string(TOLOWER "${extension}" extension)
    if(extension STREQUAL ".png")
        set(mime "image/png")
    elseif(extension STREQUAL ".jpg" OR extension STREQUAL ".jpeg")
        set(mime "image/jpeg")
    elseif(extension STREQUAL ".gif")
        set(mime "image/gif")
    elseif(extension STREQUAL ".webp")
        set(mime "image/webp")
    elseif(extension STREQUAL ".svg")
        set(mime "image/svg+xml")
    else()
        message(FATAL_ERROR "No image type is known for ${image}.")
    endif()

    # Three hex digits are twelve bits, exactly two base64 characters: the
    # first comes from the first two digits, the second from the last two.
    # Two tables of 256 entries turn every group into its characters.
    set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
    set(digits 0 1 2 3 4 5 6 7 8 9 a b c d e f)
    foreach(high RANGE 15)
        list(GET digits ${high} h)
        foreach(low RANGE 15)
            list(GET digits ${low} l)
            math(EXPR first "${high} * 4 + ${low} / 4")
            math(EXPR second "(${high} % 4) * 16 + ${low}")
            string(SUBSTRING "${alphabet}" ${first} 1 b64_f${h}${l})
            string(SUBSTRING "${alphabet}" ${second} 1 b64_s${h}${l})
        endforeach()
    endforeach()

    file(READ "${image}" hex HEX)
    string(LENGTH "${hex}" length)
    math(EXPR bytes "${length} / 2")
    math(EXPR rest "${bytes} % 3")
    # Zero bits fill the last group; the characters made only of them become
    # padding.
    if(rest EQUAL 1)
        string(APPEND hex "0000")
    elseif(rest EQUAL 2)
        string(APPEND hex "00")
    endif()
    string(REGEX REPLACE "([0-9a-f])([0-9a-f])([0-9a-f])" "@b64_f\\1\\2@@b64_s\\2\\3@" template "${hex}")
    string(CONFIGURE "${template}" encoded @ONLY)
    if(rest EQUAL 1)
        string(REGEX REPLACE "..$" "==" encoded "${encoded}")
    elseif(rest EQUAL 2)
        string(REGEX REPLACE ".$" "=" encoded "${encoded}")
    endif()
    set(${out} "data:${mime};base64,${encoded}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT DEFINED SOURCE OR NOT DEFINED OUTPUT)
        message(FATAL_ERROR "embed_theme_images.cmake: SOURCE and OUTPUT must be set")
    endif()
    lumetta_theme_images("${SOURCE}" urls files)
    file(READ "${SOURCE}" css)
    foreach(url file IN ZIP_LISTS urls files)
        lumetta_data_url("${file}" data_url)
        string(REPLACE "${url}" "url(${data_url})" css "${css}")
    endforeach()
    get_filename_component(folder "${OUTPUT}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(WRITE "${OUTPUT}" "${css}")
endif()
