# Writes a C++ source that holds the bytes of a file as an array, so that
# the icon file is built into the program.  Run with cmake -P and
#   -DINPUT=<file> -DOUTPUT=<source> -DSYMBOL=<array name>
# The array is <SYMBOL>[] and its size <SYMBOL>Size, both of C linkage.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
# Sixteen bytes to a line keeps the generated source readable.
set(body "")
set(pos 0)
while(pos LESS digits)
  string(SUBSTRING "${hex}" ${pos} 32 chunk)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," chunk "${chunk}")
  string(APPEND body "    ${chunk}\n")
  math(EXPR pos "${pos} + 32")
endwhile()
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"/* Generated from ${name} by embed.cmake; do not edit. */
#include <stddef.h>

extern \"C\" const unsigned char ${SYMBOL}[];
extern \"C\" const size_t ${SYMBOL}Size;

extern \"C\" const unsigned char ${SYMBOL}[${bytes}] = {
${body}};
extern \"C\" const size_t ${SYMBOL}Size = ${bytes};
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
