# Compiles SOURCE, a host's use of the host headers, with COMPILER as strict C99 (or, with
# STANDARD=c++11, as C++11: the oldest C++ the headers claim) with every warning an error: the
# compile must pass without a word. Then once more with a layout check that does
# not hold, which must fail naming that check, so that the header's checks cannot pass unseen.
# Without COMPILER here the test reports itself skipped (the test's SKIP_REGULAR_EXPRESSION
# matches the message): Debian 12 has all four, the Debian 13 step's system only gcc.
cmake_minimum_required(VERSION 3.25)
find_program(compiler NAMES ${COMPILER} NO_CACHE)
if(NOT compiler)
  message(FATAL_ERROR "skipped: no ${COMPILER} here")
endif()

if(NOT STANDARD)
  set(STANDARD c99)
endif()
set(language "")
if(STANDARD MATCHES "^c\\+\\+")
  set(language -x c++)
endif()
set(flags ${language} -std=${STANDARD} -pedantic -Wall -Wextra -Wconversion -Wshadow -Werror -I${HEADER_DIR})
execute_process(COMMAND ${compiler} ${flags} -c ${SOURCE} -o ${OUTPUT}
                RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT result EQUAL 0 OR NOT said STREQUAL "")
  message(FATAL_ERROR "${COMPILER} -std=${STANDARD} -pedantic -Werror on the host headers:\n${said}")
endif()

execute_process(COMMAND ${compiler} ${flags} -DZN_EXPECT_LAYOUT_FAILURE -c ${SOURCE} -o ${OUTPUT}
                RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(result EQUAL 0 OR NOT said MATCHES "FileInfoIs25Bytes")
  message(FATAL_ERROR "${COMPILER}: a layout check that does not hold passed:\n${said}")
endif()
message(STATUS "${compiler}: the headers compile as strict ${STANDARD}, and a false layout check stops it")
