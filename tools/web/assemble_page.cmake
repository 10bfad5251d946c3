# Puts the style, the page script and the decoder with its worker script
# into the page template: one file, nothing fetched.
#   cmake -DTEMPLATE= -DSTYLE= -DPAGE_SCRIPT= -DWORKER_SCRIPT= -DDECODER= -DOUTPUT= -P assemble_page.cmake
cmake_minimum_required(VERSION 3.25)
foreach(input TEMPLATE STYLE PAGE_SCRIPT WORKER_SCRIPT DECODER)
    if(NOT EXISTS "${${input}}")
        message(FATAL_ERROR "assemble_page: ${input} '${${input}}' is missing")
    endif()
endforeach()
file(READ "${TEMPLATE}" page)
file(READ "${STYLE}" style)
file(READ "${PAGE_SCRIPT}" page_script)
file(READ "${WORKER_SCRIPT}" worker_script)
file(READ "${DECODER}" decoder)

# The worker's code (decoder first) sits in a script element the browser
# does not run; the page makes a worker of its text. Either would end that
# element early if it held a closing script tag.
set(worker_code "${decoder}\n${worker_script}")
foreach(text worker_code page_script style)
    string(TOLOWER "${${text}}" lower)
    string(FIND "${lower}" "</script" at)
    string(FIND "${lower}" "</style" at_style)
    if(NOT at EQUAL -1 OR NOT at_style EQUAL -1)
        message(FATAL_ERROR "assemble_page: ${text} holds a closing tag")
    endif()
endforeach()

foreach(slot STYLE WORKER_CODE PAGE_SCRIPT)
    string(FIND "${page}" "@${slot}@" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "assemble_page: the template has no @${slot}@")
    endif()
endforeach()
# Replaced in this order, so no inserted text is searched for a slot.
string(REPLACE "@STYLE@" "${style}" page "${page}")
string(REPLACE "@PAGE_SCRIPT@" "${page_script}" page "${page}")
string(REPLACE "@WORKER_CODE@" "${worker_code}" page "${page}")
file(WRITE "${OUTPUT}.tmp" "${page}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
