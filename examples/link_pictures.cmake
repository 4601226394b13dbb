# Writes OUTPUT: one ".link" line per picture (its bytes as \x escapes), so
# that the pictures travel inside the applet, then the assembly SOURCE.
# Run with cmake -DSOURCE=... -DOUTPUT=... -DPICTURES="a;b" -P link_pictures.cmake
file(WRITE ${OUTPUT} "; Generated from ${SOURCE} and its pictures.\n")
foreach(picture ${PICTURES})
  get_filename_component(name ${picture} NAME)
  file(READ ${picture} bytes HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${bytes}")
  file(APPEND ${OUTPUT} ".link \"${name}\" \"${escaped}\"\n")
endforeach()
file(READ ${SOURCE} text)
file(APPEND ${OUTPUT} "${text}")
